#include "sources/mastodon_event.h"

#include <cstring>

#include "core/display_state.h"
#include "core/tweet_ring.h"
#include "sources/entry.h"
#include "sources/html_text.h"
#include "sources/json_text.h"

int mastodon_ingest_event(const char* type, char* data, int length) {
  if (strcmp(type, "update") != 0) return 0;
  if (!json_is_valid(data, length)) return 0;
  char* status = data;
  while (*status == ' ' || *status == '\t' || *status == '\n' || *status == '\r') status++;
  if (*status != '{') return 0;
  char* reblog = json_member(status, "reblog");
  if (reblog && *reblog == '{') {
    if (display_state.hide_rtweet.load(std::memory_order_relaxed)) return 0;
    status = reblog;
  }
  // Both values are found before either is decoded: decoding writes a
  // terminator that the member search would stop at.
  // The author is the one of the status shown (the boosted one for a boost).
  char author[TWEET_AUTHOR_BYTES];
  char* account = json_member(status, "account");
  if (!account || *account != '{' || !json_copy_string(account, "acct", author, sizeof author)) author[0] = 0;
  char* content = json_member(status, "content");
  char* spoiler = json_member(status, "spoiler_text");
  if (!content || *content != '"') return 0;
  if (spoiler && *spoiler == '"' && spoiler[1] != '"') {
    const char* text = json_decode_string(spoiler);
    return publish_text_entry(text, author);
  }
  char* html = json_decode_string(content);
  int flags = display_state.hide_url.load(std::memory_order_relaxed) ? HTML_DROP_LINKS : 0;
  html_to_text(html, html, static_cast<int>(strlen(html)) + 1, flags);
  return publish_text_entry(html, author);
}
