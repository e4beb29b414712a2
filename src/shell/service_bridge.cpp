#include "shell/service_bridge.h"

#include <cstring>

#include "core/display_state.h"
#include "base/utf.h"
#include "service/authorise.h"
#include "service/deployment.h"
#include "service/post.h"
#include "service/stream.h"
#include "settings/config.h"
#include "shell/dialogs.h"
#include "shell/resources.h"
#include "shell/shell_platform.h"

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

int prompt_pin(char* pin, size_t capacity, void*) {
  if (capacity == 0) return 0;
  pin[0] = 0;
  if (shell_platform()->run_dialog(SHELL_DIALOG_AUTH) != ID_OK) return 0;
  strncpy(pin, auth_dialog_pin(), capacity - 1);
  pin[capacity - 1] = 0;
  return 1;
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
  // A deployment value that cannot work is said on the status line.
  char problem[FAILURE_TEXT_UNITS];
  if (deployment_problem(problem, sizeof problem)) {
    char16_t wide[FAILURE_TEXT_UNITS];
    utf8_to_utf16(problem, wide, FAILURE_TEXT_UNITS);
    set_failure_text(wide);
    set_status(STATUS_FAILURE_TEXT, 10000);
    return;
  }
  stream_connect(token, secret, hashtag);
}

void shell_stop_stream() { stop_stream_worker(); }
void shell_start_post_worker() { start_post_worker(); }
void shell_stop_post_worker() { stop_post_worker(); }

int shell_authorise(DialogControls& connect_dialog) {
  AuthUi ui;
  memset(&ui, 0, sizeof ui);
  ui.open_browser = authorise_open_browser;
  ui.hide_windows = hide_windows;
  ui.show_windows = show_windows;
  ui.prompt_pin = prompt_pin;
  ui.show_error = show_error;
  // Without a progress window the exchanges run on the UI thread.
  if (shell_platform()->run_progress) ui.wait_exchange = wait_exchange;
  ui.user = &connect_dialog;
  return authorise_with_pin(&ui);
}
