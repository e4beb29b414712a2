/*
 * Keeps the chosen source, the instance and the Mastodon, Misskey and Bluesky credentials in the
 * settings file. A secret takes two steps on its way out: compose_secret_value puts a checksum
 * before the scrambled text, then secret_field_save decides whether the credential store or the
 * file holds the result. Loading undoes them in reverse order. Section names are built from the
 * instance, so it has to be read before its credentials. Saving writes into an update the caller
 * opened and stops at the first write that fails.
 */
#include "settings/source_settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/profile.h"
#include "settings/config.h"
#include "settings/secret_fields.h"

namespace {

const char SECTION[] = "config";

void copy_text(char* out, const char* text, size_t capacity) {
  size_t n = std::strlen(text);
  if (n > capacity - 1) n = capacity - 1;
  std::memmove(out, text, n);
  out[n] = 0;
}

void forget_credentials(SourceSettings* s) {
  std::memset(s->mastodon_client_id, 0, sizeof s->mastodon_client_id);
  std::memset(s->mastodon_client_secret, 0, sizeof s->mastodon_client_secret);
  std::memset(s->mastodon_token, 0, sizeof s->mastodon_token);
  std::memset(s->misskey_token, 0, sizeof s->misskey_token);
}

const char BLUESKY_SECTION[] = "bluesky";

}  // namespace

int source_from_name(const char* name) {
  if (name && !std::strcmp(name, "mastodon")) return SOURCE_MASTODON;
  if (name && !std::strcmp(name, "bluesky")) return SOURCE_BLUESKY;
  if (name && !std::strcmp(name, "misskey")) return SOURCE_MISSKEY;
  return SOURCE_CLASSIC;
}

const char* source_name(int kind) {
  switch (kind) {
    case SOURCE_MASTODON: return "mastodon";
    case SOURCE_BLUESKY: return "bluesky";
    case SOURCE_MISSKEY: return "misskey";
    default: return "classic";
  }
}

// "Host:3000" gives "mastodon:host:3000". snprintf answers the length it wanted, so n >= capacity
// means the name was cut; a cut name could match another instance's section and is refused.
int instance_section(const char* instance, char* out, int capacity) {
  if (capacity <= 0) return 0;
  out[0] = 0;
  if (!instance[0]) return 0;
  int n = std::snprintf(out, static_cast<size_t>(capacity), "mastodon:%s", instance);
  if (n < 0 || n >= capacity) {
    out[0] = 0;
    return 0;
  }
  for (char* p = out; *p; p++)
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p + 32);
  return 1;
}

// The checksum is the byte sum of the clear secret: "ab" is 97 + 98 = 195, so the value starts
// with 00c3. The sum stays below 65536 and %04x therefore gives exactly four digits, which is what
// lets parse_secret_value split at a fixed place.
int compose_secret_value(const char* secret, char* out, int capacity) {
  if (capacity <= 0) return 0;
  out[0] = 0;
  if (!secret[0]) return 1;
  char scrambled[CONFIG_AUTH_BYTES];
  if (std::strlen(secret) >= sizeof scrambled) return 0;
  copy_text(scrambled, secret, sizeof scrambled);
  scramble_secret(scrambled);
  int n = std::snprintf(out, static_cast<size_t>(capacity), "%04x%s",
                        static_cast<unsigned>(auth_checksum("", secret)), scrambled);
  std::memset(scrambled, 0, sizeof scrambled);
  if (n < 0 || n >= capacity) {
    out[0] = 0;
    return 0;
  }
  return 1;
}

// A value needs at least one character after the four digits, so the empty value that stands for
// no secret answers 0 here. A secret too long for out is refused rather than cut.
int parse_secret_value(const char* value, char* out, int capacity) {
  if (capacity <= 0) return 0;
  out[0] = 0;
  size_t len = std::strlen(value);
  if (len <= 4 || len - 4 >= static_cast<size_t>(capacity)) return 0;
  copy_text(out, value + 4, static_cast<size_t>(capacity));
  // The scramble is its own inverse, and it has to be undone before the check because the checksum
  // was taken over the clear text.
  scramble_secret(out);
  unsigned stored = 0;
  char digits[5];
  std::memcpy(digits, value, 4);
  digits[4] = 0;
  char* end = nullptr;
  // strtoul alone would take blanks, a sign or "0x" as well: " +c3" would read as 195. Each
  // character has to be a hex digit first.
  for (int i = 0; i < 4; i++) {
    char c = digits[i];
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) {
      std::memset(out, 0, static_cast<size_t>(capacity));
      return 0;
    }
  }
  stored = static_cast<unsigned>(std::strtoul(digits, &end, 16));
  // out already holds the unscrambled text, so a mismatch clears the whole buffer and not just its
  // first byte.
  if (stored != auth_checksum("", out)) {
    std::memset(out, 0, static_cast<size_t>(capacity));
    return 0;
  }
  return 1;
}

namespace {

// The Misskey instance's section: "misskey:" and the instance in lower case.
int misskey_section(const char* instance, char* out, int capacity) {
  // Borrows the checks and the lower case of instance_section, then skips the 9 characters of
  // "mastodon:". The 16 spare bytes cover the prefix: 255 + 9 + 1 = 265 of 272.
  char mastodon[SOURCE_TEXT_BYTES + 16];
  if (!instance_section(instance, mastodon, sizeof mastodon)) return 0;
  int n = std::snprintf(out, static_cast<size_t>(capacity), "misskey:%s", mastodon + 9);
  return n > 0 && n < capacity;
}

// A secret key of section read like Mastodon's `auth`.
void load_secret(const char* path, const char* section, const char* key, char* out, int capacity) {
  // No answer below needs a check: secret_field_load leaves kept empty when there is no value, and
  // parse_secret_value then leaves out empty.
  char value[CONFIG_AUTH_BYTES];
  char kept[CONFIG_AUTH_BYTES];
  profile_read_text(path, section, key, "", value, sizeof value);
  secret_field_load(path, section, key, value, kept, sizeof kept);
  parse_secret_value(kept, out, capacity);
  std::memset(value, 0, sizeof value);
  std::memset(kept, 0, sizeof kept);
}

void load_bluesky(const char* path, SourceSettings* s) {
  profile_read_text(path, BLUESKY_SECTION, "handle", "", s->bluesky_handle, sizeof s->bluesky_handle);
  profile_read_text(path, BLUESKY_SECTION, "did", "", s->bluesky_did, sizeof s->bluesky_did);
  profile_read_text(path, BLUESKY_SECTION, "pds", "", s->bluesky_pds, sizeof s->bluesky_pds);
  load_secret(path, BLUESKY_SECTION, "access", s->bluesky_access, sizeof s->bluesky_access);
  load_secret(path, BLUESKY_SECTION, "refresh", s->bluesky_refresh, sizeof s->bluesky_refresh);
}

}  // namespace

void load_instance_credentials(const char* path, SourceSettings* s) {
  // First, so that an instance with nothing kept does not go on with the token of the one before.
  forget_credentials(s);
  char section[SOURCE_TEXT_BYTES + 16];
  if (!instance_section(s->instance, section, sizeof section)) return;
  // Kept like the classic token: in the credential store when one answers,
  // else in the file.
  char value[CONFIG_AUTH_BYTES];
  char kept[CONFIG_AUTH_BYTES];
  profile_read_text(path, section, "app", "", value, sizeof value);
  secret_field_load(path, section, "app", value, kept, sizeof kept);
  parse_auth_value(kept, s->mastodon_client_id, s->mastodon_client_secret);
  profile_read_text(path, section, "auth", "", value, sizeof value);
  secret_field_load(path, section, "auth", value, kept, sizeof kept);
  parse_secret_value(kept, s->mastodon_token, sizeof s->mastodon_token);
  std::memset(value, 0, sizeof value);
  std::memset(kept, 0, sizeof kept);
  // Both sections are read whatever source is chosen, so a later switch between Mastodon and
  // Misskey on the same instance needs no second load.
  if (misskey_section(s->instance, section, sizeof section))
    load_secret(path, section, "auth", s->misskey_token, sizeof s->misskey_token);
}

void load_source_settings(const char* path, SourceSettings* s) {
  profile_read_text(path, SECTION, "source", "classic", s->source, sizeof s->source);
  profile_read_text(path, SECTION, "instance", "", s->instance, sizeof s->instance);
  load_instance_credentials(path, s);
  load_bluesky(path, s);
}

namespace {

// 1 when the file already holds the key: a key at its default is written
// only then, so that a file of the classic source alone stays as it was.
int key_present(ProfileUpdate* u, const char* section, const char* key) {
  char value[4];
  return profile_update_read(u, section, key, value, sizeof value);
}

// A secret written like Mastodon's `auth`.
int save_secret(ProfileUpdate* u, const char* path, const char* section, const char* key, const char* secret) {
  char value[CONFIG_AUTH_BYTES];
  char kept[CONFIG_AUTH_BYTES];
  // path only forms the name in the credential store, so it has to be the file that u updates. An
  // empty secret gives an empty value, which lets secret_field_save erase the stored one.
  int ok = compose_secret_value(secret, value, sizeof value) &&
           secret_field_save(path, section, key, value, kept, sizeof kept) &&
           profile_update_write(u, section, key, kept);
  std::memset(value, 0, sizeof value);
  std::memset(kept, 0, sizeof kept);
  return ok;
}

}  // namespace

int save_source_settings(ProfileUpdate* u, const char* path, const SourceSettings* s) {
  const char* source = s->source[0] ? s->source : "classic";
  int ok = 1;
  if (std::strcmp(source, "classic") || key_present(u, SECTION, "source"))
    ok = profile_update_write(u, SECTION, "source", source);
  if (s->instance[0] || key_present(u, SECTION, "instance"))
    ok = ok && profile_update_write(u, SECTION, "instance", s->instance);
  char section[SOURCE_TEXT_BYTES + 16];
  // The refresh token stands for the session. With none, the keys are still written if the file
  // holds "refresh", so that a session given up is emptied there too.
  if (ok && (s->bluesky_refresh[0] || key_present(u, BLUESKY_SECTION, "refresh"))) {
    ok = profile_update_write(u, BLUESKY_SECTION, "handle", s->bluesky_handle) &&
         profile_update_write(u, BLUESKY_SECTION, "did", s->bluesky_did) &&
         profile_update_write(u, BLUESKY_SECTION, "pds", s->bluesky_pds) &&
         save_secret(u, path, BLUESKY_SECTION, "access", s->bluesky_access) &&
         save_secret(u, path, BLUESKY_SECTION, "refresh", s->bluesky_refresh);
  }
  if (ok && misskey_section(s->instance, section, sizeof section) &&
      (s->misskey_token[0] || key_present(u, section, "auth")))
    ok = save_secret(u, path, section, "auth", s->misskey_token);
  if (!ok || !instance_section(s->instance, section, sizeof section)) return ok;
  int any = s->mastodon_client_id[0] || s->mastodon_token[0];
  // Empty credentials are written over a section that already holds one of the keys, to clear it,
  // but never create one.
  if (!any && !key_present(u, section, "app") && !key_present(u, section, "auth")) return 1;
  char value[CONFIG_AUTH_BYTES];
  char kept[CONFIG_AUTH_BYTES];
  ok = compose_auth_value(s->mastodon_client_id, s->mastodon_client_secret, value, sizeof value) &&
       secret_field_save(path, section, "app", value, kept, sizeof kept) &&
       profile_update_write(u, section, "app", kept);
  ok = ok && compose_secret_value(s->mastodon_token, value, sizeof value) &&
       secret_field_save(path, section, "auth", value, kept, sizeof kept) &&
       profile_update_write(u, section, "auth", kept);
  std::memset(value, 0, sizeof value);
  std::memset(kept, 0, sizeof kept);
  return ok;
}
