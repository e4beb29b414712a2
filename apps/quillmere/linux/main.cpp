// The overlay program on Linux:
//   quillmere [--config FILE]
// Exit status 1 after a normal run, 0 when start-up failed (as on
// Windows), 2 for a wrong command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/linux/x11_shell.h"
#include "settings/config.h"
#include "shell/frame_timing.h"
#include "shell/overlay.h"

namespace {

void usage() { fprintf(stderr, "usage: quillmere [--config FILE]\n"); }

// The X server went away with the session: keep what the user set.
void keep_settings() { save_config(); }

}  // namespace

int main(int argc, char** argv) {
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
      usage();
      return 2;
    }
  }
  linux_shell_set_session_end(keep_settings);
  // QUILLMERE_FRAME_TIMES=FILE: the start and length of every timer frame,
  // written to FILE at exit (for load measurements).
  frame_timing_start(getenv("QUILLMERE_FRAME_TIMES"));
  const int result = run_application(linux_shell_platform(), 1);
  frame_timing_finish();
  linux_shell_end();
  return result;
}
