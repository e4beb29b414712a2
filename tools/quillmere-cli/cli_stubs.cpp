// Commands whose modules have not landed yet. Each moves to a file of its
// own when it is built.
#include <cstdio>

#include "cli.h"

static int not_yet(const char* name) {
  std::fprintf(stderr, "quillmere-cli %s: not available in this build\n", name);
  return 2;
}

int cli_authorize(int, char**) { return not_yet("authorize"); }
int cli_stream(int, char**) { return not_yet("stream"); }
int cli_post(int, char**) { return not_yet("post"); }
