// The overlay's handlers, start-up and shut-down.
#include "shell/overlay_internal.h"

#include <cstdio>

#include "core/display_state.h"
#include "platform/debug_output.h"
#include "render/frame_composer.h"
#include "render/frame_hooks.h"
#include "render/surface.h"
#include "platform/secret_store.h"
#include "settings/config.h"
#include "shell/apply_settings.h"
#include "shell/dialogs.h"
#include "shell/display.h"
#include "shell/follow.h"
#include "shell/resources.h"
#include "shell/hotkeys.h"
#include "shell/moderation_control.h"
#include "shell/service_bridge.h"
#include "shell/shell_state.h"
#include "shell/tunables.h"
#include "sources/source.h"

namespace {

WindowRef overlay_window = 0;
WindowRef input_box_window = 0;
// While set, the overlay does not pass its focus on to the input box; opening the menu or pressing
// on the overlay's frame ends it.
int32_t pick_mode = 0;
// Set while the left button holds a sizing border, so that the focus is not moved to the input box
// in the middle of a resize.
int32_t border_press = 0;

const char16_t INFO_MARKER[] = u"#info";

// The form of follow_check for the frame timer: apply 0 compares and requests, without a
// window-system call.
void frame_follow_check(WindowRef window) { follow_check(window, 0); }

void input_box_font(GlyphFont* font) {
  const ShellPlatform* p = shell_platform();
  if (p && p->set_input_box_font) p->set_input_box_font(font);
}

int32_t raise_to_32(int32_t v) { return v < 32 ? 32 : v; }

// The upper limit is applied last and wins: with most at 1920, 10 becomes 32 and 5000 becomes
// 1920, but a most below 32 would be answered as it is.
int32_t held_within(int32_t v, int32_t most) {
  v = raise_to_32(v);
  return v > most ? most : v;
}

// The last save of the run failed (the exit status says so on Linux).
int settings_unsaved = 0;

// One line on standard error (Linux; the debugger channel on Windows).
void report_settings(const char* what) {
  char line[CONFIG_PATH_BYTES + 256];
  std::snprintf(line, sizeof line, "quillmere: %s: %s\n", what, config_failure());
  platform_debug_output(line);
}

}  // namespace


// Where the platform cannot tell the monitors' bounds, OVERLAY_SIDE_LIMIT alone is the upper
// limit. Each side is held separately, so the proportions may change.
void bound_overlay_size(int32_t* width, int32_t* height) {
  int32_t most_w = OVERLAY_SIDE_LIMIT, most_h = OVERLAY_SIDE_LIMIT;
  const ShellPlatform* p = shell_platform();
  ScreenRect all;
  if (p && p->monitors_bounds && p->monitors_bounds(&all)) {
    if (all.right - all.left < most_w) most_w = all.right - all.left;
    if (all.bottom - all.top < most_h) most_h = all.bottom - all.top;
  }
  *width = held_within(*width, most_w);
  *height = held_within(*height, most_h);
}

// The outcome is kept for settings_save_failed, and a later successful save clears an earlier
// failure. Every failure is reported on the debug output; only a save from the dialog also shows
// it on the overlay.
int save_settings(int32_t from_dialog) {
  // The tokens a post's refresh renewed replace the spent ones.
  source_keep_session(config);
  if (save_config()) {
    settings_unsaved = 0;
    return 1;
  }
  settings_unsaved = 1;
  report_settings("the settings could not be saved");
  if (from_dialog) set_info_text(SETTINGS_NOT_SAVED_MS, kSettingsNotSaved);
  return 0;
}

int settings_save_failed() { return settings_unsaved; }

WindowRef shell_overlay() { return overlay_window; }
WindowRef shell_input_box() { return input_box_window; }
int32_t overlay_pick_mode() { return pick_mode; }
int32_t overlay_border_press() { return border_press; }
void set_overlay_pick_mode(int32_t on) { pick_mode = on; }

// The follow request and the sampler are reset too, so that no request still marked as waiting
// blocks the next one.
void reset_shell_state() {
  overlay_window = 0;
  input_box_window = 0;
  pick_mode = 0;
  border_press = 0;
  follow_request_taken();
  follow_sampler_stop();
}

void set_shell_windows(WindowRef overlay, WindowRef input_box) {
  overlay_window = overlay;
  input_box_window = input_box;
  set_place_input_box_hook(place_input_box);
  set_frame_follow_hook(frame_follow_check);
}

// Answers 0 when the settings file is refused, the overlay cannot be created or the display does
// not start; none of these ways out saves the settings. The hooks are in place before the windows
// are created, and the display starts only after the settings have been applied.
int run_application(const ShellPlatform* platform, int32_t show) {
  set_shell_platform(platform);
  no_core_dumps();  // the settings hold a token secret
  settings_unsaved = 0;
  char path[CONFIG_PATH_BYTES];
  // Without a usable path there is no file to protect, so the run goes on with the settings as
  // they are.
  if (!load_config() && config_file_path(path, sizeof path)) {
    // The file is there but cannot be read, or is not a regular file (a
    // FIFO, a device): refused before anything else, and never written.
    report_settings("the settings file cannot be used");
    return 0;
  }
  // A window reference from an earlier run means nothing in this one.
  config.follow_target = 0;
  // A size read from the file is held to what the monitors can show.
  int32_t w = config.window_w, h = config.window_h;
  bound_overlay_size(&w, &h);
  config.window_w = static_cast<int16_t>(w);
  config.window_h = static_cast<int16_t>(h);
  shell_load_deployment();
  shell_load_moderation();
  set_place_input_box_hook(place_input_box);
  set_input_box_font_hook(input_box_font);
  set_frame_follow_hook(frame_follow_check);
  set_dialog_authorise(shell_authorise);

  overlay_window = platform->create_overlay(config.window_x, config.window_y,
                                            config.window_w, config.window_h);
  if (!overlay_window) return 0;
  input_box_window = platform->create_input_box(overlay_window);

  // A monitor may have gone since the rectangle was saved.
  ScreenRect saved = {config.window_x, config.window_y,
                      config.window_x + config.window_w,
                      config.window_y + config.window_h};
  if (!platform->rect_on_any_monitor(&saved)) {
    platform->move_size_overlay(0, 0, OVERLAY_DEFAULT_W, OVERLAY_DEFAULT_H);
  }

  apply_settings(overlay_window, config);
  shell_set_reconnect(config.reconnect);
  if (!start_display(overlay_window, input_box_window, config.window_w,
                     config.window_h)) {
    return 0;
  }
  // Presenting is allowed only once the display has started.
  set_presenting(1);
  set_overlay_position(config.window_x, config.window_y);
  platform->show_overlay(show);
  register_hotkeys(config);

  platform->run_message_loop();

  // The display is stopped while the window references are still set; they are cleared after the
  // save.
  stop_display();
  save_settings(0);  // a failure is reported, the run still ends normally
  overlay_window = 0;
  input_box_window = 0;
  return 1;
}

// Posted as a command instead of opened here, so the connect dialog runs from overlay_on_command
// and not inside the window's creation.
void overlay_on_create() { shell_platform()->post_command(CMD_CONNECT); }

void overlay_on_destroy() { shell_platform()->post_quit(0); }

// Keeps the position in config, from where the save at the end of the run takes it, and tells the
// display.
void overlay_on_move(int32_t x, int32_t y) {
  config.window_x = static_cast<int16_t>(x);
  config.window_y = static_cast<int16_t>(y);
  set_overlay_position(config.window_x, config.window_y);
  set_highlight(HIGHLIGHT_FLASH_MS, 0);
}

void overlay_on_size(int32_t width, int32_t height) {
  // Never larger than the monitors together (nor OVERLAY_SIDE_LIMIT): the
  // frame's memory follows the size.
  int32_t w = width, h = height;
  bound_overlay_size(&w, &h);
  config.window_w = static_cast<int16_t>(w);
  config.window_h = static_cast<int16_t>(h);
  set_overlay_size(config.window_w, config.window_h);
  set_highlight(HIGHLIGHT_FLASH_MS, 0);
  // The window itself is still too large, so it is asked to take the cut size. A size event caused
  // by this passes the limits unchanged and does not ask again.
  if ((w < width || h < height) && shell_platform()->move_size_overlay)
    shell_platform()->move_size_overlay(config.window_x, config.window_y, w, h);
}

void overlay_on_activate(int32_t inactive) { follow_pick_completed(inactive); }

// Typing goes to the input box whenever the overlay gets the focus, except during a border resize
// or while a window is being chosen.
void overlay_on_set_focus() {
  if (!border_press && !pick_mode) shell_platform()->focus_input_box();
}

void overlay_on_close() { shell_platform()->destroy_overlay(); }

void overlay_on_context_menu(int32_t x, int32_t y) {
  if (click_through_on()) return;  // the hotkey or the tray menu is the way back
  // Opening the menu gives up a choice of window that was under way.
  pick_mode = 0;
  set_highlight(0, overlay_window);
  set_info_text(NOTICE_MS, INFO_MARKER);
  shell_platform()->show_context_menu(x, y, config.follow_target != 0);
  set_highlight(HIGHLIGHT_FLASH_MS, 0);
}

// Runs for each hit test and alters the answer only while the left button is down. The release is
// noticed at the next hit test without the button, which clears border_press.
int32_t overlay_on_hit_test(int32_t answer, int32_t left_down) {
  if (!left_down) {
    border_press = 0;
    return answer;
  }
  // Answering caption for the client area lets the overlay be dragged by any point of its inside.
  if (answer == HIT_CLIENT) return HIT_CAPTION;
  // The range test relies on the border and corner codes lying together between HIT_LEFT and
  // HIT_BOTTOMRIGHT.
  if (answer >= HIT_LEFT && answer <= HIT_BOTTOMRIGHT) border_press = 1;
  return answer;
}

void overlay_on_nc_left_down() {
  pick_mode = 0;
  set_highlight(NOTICE_MS, overlay_window);
  set_info_text(NOTICE_MS, INFO_MARKER);
}

// Serves menu entries, hotkeys and the posted connect command alike. Unknown ids are ignored.
void overlay_on_command(int32_t id) {
  const ShellPlatform* p = shell_platform();
  switch (id) {
    case CMD_SETTINGS: {
      set_highlight(0, overlay_window);
      if (p->run_dialog(SHELL_DIALOG_CONFIG) == ID_OK) {
        char16_t first[2];
        const int32_t typed = p->input_box_text(first, 2);
        // The form may just have been switched on or off in the dialog, so the box is shown again
        // only if the form is on and text is waiting in it.
        set_input_box_shown(config.tweet_form && typed > 0 ? 1 : 0);
        apply_settings(overlay_window, config);
        shell_set_reconnect(config.reconnect);
        // What was set is kept at once (other programs' changes to the
        // file stay); a failure shows as an info text.
        save_settings(1);
      }
      set_highlight(HIGHLIGHT_FLASH_MS, 0);
      break;
    }
    case CMD_CONNECT:
      set_highlight(0, overlay_window);
      if (p->run_dialog(SHELL_DIALOG_CONNECT) == ID_OK) {
        // Reached only when the dialog was confirmed; a cancelled one leaves the present
        // connection alone.
        remember_hashtag(config.hashtag);
        shell_stream_connect(config.oauth_token, config.oauth_token_secret, config.hashtag);
      }
      set_highlight(HIGHLIGHT_FLASH_MS, 0);
      break;
    case CMD_EXIT:
      p->post_close();
      break;
    case CMD_FOLLOW:
      follow_command();
      break;
    case CMD_CLICK_THROUGH:
      toggle_click_through();
      break;
    case CMD_PAUSE:
      shell_moderation_toggle_pause();
      break;
    case CMD_CLEAR:
      shell_clear_screen();
      break;
    case CMD_MODERATION:
      if (p->open_moderation) p->open_moderation();
      break;
    default:
      break;
  }
}

// No frames are presented while the window is being moved or sized; overlay_on_exit_size_move must
// follow to switch them on again.
void overlay_on_enter_size_move() { set_presenting(0); }

void overlay_on_exit_size_move() {
  set_presenting(1);
  refresh_frame_period(overlay_window, config);  // maybe onto another monitor
  shell_platform()->focus_input_box();
}

void overlay_on_follow_target() {
  // Marked as taken before the check, so that a request raised while the check runs can be queued
  // and is not lost. The display lock must not be held here, since apply 1 makes window-system
  // calls.
  follow_request_taken();
  follow_check(overlay_window, 1);
}
