#pragma once
// Mastodon's REST side: what the instance says of itself, the app
// registration, the authorisation code flow with PKCE, and the status post.
//   mastodon_read_instance  : GET /api/v2/instance: streaming base URL and
//                             the length limit of a status
//   mastodon_register_app   : POST /api/v1/apps (out-of-band redirect)
//   make_pkce               : a code verifier and its S256 challenge
//   mastodon_authorize_url  : the page the browser shows, with the code
//   mastodon_exchange_code  : POST /oauth/token: the code for a token
//   mastodon_authorise      : the whole flow behind 認証
//   mastodon_post_body / mastodon_post_headers : the status post
//   mastodon_status_length  : a text's length as Mastodon counts it
//
// Every request goes to "https://" and the instance (host[:port]); the
// deployment's ca_file is trusted beside the system's certificates.
#include <cstddef>
#include <cstdint>

#include "base/texts.h"

struct AuthUi;
struct SourceSettings;

enum {
  MASTODON_URL_BYTES = 512,
  MASTODON_ANSWER_BYTES = 65536,  // the instance's description is long
  MASTODON_CODE_BYTES = 256,      // an authorisation code as typed
  PKCE_VERIFIER_BYTES = 44,       // 43 characters and the terminator
  PKCE_CHALLENGE_BYTES = 44,
  MASTODON_DEFAULT_MAX_CHARACTERS = 500,
  MASTODON_URL_CHARACTERS = 23,   // what a link counts for in a status
};

extern const char kMastodonRedirect[];  // "urn:ietf:wg:oauth:2.0:oob"
extern const char kMastodonScopes[];    // "read write:statuses"

struct MastodonInstance {
  char streaming_base[MASTODON_URL_BYTES];  // "https://host[:port]", no "/" at the end
  int32_t max_characters;
};

// "https://" instance path into out. Answers 0 when it does not fit or the
// instance is empty.
int mastodon_url(char* out, size_t capacity, const char* instance, const char* path);

// answer: MASTODON_ANSWER_BYTES of work room. Answers the HTTP status (200:
// info filled; a streaming URL missing from the answer is the instance's
// own host, a missing limit 500), or -1 when nothing usable came.
int mastodon_read_instance(const char* instance, MastodonInstance* info, char* answer, int capacity);

// Fills client_id and client_secret (SOURCE_TEXT_BYTES each). Answers 1
// when both came.
int mastodon_register_app(const char* instance, char* client_id, char* client_secret);

// Answers 1 with a fresh verifier (43 characters of base64url from 32
// random bytes) and its challenge, BASE64URL(SHA256(verifier)).
int make_pkce(char* verifier, char* challenge);
// The challenge of a given verifier.
int pkce_challenge(const char* verifier, char* challenge);

int mastodon_authorize_url(char* out, size_t capacity, const char* instance, const char* client_id,
                           const char* challenge);

// Fills token (SOURCE_TEXT_BYTES). Answers the HTTP status; 200 only with a
// token that fitted.
int mastodon_exchange_code(const char* instance, const char* client_id, const char* client_secret,
                           const char* code, const char* verifier, char* token);

// 認証 for Mastodon: registers the app on the instance when settings holds
// none, opens the authorise page, asks for the code (ui->prompt_pin), trades
// it. The two exchanges run as ui->wait_exchange says (on a worker while the
// front end waits, or on the calling thread). Answers 1 when settings holds
// a new token, else 0 (a failure message shown through ui; none after a
// cancel).
int mastodon_authorise(const AuthUi* ui, SourceSettings* settings);

// Workers of 認証's exchanges that were left (cancelled, or the program
// ending) and still run; as authorise_exchanges_running.
int mastodon_exchanges_running();

// Code points, a link ("http://" or "https://" up to the next space)
// counting as 23.
int mastodon_status_length(const char* utf8);
