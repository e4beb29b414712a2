// The overlay program on Linux:
//   quillmere [--config FILE] | --help | --version
// Exit status as scripts and service managers read it: 0 after a normal
// run, 1 when start-up failed (no X display, no 32-bit visual, a wrong
// command line, a settings file that cannot be used), 2 when the run ended
// but its settings could not be saved (the Windows program keeps its own
// codes: 1 after a run, 0 when start-up failed).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "quillmere/linux/x11_internal.h"
#include "quillmere/linux/x11_shell.h"
#include "service/authorise.h"
#include "settings/config.h"
#include "shell/frame_timing.h"
#include "shell/overlay.h"
#include "shell/resources.h"
#include "sources/bluesky_api.h"
#include "sources/mastodon_api.h"
#include "sources/misskey_api.h"

namespace {

void usage(FILE* f) {
  fputs(kUsageText, f);
}

// The X server went away with the session: keep what the user set.
void keep_settings() { save_settings(0); }

}  // namespace

int main(int argc, char** argv) {
  // Answered before the display is opened, so that they work without one.
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--config") == 0) {
      ++i;
    } else if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
      usage(stdout);
      return 0;
    } else if (strcmp(argv[i], "--version") == 0) {
      printf("quillmere %s\n", QM_VERSION);
      return 0;
    }
  }
  if (!linux_shell_init(&argc, &argv)) {
    fprintf(stderr, "quillmere: cannot open the X display\n");
    return 1;
  }
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--config") == 0 && i + 1 < argc) {
      set_config_file_override(argv[++i]);
    } else if (strncmp(argv[i], "--config=", 9) == 0) {
      set_config_file_override(argv[i] + 9);
    } else {
      usage(stderr);
      return 1;
    }
  }
  linux_shell_set_session_end(keep_settings);
  // QUILLMERE_FRAME_TIMES=FILE: the start and length of every timer frame,
  // written to FILE at exit (for load measurements).
  frame_timing_start(getenv("QUILLMERE_FRAME_TIMES"));
  // QUILLMERE_ARRIVAL_TIMES=FILE: for every entry, the ms from its arrival
  // to the first frame presented with it, written to FILE at exit.
  arrival_timing_start(getenv("QUILLMERE_ARRIVAL_TIMES"));
  const int result = run_application(linux_shell_platform(), 1);
  frame_timing_finish();
  // QUILLMERE_PRESENT_STATS=1: what the partial presents sent the X
  // server, printed at exit (for load measurements).
  X11BoxStats boxes;
  if (getenv("QUILLMERE_PRESENT_STATS") && x11_box_stats(&boxes)) {
    fprintf(stderr, "present boxes: %lld presents, %.1f rectangles and %.2f boxes a present, boxes %.3f of the frame\n",
            static_cast<long long>(boxes.presents), static_cast<double>(boxes.rects) / boxes.presents,
            static_cast<double>(boxes.boxes) / boxes.presents,
            boxes.frame_pixels ? static_cast<double>(boxes.pixels) / boxes.frame_pixels : 0.0);
  }
  linux_shell_end();
  const int status = !result ? 1 : settings_save_failed() ? 2 : 0;
  if (authorise_exchanges_running() || mastodon_exchanges_running() || bluesky_exchanges_running() ||
      misskey_exchanges_running()) {
    // An exchange of 認証 that was left still runs (the program was ended
    // in its middle): end without the libraries' clean-up under it.
    fflush(nullptr);
    _exit(status);
  }
  return status;
}
