// quillmere-cli stream [--seconds N] HASHTAG: connects to the chosen
// source's stream with the stored token, as the connect command does, and
// prints each entry as it arrives (one JSON string literal a line). Progress
// ("connected", "disconnected", a failure) goes to standard error. Ends on
// Ctrl-C, after N seconds, when standard output is closed, or when the
// stream ends (Mastodon: when it will not try again, a refused token); the
// exit status is 0 when it was stopped here and 1 when the connection failed
// or the service ended it. The moderation file beside the settings file is
// in force, as in the program: what it hides is not printed, and its bad
// lines are reported on standard error.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "cli.h"
#include "core/display_state.h"
#include "moderation/moderation.h"
#include "base/utf.h"
#include "service/stream.h"
#include "settings/config.h"
#include "settings/source_settings.h"
#include "sources/mastodon_stream.h"
#include "sources/ws_stream.h"
#include "sources/source.h"

namespace {

volatile std::sig_atomic_t interrupted = 0;

extern "C" void on_interrupt(int) { interrupted = 1; }

// Shows the status line's text on standard error when it changes.
void report_status(int32_t* shown) {
  int32_t code = display_state.status_code.load();
  if (code == *shown) return;
  *shown = code;
  if (code == STATUS_NONE) return;
  char16_t text[FAILURE_TEXT_UNITS + 32];
  copy_status_text(text, FAILURE_TEXT_UNITS + 32);
  char narrow[3 * (FAILURE_TEXT_UNITS + 32) + 1];
  utf16_to_utf8(text, narrow, sizeof narrow);
  std::fprintf(stderr, "quillmere-cli stream: %s\n", narrow);
}

}  // namespace

int cli_stream(int argc, char** argv) {
  long seconds = 0;
  const char* hashtag = nullptr;
  for (int i = 0; i < argc; i++) {
    if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) {
      char* end = nullptr;
      seconds = std::strtol(argv[++i], &end, 10);
      if (*end || seconds < 0 || seconds > 24L * 3600 * 365) {
        std::fprintf(stderr, "quillmere-cli stream: --seconds needs a count of seconds\n");
        return 2;
      }
    } else if (!hashtag && argv[i][0] != '-') {
      hashtag = argv[i];
    } else {
      std::fprintf(stderr, "usage: quillmere-cli [--config FILE] stream [--seconds N] HASHTAG\n");
      return 2;
    }
  }
  if (!hashtag || !*hashtag) {
    std::fprintf(stderr, "usage: quillmere-cli [--config FILE] stream [--seconds N] HASHTAG\n");
    return 2;
  }
  if (!cli_load_service_settings("stream") || !cli_require_token("stream")) return 1;

  char settings[CONFIG_PATH_BYTES];
  char rules[MODERATION_PATH_BYTES];
  if (config_file_path(settings, sizeof settings) && moderation_file_path(settings, rules, sizeof rules)) {
    ModerationReport report;
    if (!moderation_load_file(rules, &report)) {
      std::fprintf(stderr, "quillmere-cli stream: the moderation file %s cannot be read\n", rules);
      return 1;
    }
    for (int i = 0; i < report.error_count && i < MODERATION_MAX_ERRORS; i++)
      std::fprintf(stderr, "quillmere-cli stream: %s: %s (left out)\n", rules, report.errors[i]);
  }

  display_state.hide_rtweet.store(config.hide_rtweet);
  display_state.hide_hashtag.store(config.hide_hashtag);
  display_state.hide_userid.store(config.hide_userid);
  display_state.hide_url.store(config.hide_url);
  display_lock_create();
  std::signal(SIGINT, on_interrupt);
  std::signal(SIGTERM, on_interrupt);

  std::snprintf(config.hashtag, sizeof config.hashtag, "%s", hashtag);
  source_connect(config);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int32_t shown = -1;
  int ended_by_service = 0;
  for (;;) {
    {
      DisplayLockHold hold;
      cli_drain_ring();
    }
    std::fflush(stdout);
    report_status(&shown);
    // The reader has gone (a closed pipe): nobody is left to print for.
    if (interrupted || std::ferror(stdout)) break;
    if (seconds > 0 && std::chrono::steady_clock::now() >= deadline) break;
    int running = cli_mastodon() ? mastodon_worker_running()
                  : (cli_kind() == SOURCE_BLUESKY || cli_kind() == SOURCE_MISSKEY) ? ws_worker_running()
                                                                                  : stream_worker_running();
    if (!running) {
      ended_by_service = 1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  source_stop();
  {
    DisplayLockHold hold;
    cli_drain_ring();
  }
  std::fflush(stdout);
  report_status(&shown);
  display_lock_close();
  moderation_install(nullptr);
  return ended_by_service ? 1 : 0;
}
