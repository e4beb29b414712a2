// quillmere-cli settings [--resave]: prints the settings file's path, then
// every loaded setting as key=value in the file's order, the token and its
// secret only as "set" or "empty". --resave loads the file and saves what it
// loaded again (a round trip: the values stay as they were).
#include <cstdio>
#include <cstring>

#include "cli.h"
#include "settings/config.h"

namespace {

void print_text(const char* key, const char* value) { std::printf("%s=%s\n", key, value); }

void print_number(const char* key, int value) { std::printf("%s=%d\n", key, value); }

const char* set_or_empty(const char* secret) { return secret[0] ? "set" : "empty"; }

}  // namespace

int cli_settings(int argc, char** argv) {
  int resave = 0;
  for (int i = 0; i < argc; i++) {
    if (!std::strcmp(argv[i], "--resave")) {
      resave = 1;
    } else {
      std::fprintf(stderr, "usage: quillmere-cli [--config FILE] settings [--resave]\n");
      return 2;
    }
  }
  char path[CONFIG_PATH_BYTES];
  if (!config_file_path(path, sizeof path)) {
    std::fprintf(stderr, "quillmere-cli settings: no settings file name can be built\n");
    return 1;
  }
  static Config c;
  if (!load_config(c)) {
    // There but unreadable, or not a regular file: refused at once.
    std::fprintf(stderr, "quillmere-cli settings: the settings file cannot be used: %s\n", config_failure());
    return 1;
  }

  std::printf("%s\n", path);
  print_text("name", c.name);
  print_text("oauth_token", set_or_empty(c.oauth_token));
  print_text("oauth_token_secret", set_or_empty(c.oauth_token_secret));
  print_text("hashtag", c.hashtag);
  print_text("scroll_time", c.scroll_time);
  print_text("draw_interval", c.draw_interval);
  print_text("text_color", c.text_color);
  print_text("back_color", c.back_color);
  print_text("edge_color", c.edge_color);
  print_text("text_trans", c.text_trans);
  print_text("back_trans", c.back_trans);
  print_text("font_name", c.font_name);
  print_text("font_size", c.font_size);
  print_number("scroll_mode", c.scroll_mode);
  print_number("edge_mode", c.edge_mode);
  print_number("hide_over", c.hide_over);
  print_number("hide_rtweet", c.hide_rtweet);
  print_number("hide_hashtag", c.hide_hashtag);
  print_number("hide_userid", c.hide_userid);
  print_number("hide_url", c.hide_url);
  print_number("tweet_form", c.tweet_form);
  print_number("tweet_hash", c.tweet_hash);
  print_number("tweet_type", c.tweet_type);
  print_number("reconnect", c.reconnect);
  print_number("window_x", c.window_x);
  print_number("window_y", c.window_y);
  print_number("window_w", c.window_w);
  print_number("window_h", c.window_h);
  for (int k = 0; k < HASHTAG_HISTORY_COUNT; k++) {
    char key[16];
    std::snprintf(key, sizeof key, "hashtag_%02d", k);
    print_text(key, c.hashtag_history[k]);
  }
  // The source, its server, and that server's credentials (only whether
  // they are there).
  print_text("source", c.sources.source);
  print_text("instance", c.sources.instance);
  print_text("mastodon_app", set_or_empty(c.sources.mastodon_client_secret));
  print_text("mastodon_token", set_or_empty(c.sources.mastodon_token));
  std::fflush(stdout);

  int status = 0;
  if (resave && !save_config(c)) {
    std::fprintf(stderr, "quillmere-cli settings: the settings cannot be written; the file stays as it was: %s\n",
                 config_failure());
    status = 1;
  }
  std::memset(&c, 0, sizeof c);  // the tokens and secrets
  return status;
}
