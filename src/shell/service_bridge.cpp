#include "shell/service_bridge.h"

#include <cstdio>
#include <cstring>

#include "base/utf.h"
#include "core/display_state.h"
#include "platform/browser.h"
#include "service/authorise.h"
#include "service/deployment.h"
#include "shell/input_keys.h"
#include "service/post.h"
#include "service/stream.h"
#include "settings/config.h"
#include "shell/dialogs.h"
#include "shell/resources.h"
#include "shell/shell_platform.h"
#include "shell/tunables.h"
#include "sources/mastodon_post.h"
#include "sources/mastodon_stream.h"
#include "sources/source.h"
#include "sources/ws_stream.h"

namespace {

DialogControls* dialog_of(void* user) { return static_cast<DialogControls*>(user); }

void hide_windows(void* user) {
  dialog_of(user)->set_shown(0);
  shell_platform()->show_overlay(0);
}

void show_windows(void* user) {
  shell_platform()->show_overlay(1);
  dialog_of(user)->set_shown(1);
}

// The address always goes to standard error, so that it can be had even
// when nothing else works; a browser that cannot be opened is said in a box
// that shows the address, before the PIN is asked for.
void open_browser(const char* url, void* user) {
  std::fprintf(stderr, "quillmere: the authorise page: %s\n", url);
  std::fflush(stderr);
  if (platform_open_browser(url)) return;
  std::fprintf(stderr, "quillmere: the browser could not be opened; open the address above yourself\n");
  std::fflush(stderr);
  dialog_of(user)->address_box(kBrowserFailedText, kAuthCaption, url);
}

int prompt_pin(char* pin, size_t capacity, void*) {
  if (capacity == 0) return 0;
  pin[0] = 0;
  if (shell_platform()->run_dialog(SHELL_DIALOG_AUTH) != ID_OK) return 0;
  strncpy(pin, auth_dialog_pin(), capacity - 1);
  pin[capacity - 1] = 0;
  return 1;
}

// Bluesky: the LOGIN dialog, the password masked; its copy goes to the
// caller's buffer, which the login wipes.
int prompt_login(char* handle, size_t handle_capacity, char* password, size_t password_capacity, void*) {
  if (handle_capacity == 0 || password_capacity == 0) return 0;
  handle[0] = 0;
  password[0] = 0;
  if (shell_platform()->run_dialog(SHELL_DIALOG_LOGIN) != ID_OK) {
    login_dialog_take(handle, 0, password, 0);  // nothing to hand over; wiped
    return 0;
  }
  return login_dialog_take(handle, static_cast<int>(handle_capacity), password, static_cast<int>(password_capacity));
}

// Misskey: the browser shows the MiAuth page; the MIAUTH dialog shows its
// address (as standard error does) and asks for OK once it is done.
int confirm_page(const char* url, void*) {
  std::fprintf(stderr, "quillmere: the authorise page: %s\n", url);
  std::fflush(stderr);
  int opened = platform_open_browser(url);
  if (!opened) {
    std::fprintf(stderr, "quillmere: the browser could not be opened; open the address above yourself\n");
    std::fflush(stderr);
  }
  set_miauth_page(url, opened);
  return shell_platform()->run_dialog(SHELL_DIALOG_MIAUTH) == ID_OK;
}

void show_error(const char16_t* text, const char16_t* caption, void* user) {
  dialog_of(user)->message_box(text, caption);
}

// The exchange runs on a worker; the UI goes on under a progress window.
int wait_exchange(int (*done)(void* job), void* job, void*) {
  return shell_platform()->run_progress(kAuthExchanging, done, job);
}

}  // namespace

void shell_load_deployment() {
  char settings[CONFIG_PATH_BYTES];
  char path[CONFIG_PATH_BYTES];
  if (config_file_path(settings, sizeof settings) &&
      deployment_path_beside(settings, path, sizeof path)) {
    load_deployment(path);
  } else {
    load_deployment(nullptr);
  }
}

void shell_stream_connect(const char* token, const char* secret, const char* hashtag) {
  if (source_from_name(config.sources.source) == SOURCE_CLASSIC) {
    // Another source's worker and post route go; the classic path as ever.
    source_stop();
    set_input_post(nullptr);
    // A deployment value that cannot work is said on the status line.
    char problem[FAILURE_TEXT_UNITS];
    if (deployment_problem(problem, sizeof problem)) {
      char16_t wide[FAILURE_TEXT_UNITS];
      utf8_to_utf16(problem, wide, FAILURE_TEXT_UNITS);
      set_failure_text(wide);
      set_status(STATUS_FAILURE_TEXT, FAILURE_TEXT_MS);
      return;
    }
    stream_connect(token, secret, hashtag);
    return;
  }
  set_input_post(source_post_route(config));
  source_keep_session(config);  // a refreshed session is not lost by the new connection
  source_connect(config);
}

void shell_stop_stream() { source_stop(); }
void shell_set_reconnect(int32_t on) { stream_set_reconnect(on); }
int32_t shell_stream_state() {
  switch (source_from_name(config.sources.source)) {
    case SOURCE_MASTODON: return mastodon_stream_state();
    case SOURCE_BLUESKY:
    case SOURCE_MISSKEY: return ws_stream_state();
    default: return stream_state();
  }
}
void shell_start_post_worker() { start_post_worker(); }
void shell_stop_post_worker() { stop_post_worker(); }

int shell_authorise(DialogControls& connect_dialog) {
  AuthUi ui;
  memset(&ui, 0, sizeof ui);
  ui.open_browser = open_browser;
  ui.hide_windows = hide_windows;
  ui.show_windows = show_windows;
  ui.prompt_pin = prompt_pin;
  ui.show_error = show_error;
  ui.prompt_login = prompt_login;
  ui.confirm_page = confirm_page;
  // Without a progress window the exchanges run on the UI thread.
  if (shell_platform()->run_progress) ui.wait_exchange = wait_exchange;
  ui.user = &connect_dialog;
  if (source_from_name(config.sources.source) == SOURCE_CLASSIC) return authorise_with_pin(&ui);
  // The app registration and the token are kept at once: switching the
  // instance before the program ends loses neither.
  int ok = source_authorise(&ui, config);
  save_config(config);
  return ok;
}
