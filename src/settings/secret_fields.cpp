#include "settings/secret_fields.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/profile.h"
#include "platform/secret_store.h"

namespace {

enum { NAME_BYTES = 1024, KNOWN_FIELDS = 16 };

// What this program last loaded or stored per name: a digest of the value
// (never the value itself), to tell its own changes from another program's.
struct Known {
  char name[NAME_BYTES];
  uint64_t digest;
};
Known known[KNOWN_FIELDS];
int known_count;

uint64_t digest_of(const char* value) {
  uint64_t h = 1469598103934665603ull;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(value); *p; p++) {
    h ^= *p;
    h *= 1099511628211ull;
  }
  return h;
}

Known* find_known(const char* name) {
  for (int i = 0; i < known_count; i++)
    if (!std::strcmp(known[i].name, name)) return &known[i];
  return nullptr;
}

void remember(const char* name, const char* value) {
  Known* k = find_known(name);
  if (!k) {
    if (known_count == KNOWN_FIELDS) return;
    k = &known[known_count++];
    std::snprintf(k->name, sizeof k->name, "%s", name);
  }
  k->digest = digest_of(value);
}

int store_name(const char* path, const char* section, const char* key, char* out) {
  int n = std::snprintf(out, NAME_BYTES, "%s|%s|%s", path, section, key);
  return n > 0 && n < NAME_BYTES;
}

int copy_fit(char* out, int capacity, const char* text) {
  if (capacity <= 0) return 0;
  size_t n = std::strlen(text);
  if (n >= static_cast<size_t>(capacity)) {
    out[0] = 0;
    return 0;
  }
  std::memcpy(out, text, n + 1);
  return 1;
}

// Empties the key in the file, every other key as it is.
void empty_in_file(const char* path, const char* section, const char* key) {
  ProfileUpdate* u = profile_update_begin(path);
  if (!u) return;
  if (profile_update_write(u, section, key, "")) profile_update_commit(u);
  else profile_update_abandon(u);
}

}  // namespace

int secrets_in_file() { return !secret_store_available(); }

void secret_field_forget() { known_count = 0; }

int secret_field_load(const char* path, const char* section, const char* key, const char* file_value,
                      char* out, int capacity) {
  if (capacity <= 0) return 0;
  out[0] = 0;
  char name[NAME_BYTES];
  if (!secret_store_available() || !store_name(path, section, key, name))
    return copy_fit(out, capacity, file_value) && out[0];
  if (file_value[0]) {
    // Written without the store: the file's value is the newer one.
    if (secret_store_write(name, file_value)) {
      empty_in_file(path, section, key);
      remember(name, file_value);
    }
    return copy_fit(out, capacity, file_value) && out[0];
  }
  char stored[SECRET_STORE_BYTES];
  int found = secret_store_read(name, stored, sizeof stored);
  int ok = found && copy_fit(out, capacity, stored);
  remember(name, ok ? stored : "");
  secret_clear(stored, sizeof stored);
  return ok && out[0];
}

int secret_field_save(const char* path, const char* section, const char* key, const char* value,
                      char* file_out, int capacity) {
  if (capacity <= 0) return 0;
  file_out[0] = 0;
  char name[NAME_BYTES];
  if (!secret_store_available() || !store_name(path, section, key, name))
    return copy_fit(file_out, capacity, value);
  const Known* k = find_known(name);
  const uint64_t now = digest_of(value);
  if (k && k->digest == now) return 1;  // unchanged here: the store keeps what it has
  int stored = value[0] ? secret_store_write(name, value) : secret_store_erase(name);
  if (!stored) return copy_fit(file_out, capacity, value);  // the file keeps it after all
  remember(name, value);
  return 1;
}
