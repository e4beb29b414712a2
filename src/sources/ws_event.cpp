#include "sources/ws_event.h"

#include <cstdio>
#include <cstring>

#include "core/display_state.h"
#include "core/tweet_ring.h"
#include "intake/stream_line.h"
#include "sources/entry.h"
#include "sources/json_text.h"
#include "base/unicode.h"
#include "base/utf.h"

namespace {

inline bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

char* skip_blanks(char* p) {
  while (blank(*p)) p++;
  return p;
}

// The next element of the array whose elements *cursor walks (first call:
// just after its "["), or null after the last.
char* next_element(char** cursor) {
  char* p = skip_blanks(*cursor);
  if (*p == ']' || *p == 0) return nullptr;
  char* element = p;
  char* q = p;
  if (json_skip_value(&q) && *q == ',') {
    *cursor = q + 1;
  } else {
    *cursor = const_cast<char*>("]");  // the last one
  }
  return element;
}

// The array member key of object, positioned after its "[", or null.
char* array_member(char* object, const char* key) {
  char* v = json_member(object, key);
  if (!v || *v != '[') return nullptr;
  return v + 1;
}

int string_is(char* object, const char* key, const char* expected) {
  char value[64];
  return json_copy_string(object, key, value, sizeof value) && strcmp(value, expected) == 0;
}

// A 64-bit integer member (time_us is past 2^32).
int read_int64(char* object, const char* key, int64_t* out) {
  char* v = json_member(object, key);
  if (!v || *v < '0' || *v > '9') return 0;
  int64_t n = 0;
  for (int i = 0; v[i] >= '0' && v[i] <= '9'; i++) {
    if (i >= 18) return 0;
    n = n * 10 + (v[i] - '0');
  }
  *out = n;
  return 1;
}

int tag_equals(const char* tag, const char* folded_tag) {
  char folded[TAG_FOLD_BYTES];
  tag_fold(tag, folded, sizeof folded);
  return folded[0] && strcmp(folded, folded_tag) == 0;
}

struct Range {
  int start, end;
};

// Moves a byte offset onto the start of the character it falls in.
int char_start(const char* text, int at) {
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) at--;
  return at;
}

// ... or past the end of it.
int char_end(const char* text, int length, int at) {
  while (at < length && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) at++;
  return at;
}

bool flag_on(const std::atomic<int32_t>& f) { return f.load(std::memory_order_relaxed) != 0; }

}  // namespace

void tag_fold(const char* text, char* out, int capacity) {
  // NFKC and case folding first: "＃" then stands as "#" too.
  uint32_t folded[TAG_FOLD_BYTES];
  int count = unicode_nfkc_fold_utf8(text, static_cast<int>(strlen(text)), folded, TAG_FOLD_BYTES);
  int n = 0;
  for (int i = count > 0 && folded[0] == '#' ? 1 : 0; i < count; i++) {
    char bytes[4];
    int k = utf8_put(bytes, folded[i]);
    if (n + k > capacity - 1) break;
    memcpy(out + n, bytes, k);
    n += k;
  }
  if (capacity > 0) out[n] = 0;
}

int jetstream_entry_text(char* record, const char* folded_tag, int flags, char* out, int capacity,
                         int* has_tag) {
  *has_tag = 0;
  if (capacity < 1) return 0;
  // out may be the record itself: nothing is written to it before the
  // text has been read.
  Range ranges[FACET_MAX];
  int count = 0;
  char* facets = array_member(record, "facets");
  char* cursor = facets;
  while (facets) {
    char* facet = next_element(&cursor);
    if (!facet) break;
    if (*facet != '{') continue;
    char* index = json_member(facet, "index");
    int start = -1, end = -1;
    if (index && *index == '{') {
      json_read_int(index, "byteStart", &start);
      json_read_int(index, "byteEnd", &end);
    }
    int drop = 0;
    char* features = array_member(facet, "features");
    char* fc = features;
    while (features) {
      char* feature = next_element(&fc);
      if (!feature) break;
      if (*feature != '{') continue;
      char type[64];
      if (!json_copy_string(feature, "$type", type, sizeof type)) continue;
      if (strcmp(type, "app.bsky.richtext.facet#tag") == 0) {
        char tag[TAG_FOLD_BYTES];
        if (json_copy_string(feature, "tag", tag, sizeof tag) && tag_equals(tag, folded_tag)) *has_tag = 1;
        if (flags & FACET_DROP_TAGS) drop = 1;
      } else if (strcmp(type, "app.bsky.richtext.facet#mention") == 0) {
        if (flags & FACET_DROP_MENTIONS) drop = 1;
      } else if (strcmp(type, "app.bsky.richtext.facet#link") == 0) {
        if (flags & FACET_DROP_LINKS) drop = 1;
      }
    }
    if (drop && start >= 0 && end > start && count < FACET_MAX) ranges[count++] = Range{start, end};
  }
  char* tags = array_member(record, "tags");
  cursor = tags;
  while (tags && !*has_tag) {
    char* tag = next_element(&cursor);
    if (!tag) break;
    if (*tag != '"') continue;
    // Copied out, as decoding in place would cut the record.
    char copy[TAG_FOLD_BYTES];
    int n = 0;
    const char* p = tag + 1;
    while (*p && *p != '"' && n < static_cast<int>(sizeof copy) - 1) {
      if (*p == '\\') break;  // a tag with escapes is not compared
      copy[n++] = *p++;
    }
    copy[n] = 0;
    if (*p == '"' && tag_equals(copy, folded_tag)) *has_tag = 1;
  }
  // The text last: decoding it writes a terminator into the record.
  char* value = json_member(record, "text");
  if (!value || *value != '"') {
    out[0] = 0;
    return 0;
  }
  const char* text = json_decode_string(value);
  int length = static_cast<int>(strlen(text));
  // Clamp to the text and to whole characters, then sort by start.
  for (int i = 0; i < count; i++) {
    Range& r = ranges[i];
    if (r.start > length) r.start = length;
    if (r.end > length) r.end = length;
    r.start = char_start(text, r.start);
    r.end = char_end(text, length, r.end);
  }
  for (int i = 1; i < count; i++) {
    Range r = ranges[i];
    int j = i - 1;
    while (j >= 0 && ranges[j].start > r.start) {
      ranges[j + 1] = ranges[j];
      j--;
    }
    ranges[j + 1] = r;
  }
  int n = 0, at = 0, last_end = 0;
  for (int i = 0; i <= count; i++) {
    int start = i < count ? ranges[i].start : length;
    int end = i < count ? ranges[i].end : length;
    if (i < count && (start < last_end || end <= start)) continue;  // overlaps or empty
    int k = start - at;
    if (k > capacity - 1 - n) k = char_start(text, at + (capacity - 1 - n)) - at;
    if (k > 0) {
      memmove(out + n, text + at, k);
      n += k;
    }
    at = end;
    last_end = end;
  }
  out[n] = 0;
  return 1;
}

int jetstream_ingest_event(char* data, int length, const char* folded_tag, int64_t* last_time_us) {
  if (!json_is_valid(data, length)) return 0;
  char* event = skip_blanks(data);
  if (*event != '{') return 0;
  int64_t time_us = 0;
  if (!read_int64(event, "time_us", &time_us)) return 0;
  if (time_us <= *last_time_us) return 0;  // shown before the reconnection
  *last_time_us = time_us;
  if (!string_is(event, "kind", "commit")) return 0;
  char* commit = json_member(event, "commit");
  if (!commit || *commit != '{') return 0;
  if (!string_is(commit, "operation", "create") || !string_is(commit, "collection", "app.bsky.feed.post"))
    return 0;
  char* record = json_member(commit, "record");
  if (!record || *record != '{') return 0;
  // The author is the account's DID (the handle is not in the event);
  // copied before the record is decoded over itself.
  char author[TWEET_AUTHOR_BYTES] = "";
  json_copy_string(event, "did", author, sizeof author);
  const DisplayState& ds = display_state;
  int flags = (flag_on(ds.hide_hashtag) ? FACET_DROP_TAGS : 0) |
              (flag_on(ds.hide_userid) ? FACET_DROP_MENTIONS : 0) | (flag_on(ds.hide_url) ? FACET_DROP_LINKS : 0);
  // The text is never longer than the record it is decoded from, so it goes
  // back over the record's own bytes.
  int has_tag = 0;
  if (!jetstream_entry_text(record, folded_tag, flags, record, static_cast<int>(data + length - record) + 1,
                            &has_tag) ||
      !has_tag)
    return 0;
  return publish_text_entry(record, author);
}

int misskey_ingest_message(char* data, int length, const char* channel_id) {
  if (!json_is_valid(data, length)) return 0;
  char* message = skip_blanks(data);
  if (*message != '{' || !string_is(message, "type", "channel")) return 0;
  char* body = json_member(message, "body");
  if (!body || *body != '{') return 0;
  char id[128];
  if (!json_copy_string(body, "id", id, sizeof id) || strcmp(id, channel_id) != 0) return 0;
  if (!string_is(body, "type", "note")) return 0;
  char* note = json_member(body, "body");
  if (!note || *note != '{') return 0;
  char* text = json_member(note, "text");
  if (!text || *text != '"') {
    char* renote = json_member(note, "renote");
    if (!renote || *renote != '{') return 0;
    if (flag_on(display_state.hide_rtweet)) return 0;
    note = renote;
  }
  // The author is username@host (the host is null for the server's own
  // users: then the name alone). Copied, and cw and text found, before
  // either is decoded (decoding cuts the object).
  char author[TWEET_AUTHOR_BYTES] = "";
  char* user = json_member(note, "user");
  if (user && *user == '{') {
    char name[TWEET_AUTHOR_BYTES] = "";
    char host[TWEET_AUTHOR_BYTES] = "";
    json_copy_string(user, "username", name, sizeof name);
    json_copy_string(user, "host", host, sizeof host);
    if (host[0])
      snprintf(author, sizeof author, "%.47s@%.47s", name, host);
    else
      snprintf(author, sizeof author, "%s", name);
  }
  char* cw = json_member(note, "cw");
  text = json_member(note, "text");
  if (cw && *cw == '"' && cw[1] != '"') return publish_text_entry(json_decode_string(cw), author);
  if (!text || *text != '"') return 0;
  return publish_text_entry(json_decode_string(text), author);
}
