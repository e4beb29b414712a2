#include "settings/config.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "platform/profile.h"
#include "platform/secret_store.h"
#include "settings/secret_fields.h"

Config config;

namespace {

const char SECTION[] = "config";

char file_override[CONFIG_PATH_BYTES];

// Copies at most capacity - 1 bytes and terminates.
void copy_text(char* out, const char* text, size_t capacity) {
  size_t n = std::strlen(text);
  if (n > capacity - 1) n = capacity - 1;
  std::memmove(out, text, n);
  out[n] = 0;
}

struct TextKey {
  const char* key;
  size_t offset;  // of a CONFIG_TEXT_BYTES field in Config
  const char* fallback;
};

// The text fields after "auth", in file order.
#define TEXT_FIELD(f) offsetof(Config, f)
const TextKey text_keys[] = {
    {"hashtag", TEXT_FIELD(hashtag), ""},
    {"scroll_time", TEXT_FIELD(scroll_time), "4000"},
    {"draw_interval", TEXT_FIELD(draw_interval), "8"},
    {"text_color", TEXT_FIELD(text_color), "ffffff"},
    {"back_color", TEXT_FIELD(back_color), "000000"},
    {"edge_color", TEXT_FIELD(edge_color), "000000"},
    {"text_trans", TEXT_FIELD(text_trans), "0"},
    {"back_trans", TEXT_FIELD(back_trans), "100"},
    {"font_name", TEXT_FIELD(font_name), "MS UI Gothic"},
    {"font_size", TEXT_FIELD(font_size), "0"},
};

// The hotkeys of live control, written after the other control keys.
const TextKey hotkey_keys[] = {
    {"hotkey_click_through", TEXT_FIELD(hotkey_click_through), "Ctrl+Alt+T"},
    {"hotkey_pause", TEXT_FIELD(hotkey_pause), "Ctrl+Alt+P"},
    {"hotkey_clear", TEXT_FIELD(hotkey_clear), "Ctrl+Alt+C"},
    {"hotkey_moderation", TEXT_FIELD(hotkey_moderation), "Ctrl+Alt+M"},
};
#undef TEXT_FIELD

char* text_of(Config& c, const TextKey& k) { return reinterpret_cast<char*>(&c) + k.offset; }
const char* text_of(const Config& c, const TextKey& k) {
  return reinterpret_cast<const char*>(&c) + k.offset;
}

struct IntKey {
  const char* key;
  int32_t Config::*field;
  int32_t fallback;
};

const IntKey int_keys[] = {
    {"scroll_mode", &Config::scroll_mode, 1}, {"edge_mode", &Config::edge_mode, 1},
    {"hide_over", &Config::hide_over, 1},     {"hide_rtweet", &Config::hide_rtweet, 1},
    {"hide_hashtag", &Config::hide_hashtag, 1}, {"hide_userid", &Config::hide_userid, 1},
    {"hide_url", &Config::hide_url, 1},       {"tweet_form", &Config::tweet_form, 1},
    {"tweet_hash", &Config::tweet_hash, 1},   {"tweet_type", &Config::tweet_type, 0},
    {"reconnect", &Config::reconnect, 1},
};

// The keys of live control, after the original ones.
const IntKey control_keys[] = {
    {"log_shown", &Config::log_shown, 0},
    {"moderation_approval", &Config::moderation_approval, 0},
    {"moderation_delay", &Config::moderation_delay, 0},
};

struct WindowKey {
  const char* key;
  int16_t Config::*field;
  int32_t fallback;
};

const WindowKey window_keys[] = {
    {"window_x", &Config::window_x, 0},
    {"window_y", &Config::window_y, 0},
    {"window_w", &Config::window_w, 960},
    {"window_h", &Config::window_h, 540},
};

int16_t to_16_bits(int32_t v) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v) & 0xffffu));
}

void history_key(int k, char* out) { std::snprintf(out, 16, "hashtag_%02d", k); }

int parse_hex4(const char* s, uint32_t* value) {
  uint32_t v = 0;
  for (int i = 0; i < 4; i++) {
    char c = s[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return 0;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  *value = v;
  return 1;
}

// One fixed pairing per class, each its own inverse and without fixed
// points: digit i <-> (7 - i) mod 10, lower-case letter i <-> (19 - i) mod 26,
// upper-case letter i <-> (11 - i) mod 26.
char scramble_byte(char c) {
  if (c >= '0' && c <= '9') return static_cast<char>('0' + (17 - (c - '0')) % 10);
  if (c >= 'a' && c <= 'z') return static_cast<char>('a' + (45 - (c - 'a')) % 26);
  if (c >= 'A' && c <= 'Z') return static_cast<char>('A' + (37 - (c - 'A')) % 26);
  return c;
}

}  // namespace

void config_set_defaults(Config& c) {
  std::memset(&c, 0, sizeof c);
  for (const TextKey& k : text_keys) copy_text(text_of(c, k), k.fallback, CONFIG_TEXT_BYTES);
  for (const TextKey& k : hotkey_keys) copy_text(text_of(c, k), k.fallback, CONFIG_TEXT_BYTES);
  for (const IntKey& k : int_keys) c.*k.field = k.fallback;
  for (const WindowKey& k : window_keys) c.*k.field = to_16_bits(k.fallback);
  for (const IntKey& k : control_keys) c.*k.field = k.fallback;
}

void set_config_file_override(const char* path) {
  copy_text(file_override, path ? path : "", sizeof file_override);
}

int config_file_path(char* out, int capacity) {
  if (capacity <= 0) return 0;
  out[0] = 0;
  if (file_override[0]) {
    if (std::strlen(file_override) >= static_cast<size_t>(capacity)) return 0;
    copy_text(out, file_override, static_cast<size_t>(capacity));
    return 1;
  }
  return profile_default_file(out, capacity);
}

void scramble_secret(char* text) {
  size_t n = std::strlen(text);
  for (size_t i = 0; i < n; i++) text[i] = scramble_byte(text[i]);
  // Each full group of three: the first two change places.
  for (size_t i = 0; i + 3 <= n; i += 3) {
    char t = text[i];
    text[i] = text[i + 1];
    text[i + 1] = t;
  }
}

uint32_t auth_checksum(const char* token, const char* secret) {
  uint32_t sum = 0;
  for (const char* p = token; *p; p++) sum += static_cast<unsigned char>(*p);
  for (const char* p = secret; *p; p++) sum += static_cast<unsigned char>(*p);
  return sum & 0xffffu;
}

int compose_auth_value(const char* token, const char* secret, char* out, int capacity) {
  if (capacity <= 0) return 0;
  out[0] = 0;
  if (!token[0] || !secret[0]) return 1;
  char scrambled[CONFIG_AUTH_BYTES];
  if (std::strlen(secret) >= sizeof scrambled) return 0;
  copy_text(scrambled, secret, sizeof scrambled);
  scramble_secret(scrambled);
  int n = std::snprintf(out, static_cast<size_t>(capacity), "%04x%s&%s",
                        static_cast<unsigned>(auth_checksum(token, secret)), token, scrambled);
  std::memset(scrambled, 0, sizeof scrambled);
  if (n < 0 || n >= capacity) {
    out[0] = 0;
    return 0;
  }
  return 1;
}

int parse_auth_value(const char* value, char* token, char* secret) {
  token[0] = 0;
  secret[0] = 0;
  size_t len = std::strlen(value);
  if (len <= 4) return 0;
  const char* t = value + 4;
  const char* amp = std::strchr(t, '&');
  size_t token_len = amp ? static_cast<size_t>(amp - t) : std::strlen(t);
  const char* s = amp ? amp + 1 : "";
  size_t secret_len = std::strlen(s);
  if (token_len >= CONFIG_TEXT_BYTES || secret_len >= CONFIG_TEXT_BYTES) return 0;
  std::memcpy(token, t, token_len);
  token[token_len] = 0;
  std::memcpy(secret, s, secret_len);
  secret[secret_len] = 0;
  scramble_secret(secret);
  uint32_t stored;
  if (!parse_hex4(value, &stored) || stored != auth_checksum(token, secret)) {
    std::memset(token, 0, CONFIG_TEXT_BYTES);
    std::memset(secret, 0, CONFIG_TEXT_BYTES);
    return 0;
  }
  return 1;
}

namespace {

// What this program last read from or wrote to the settings file (its
// name in base_path): a save writes over the file only the fields that
// changed since, so that another program's changes meanwhile stay.
Config base;
char base_path[CONFIG_PATH_BYTES];
int base_known;

char failure[CONFIG_PATH_BYTES + 160];

void note_failure(const char* path, const char* reason) {
  std::snprintf(failure, sizeof failure, "%s: %s", path, reason && reason[0] ? reason : "failed");
}

void keep_base(const Config& c, const char* path) {
  std::memcpy(&base, &c, sizeof base);
  copy_text(base_path, path, sizeof base_path);
  base_known = 1;
}

// The history to write: the hashtags this program used since its base
// (the head of its own list that is not the base's order), newest first,
// then the file's list as another program may have left it, then the rest
// of its own; each hashtag once, the oldest dropped past the count.
void merge_history(const Config& c, const char (*file)[CONFIG_TEXT_BYTES],
                   char (*out)[CONFIG_TEXT_BYTES]) {
  int own = 0;
  while (own < HASHTAG_HISTORY_COUNT && c.hashtag_history[own][0]) own++;
  // The fewest leading entries whose removal leaves the base's order.
  int fresh = own;
  for (int k = 0; k <= own; k++) {
    int b = 0, i = k, same = 1;
    while (i < own && same) {
      while (b < HASHTAG_HISTORY_COUNT && base.hashtag_history[b][0]) {
        int used_before = 0;
        for (int j = 0; j < k && !used_before; j++)
          used_before = !std::strcmp(c.hashtag_history[j], base.hashtag_history[b]);
        if (!used_before) break;
        b++;
      }
      same = b < HASHTAG_HISTORY_COUNT && !std::strcmp(c.hashtag_history[i], base.hashtag_history[b]);
      i++;
      b++;
    }
    if (same) {
      fresh = k;
      break;
    }
  }
  const char(*lists[3])[CONFIG_TEXT_BYTES] = {c.hashtag_history, file, c.hashtag_history + fresh};
  const int counts[3] = {fresh, HASHTAG_HISTORY_COUNT, own - fresh};
  int n = 0;
  for (int l = 0; l < 3; l++) {
    for (int k = 0; k < counts[l] && n < HASHTAG_HISTORY_COUNT; k++) {
      const char* h = lists[l][k];
      if (!h[0]) continue;
      int seen = 0;
      for (int j = 0; j < n && !seen; j++) seen = !std::strcmp(out[j], h);
      if (!seen) copy_text(out[n++], h, CONFIG_TEXT_BYTES);
    }
  }
  for (int k = n; k < HASHTAG_HISTORY_COUNT; k++) out[k][0] = 0;
}

}  // namespace

const char* config_failure() { return failure; }

int load_config(Config& c) {
  char path[CONFIG_PATH_BYTES];
  WindowRef follow = c.follow_target;
  config_set_defaults(c);
  c.follow_target = follow;
  failure[0] = 0;
  if (!config_file_path(path, sizeof path)) {
    note_failure("(settings file)", "no file name can be built");
    return 0;
  }
  // One reading of the file for every key: a save by another program
  // meanwhile cannot mix two records.
  ProfileView* v = profile_view_open(path);
  if (!v) {
    note_failure(path, profile_failure());
    return 0;
  }
  profile_view_text(v, SECTION, "name", "", c.name, CONFIG_TEXT_BYTES);
  char auth[CONFIG_AUTH_BYTES];
  profile_view_text(v, SECTION, "auth", "", auth, sizeof auth);
  // Secret values live in the credential store where there is one.
  char kept[CONFIG_AUTH_BYTES];
  secret_field_load(path, SECTION, "auth", auth, kept, sizeof kept);
  parse_auth_value(kept, c.oauth_token, c.oauth_token_secret);
  secret_clear(kept, sizeof kept);
  secret_clear(auth, sizeof auth);
  for (const TextKey& k : text_keys)
    profile_view_text(v, SECTION, k.key, k.fallback, text_of(c, k), CONFIG_TEXT_BYTES);
  for (const IntKey& k : int_keys) c.*k.field = profile_view_int(v, SECTION, k.key, k.fallback);
  for (const WindowKey& k : window_keys)
    c.*k.field = to_16_bits(profile_view_int(v, SECTION, k.key, k.fallback));
  for (const IntKey& k : control_keys) c.*k.field = profile_view_int(v, SECTION, k.key, k.fallback);
  for (const TextKey& k : hotkey_keys)
    profile_view_text(v, SECTION, k.key, k.fallback, text_of(c, k), CONFIG_TEXT_BYTES);
  for (int k = 0; k < HASHTAG_HISTORY_COUNT; k++) {
    char key[16];
    history_key(k, key);
    profile_view_text(v, SECTION, key, "", c.hashtag_history[k], CONFIG_TEXT_BYTES);
  }
  profile_view_close(v);
  load_source_settings(path, &c.sources);
  keep_base(c, path);
  return 1;
}

int save_config(const Config& c) {
  char path[CONFIG_PATH_BYTES];
  failure[0] = 0;
  if (!config_file_path(path, sizeof path)) {
    note_failure("(settings file)", "no file name can be built");
    return 0;
  }
  // Under the lock, the file as it is now: another program may have saved
  // since this one read it.
  ProfileUpdate* u = profile_update_begin(path);
  if (!u) {
    note_failure(path, profile_failure());
    return 0;
  }
  const int merge = base_known && !std::strcmp(base_path, path);
  char present[8];
  // A field is written when this program changed it since its base, or
  // when the file lacks it; else the file's value (another program's, say)
  // stays. The token and its name go together.
  auto write = [&](const char* key, int changed, const char* value) {
    if (merge && !changed && profile_update_read(u, SECTION, key, present, sizeof present)) return 1;
    return profile_update_write(u, SECTION, key, value);
  };
  const int token_changed = !merge || std::strcmp(c.oauth_token, base.oauth_token) ||
                            std::strcmp(c.oauth_token_secret, base.oauth_token_secret) ||
                            std::strcmp(c.name, base.name);
  int ok = write("name", token_changed, c.name);
  char auth[CONFIG_AUTH_BYTES];
  ok = ok && compose_auth_value(c.oauth_token, c.oauth_token_secret, auth, sizeof auth);
  char kept[CONFIG_AUTH_BYTES];  // what the file keeps: empty where the store holds it
  ok = ok && secret_field_save(path, SECTION, "auth", auth, kept, sizeof kept);
  ok = ok && write("auth", token_changed, kept);
  secret_clear(auth, sizeof auth);
  secret_clear(kept, sizeof kept);
  for (const TextKey& k : text_keys)
    ok = ok && write(k.key, !merge || std::strcmp(text_of(c, k), text_of(base, k)), text_of(c, k));
  char number[16];
  for (const IntKey& k : int_keys) {
    std::snprintf(number, sizeof number, "%d", static_cast<int>(c.*k.field));
    ok = ok && write(k.key, !merge || c.*k.field != base.*k.field, number);
  }
  for (const WindowKey& k : window_keys) {
    std::snprintf(number, sizeof number, "%d", static_cast<int>(c.*k.field));
    ok = ok && write(k.key, !merge || c.*k.field != base.*k.field, number);
  }
  // The history: unchanged since the base, the file's stays as it is;
  // else the two are merged.
  int history_changed = !merge;
  for (int k = 0; k < HASHTAG_HISTORY_COUNT && !history_changed; k++)
    history_changed = std::strcmp(c.hashtag_history[k], base.hashtag_history[k]) != 0;
  static char file_history[HASHTAG_HISTORY_COUNT][CONFIG_TEXT_BYTES];
  static char history[HASHTAG_HISTORY_COUNT][CONFIG_TEXT_BYTES];
  for (int k = 0; k < HASHTAG_HISTORY_COUNT; k++) {
    char key[16];
    history_key(k, key);
    if (!merge || !profile_update_read(u, SECTION, key, file_history[k], CONFIG_TEXT_BYTES))
      file_history[k][0] = 0;
  }
  if (merge && history_changed) merge_history(c, file_history, history);
  else std::memcpy(history, c.hashtag_history, sizeof history);
  for (int k = 0; k < HASHTAG_HISTORY_COUNT; k++) {
    char key[16];
    history_key(k, key);
    ok = ok && write(key, history_changed, history[k]);
  }
  for (const IntKey& k : control_keys) {
    std::snprintf(number, sizeof number, "%d", static_cast<int>(c.*k.field));
    ok = ok && write(k.key, !merge || c.*k.field != base.*k.field, number);
  }
  for (const TextKey& k : hotkey_keys)
    ok = ok && write(k.key, !merge || std::strcmp(text_of(c, k), text_of(base, k)), text_of(c, k));
  ok = ok && save_source_settings(u, path, &c.sources);
  if (!ok) {
    note_failure(path, profile_failure());
    profile_update_abandon(u);
    return 0;
  }
  if (!profile_update_commit(u)) {
    note_failure(path, profile_failure());
    return 0;
  }
  keep_base(c, path);
  return 1;
}

void remember_hashtag(Config& c, const char* hashtag) {
  char h[CONFIG_TEXT_BYTES];
  copy_text(h, hashtag, sizeof h);  // may point into the history itself
  if (!h[0]) return;
  int i = HASHTAG_HISTORY_COUNT - 1;
  for (int k = 0; k < HASHTAG_HISTORY_COUNT - 1; k++) {
    if (!std::strcmp(c.hashtag_history[k], h)) {
      i = k;
      break;
    }
  }
  if (i == 0) return;
  for (int k = i - 1; k >= 0; k--) std::memcpy(c.hashtag_history[k + 1], c.hashtag_history[k], CONFIG_TEXT_BYTES);
  copy_text(c.hashtag_history[0], h, CONFIG_TEXT_BYTES);
}
