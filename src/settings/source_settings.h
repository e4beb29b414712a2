#pragma once
// Where the posts come from, and each source's own credentials.
//   SourceSettings                        : the part of the settings record
//   load_source_settings / save_source_settings : its keys in the file
//   load_instance_credentials             : the credentials kept for the
//                                           instance now chosen
//   source_from_name / source_name        : "classic", "mastodon",
//                                           "bluesky", "misskey"
//
// Keys: `source` and `instance` in [config]; Mastodon's client id and
// secret and the user's token, per instance, in the section
// [mastodon:<instance>] as `app` (the client id and its scrambled secret,
// checked like "auth") and `auth` (the scrambled token with its checksum).
// Misskey's token, per instance, in [misskey:<instance>] as `auth`.
// Bluesky's session (the account is not the Jetstream host's) in [bluesky]:
// `handle`, `did`, `pds` as they are, `access` and `refresh` like `auth`.
// The app password is never stored.
// The secret values go to the system's credential store as the classic token
// does (settings/secret_fields.h), the file then keeping them empty; where
// no store answers, the file keeps them scrambled. Switching the source or
// the instance loses no authorisation: each instance's section stays.
#include <cstdint>

enum { SOURCE_TEXT_BYTES = 256 };

enum SourceKind { SOURCE_CLASSIC = 0, SOURCE_MASTODON = 1, SOURCE_BLUESKY = 2, SOURCE_MISSKEY = 3 };
enum { SOURCE_KINDS = 4 };

struct SourceSettings {
  char source[SOURCE_TEXT_BYTES];    // "classic" (also for "" or an unknown name)
  char instance[SOURCE_TEXT_BYTES];  // host[:port], "" until typed
  // Mastodon, for `instance`.
  char mastodon_client_id[SOURCE_TEXT_BYTES];
  char mastodon_client_secret[SOURCE_TEXT_BYTES];
  char mastodon_token[SOURCE_TEXT_BYTES];
  // Misskey, for `instance`: the MiAuth token.
  char misskey_token[SOURCE_TEXT_BYTES];
  // Bluesky: the account's session (instance is the Jetstream host).
  char bluesky_handle[SOURCE_TEXT_BYTES];
  char bluesky_did[SOURCE_TEXT_BYTES];
  char bluesky_pds[SOURCE_TEXT_BYTES];      // host[:port] of the account's PDS
  char bluesky_access[1000];                // accessJwt
  char bluesky_refresh[1000];               // refreshJwt
};

int source_from_name(const char* name);
const char* source_name(int kind);

// Reads `source`, `instance` and that instance's credentials.
void load_source_settings(const char* path, SourceSettings* s);

// Forgets the credentials in s and reads those kept in the file for
// s->instance (none for an empty instance).
void load_instance_credentials(const char* path, SourceSettings* s);

struct ProfileUpdate;
// Writes `source`, `instance` and the instance's credentials into the
// update of the file at path; the other instances' sections stay as they
// are. A key at its default ("classic", "", no credentials) is written only
// when the file already holds it. Answers 1, or 0 when a write failed.
int save_source_settings(ProfileUpdate* u, const char* path, const SourceSettings* s);

// The value of `auth` for a lone secret: four hex digits of its checksum
// then the scrambled secret; empty for an empty secret. Answers 1, or 0
// (out empty) when it does not fit.
int compose_secret_value(const char* secret, char* out, int capacity);
// Answers 1 with the secret when the value checks out, else 0 with out empty.
int parse_secret_value(const char* value, char* out, int capacity);

// The section of an instance's credentials: "mastodon:" and the instance in
// lower case. Answers 1, or 0 when it is empty or does not fit.
int instance_section(const char* instance, char* out, int capacity);
