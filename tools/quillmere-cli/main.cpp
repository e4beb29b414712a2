#include <cstdio>
#include <cstring>

#include "cli.h"

namespace {

struct Command {
  const char* name;
  int (*run)(int argc, char** argv);
  const char* usage;
};

const Command commands[] = {
    {"ingest", cli_ingest,
     "ingest [--no-hide-rtweet] [--no-hide-hashtag] [--no-hide-userid] [--no-hide-url]\n"
     "    stream lines on standard input; one entry a line on standard output"},
    {"render", cli_render, "render ... (see quillmere-cli render --help)"},
    {"authorize", cli_authorize, "authorize [--config FILE]"},
    {"stream", cli_stream, "stream [--config FILE] HASHTAG"},
    {"post", cli_post, "post [--config FILE] TEXT"},
};

void usage(FILE* f) {
  std::fprintf(f, "usage: quillmere-cli COMMAND [ARGS]\n");
  for (const Command& c : commands) std::fprintf(f, "  %s\n", c.usage);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
    usage(argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  for (const Command& c : commands) {
    if (!std::strcmp(argv[1], c.name)) return c.run(argc - 2, argv + 2);
  }
  std::fprintf(stderr, "quillmere-cli: unknown command '%s'\n", argv[1]);
  usage(stderr);
  return 2;
}
