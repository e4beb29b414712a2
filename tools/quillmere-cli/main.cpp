/*
 * Runs one command of the command-line tool per call. main first strips the options that hold for
 * the whole run, which set the settings file override and the globals cli_source and cli_instance.
 * It then looks up the next word in a table and hands the remaining arguments to that row's
 * function. The stripping has to come first, because the command name is read from argv[1]. The
 * exit status is 2 for a wrong call, 0 for help and version, and otherwise what the command
 * returns.
 */
#include <cstdio>
#include <cstring>

#include "cli.h"
#include "platform/secret_store.h"
#include "settings/config.h"

// Both stay null unless the option is given, and then point into argv, so nothing has to be freed.
const char* cli_source = nullptr;
const char* cli_instance = nullptr;

namespace {

// One row of the command table. run gets the arguments after the command's name, and its result
// becomes the exit status.
struct Command {
  const char* name;
  int (*run)(int argc, char** argv);
  const char* (*help)();  // the command's own --help text, or null for usage
  const char* usage;
};

const Command commands[] = {
    {"ingest", cli_ingest, cli_ingest_usage,
     "ingest [--keep-rtweet] [--keep-hashtag] [--keep-userid] [--keep-url]\n"
     "    stream lines on standard input; one entry a line on standard output"},
    {"render", cli_render, nullptr, "render ... (see quillmere-cli render --help)"},
    {"authorize", cli_authorize, nullptr,
     "authorize [--open]\n"
     "    prints the authorise page's address, reads the PIN (Mastodon: the code)\n"
     "    on standard input, stores the token (in the system's credential store,\n"
     "    else the settings file; Mastodon's: the settings file)"},
    {"stream", cli_stream, nullptr,
     "stream [--seconds N] HASHTAG\n"
     "    prints the entries of the live stream until Ctrl-C or for N seconds"},
    {"post", cli_post, nullptr, "post [--hashtag TAG] TEXT\n    posts TEXT (and TAG after a space)"},
    {"settings", cli_settings, nullptr,
     "settings [--resave]\n"
     "    prints the settings file's path, then every loaded setting as key=value\n"
     "    (the token and its secret only as \"set\" or \"empty\"); --resave saves\n"
     "    the loaded settings again"},
};

// "--help" or "-h" among a command's arguments, before a "--".
int asks_for_help(int argc, char** argv) {
  for (int i = 0; i < argc; i++) {
    // In "post -- --help" the loop meets "--" first, so "--help" reaches the command as an
    // ordinary argument.
    if (!std::strcmp(argv[i], "--")) return 0;
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) return 1;
  }
  return 0;
}

void usage(FILE* f) {
  std::fprintf(f, "usage: quillmere-cli [--config FILE] [--source NAME] [--instance HOST] COMMAND [ARGS]\n"
                 "       quillmere-cli --help | --version\n"
                 "  --source classic|mastodon|bluesky|misskey and --instance HOST[:PORT] choose where authorize,\n"
                 "  stream and post go (default: the settings file's source and instance)\n");
  for (const Command& c : commands) std::fprintf(f, "  %s\n", c.usage);
}

// Takes "--config FILE" (or "--config=FILE") out of the arguments, wherever
// it stands before a "--"; the settings file is then FILE for every command.
// Answers 0 when "--config" has no file after it.
int take_config_option(int* argc, char** argv) {
  // out is the next slot to keep and never passes i, so the array is packed in place: for "prog
  // --config f settings", argv[3] moves to argv[1] and argc becomes 2.
  int out = 1;
  bool options = true;
  for (int i = 1; i < *argc; i++) {
    const char* a = argv[i];
    // The "--" itself is kept, so that asks_for_help and the command can still see it.
    if (options && !std::strcmp(a, "--")) options = false;
    if (options && !std::strcmp(a, "--config")) {
      if (i + 1 >= *argc) return 0;
      set_config_file_override(argv[++i]);
      continue;
    }
    if (options && !std::strncmp(a, "--config=", 9)) {
      set_config_file_override(a + 9);
      continue;
    }
    if (options && (!std::strcmp(a, "--source") || !std::strcmp(a, "--instance"))) {
      if (i + 1 >= *argc) return 0;
      // The third character tells the two names apart: 's' in --source, 'i' in --instance.
      if (a[2] == 's') cli_source = argv[++i];
      else cli_instance = argv[++i];
      continue;
    }
    argv[out++] = argv[i];
  }
  *argc = out;
  // Keeps the rule that argv ends with a null pointer after the shift.
  argv[out] = nullptr;
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  no_core_dumps();  // the settings hold a token secret
  if (!take_config_option(&argc, argv)) {
    std::fprintf(stderr, "quillmere-cli: --config needs a file name, --source a name, --instance a host\n");
    return 2;
  }
  if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
    usage(argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  if (!std::strcmp(argv[1], "--version")) {
    std::printf("quillmere-cli %s\n", QM_VERSION);
    return 0;
  }
  for (const Command& c : commands) {
    if (std::strcmp(argv[1], c.name)) continue;
    // render answers --help itself, with its list of flags.
    if (c.run != cli_render && asks_for_help(argc - 2, argv + 2)) {
      if (c.help) {
        std::fputs(c.help(), stdout);
      } else {
        std::printf("usage: quillmere-cli [--config FILE] %s\n", c.usage);
      }
      return 0;
    }
    // A command finds its first argument at index 0, not the program's name.
    return c.run(argc - 2, argv + 2);
  }
  std::fprintf(stderr, "quillmere-cli: unknown command '%s'\n", argv[1]);
  usage(stderr);
  return 2;
}
