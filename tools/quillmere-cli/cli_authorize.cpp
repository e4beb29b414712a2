// quillmere-cli authorize [--open]: the PIN authorisation without a window.
// Prints the authorise page's address on standard output (and with --open
// shows it in the browser too), reads the PIN from standard input, and
// stores the access token and the name in the settings file.
#include <cstdio>
#include <cstring>

#include "cli.h"
#include "base/utf.h"
#include "platform/browser.h"
#include "platform/secret_store.h"
#include "service/authorise.h"
#include "settings/config.h"
#include "settings/source_settings.h"
#include "sources/mastodon_api.h"
#include "sources/source.h"

namespace {

struct PromptState {
  int open_browser;
};

void show_url(const char* url, void* user) {
  std::printf("%s\n", url);
  std::fflush(stdout);
  if (static_cast<PromptState*>(user)->open_browser && !platform_open_browser(url)) {
    std::fprintf(stderr,
                 "quillmere-cli authorize: the browser could not be opened; open this address yourself:\n%s\n",
                 url);
    std::fflush(stderr);
  }
}

// One line of standard input; the end of input without one is a cancel.
int read_pin(char* pin, size_t capacity, void*) {
  static int asked = 0;
  if (cli_kind() == SOURCE_BLUESKY)
    std::fprintf(stderr, asked++ == 0 ? "Type the handle (handle@host to log in at a server of your own):\n"
                                      : "Type an app password of that account (it is not stored):\n");
  else if (cli_kind() == SOURCE_MISSKEY)
    std::fprintf(stderr, "Open the page above, allow Quillmere, then press Enter:\n");
  else
    std::fprintf(stderr, "Open the page above, authorise Quillmere, then type the %s it shows:\n",
                 cli_mastodon() ? "code" : "PIN");
  std::fflush(stderr);
  char line[256];
  if (!std::fgets(line, sizeof line, stdin)) {
    std::fprintf(stderr, "\n");
    return 0;
  }
  size_t n = std::strlen(line);
  if (n == sizeof line - 1 && line[n - 1] != '\n') {
    // The rest of an over-long line is not part of the next answer.
    int c;
    while ((c = std::getchar()) != EOF && c != '\n') {
    }
  }
  char* start = line;
  while (*start == ' ' || *start == '\t') start++;
  n = std::strlen(start);
  while (n > 0 && (start[n - 1] == '\n' || start[n - 1] == '\r' || start[n - 1] == ' ' || start[n - 1] == '\t')) {
    start[--n] = 0;
  }
  // As the dialog: at most capacity - 1 characters.
  std::snprintf(pin, capacity, "%.*s", static_cast<int>(capacity - 1), start);
  return 1;
}

void show_error(const char16_t* text, const char16_t* caption, void*) {
  char t[512], c[64];
  utf16_to_utf8(text, t, sizeof t);
  utf16_to_utf8(caption, c, sizeof c);
  for (char* p = t; *p; p++) {
    if (*p == '\n') *p = ' ';
  }
  std::fprintf(stderr, "quillmere-cli authorize: %s: %s\n", c, t);
}

}  // namespace

int cli_authorize(int argc, char** argv) {
  PromptState state{0};
  for (int i = 0; i < argc; i++) {
    if (!std::strcmp(argv[i], "--open")) {
      state.open_browser = 1;
    } else {
      std::fprintf(stderr, "usage: quillmere-cli [--config FILE] authorize [--open]\n");
      return 2;
    }
  }
  if (!cli_load_service_settings("authorize")) return 1;

  if (cli_mastodon() || cli_kind() == SOURCE_BLUESKY || cli_kind() == SOURCE_MISSKEY) {
    AuthUi ui{show_url, nullptr, nullptr, read_pin, show_error, &state, nullptr, nullptr, nullptr};
    SourceSettings before = config.sources;
    int ok = source_authorise(&ui, config);
    // The app registered on the way is kept even when the code was refused.
    if (std::memcmp(&before, &config.sources, sizeof before) != 0 && !save_config(config)) {
      std::fprintf(stderr, "quillmere-cli authorize: the settings file cannot be written\n");
      return 1;
    }
    std::memset(&before, 0, sizeof before);
    if (!ok) return 1;
    std::fprintf(stderr, "quillmere-cli authorize: authorised on %s\n",
                 cli_kind() == SOURCE_BLUESKY ? config.sources.bluesky_pds : config.sources.instance);
    return 0;
  }

  char token[CONFIG_TEXT_BYTES], secret[CONFIG_TEXT_BYTES];
  std::memcpy(token, config.oauth_token, sizeof token);
  std::memcpy(secret, config.oauth_token_secret, sizeof secret);
  AuthUi ui{show_url, nullptr, nullptr, read_pin, show_error, &state, nullptr, nullptr, nullptr};  // exchanges inline
  int ok = authorise_with_pin(&ui);
  // A refused PIN leaves no token, as in the overlay: keep the file in step.
  int changed = std::memcmp(token, config.oauth_token, sizeof token) != 0 ||
                std::memcmp(secret, config.oauth_token_secret, sizeof secret) != 0;
  secret_clear(secret, sizeof secret);
  if (changed && !save_config(config)) {
    std::fprintf(stderr, "quillmere-cli authorize: the settings could not be saved: %s\n", config_failure());
    return 1;
  }
  if (!ok) return 1;
  std::fprintf(stderr, "quillmere-cli authorize: authorised as %s\n", config.name[0] ? config.name : "(no name)");
  return 0;
}
