// The overlay program on Linux:
//   quillmere [--config FILE] | --help | --version
// Exit status 1 after a normal run, 0 when start-up failed (as on
// Windows), 2 for a wrong command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quillmere/linux/x11_shell.h"
#include "settings/config.h"
#include "shell/frame_timing.h"
#include "shell/overlay.h"

namespace {

void usage(FILE* f) {
  fprintf(f,
          "usage: quillmere [--config FILE]\n"
          "Shows the live posts of a hashtag scrolling over a transparent overlay.\n"
          "  --config FILE  the settings file (default $XDG_CONFIG_HOME/quillmere/quillmere.ini);\n"
          "                 the deployment file deployment.ini is read from beside it\n"
          "  --help         this text\n"
          "  --version      the program's version\n");
}

// The X server went away with the session: keep what the user set.
void keep_settings() { save_config(); }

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
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--config") == 0 && i + 1 < argc) {
      set_config_file_override(argv[++i]);
    } else if (strncmp(argv[i], "--config=", 9) == 0) {
      set_config_file_override(argv[i] + 9);
    } else {
      usage(stderr);
      return 2;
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
  linux_shell_end();
  return result;
}
