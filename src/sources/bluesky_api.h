#pragma once
// Posting to Bluesky through the account's PDS (AT Protocol XRPC, app
// password sessions).
//   bluesky_login          : com.atproto.server.createSession
//   bluesky_refresh        : com.atproto.server.refreshSession
//   bluesky_post_text      : the input box's text and the hashtag joined
//   bluesky_post_length_ok : 300 graphemes and 3000 bytes
//   bluesky_record_body    : the createRecord body, facets included
//   bluesky_create_post    : createRecord, refreshing once on ExpiredToken
//   bluesky_queue_post     : InputPostFn for Bluesky (the post worker),
//                            refreshing once on ExpiredToken
//   bluesky_take_session   : the tokens a post's refresh renewed, to keep
//   bluesky_authorise      : 認証: handle and app password, then a login
//                            (on a worker while the front end waits)
//
// Every request goes to "https://" and the PDS (host[:port]); the
// deployment's ca_file is trusted beside the system's certificates. The
// password is sent once and never kept; the session's tokens are kept in
// the settings (scrambled) and refreshed, not logged in again (the login
// is limited to 30 in 5 minutes).
#include <cstddef>

struct AuthUi;
struct SourceSettings;

enum {
  BLUESKY_MAX_GRAPHEMES = 300,
  BLUESKY_MAX_BYTES = 3000,
  BLUESKY_TEXT_BYTES = 3001,
  BLUESKY_BODY_BYTES = 16384,
  BLUESKY_ANSWER_BYTES = 16384,
  BLUESKY_PASSWORD_BYTES = 256,
};

extern const char kBlueskyEntryway[];  // "bsky.social": where a login goes first

// createSession at host (a PDS or the entryway) with identifier (handle or
// DID) and password. Fills the handle, DID, tokens and the PDS (the didDoc's
// #atproto_pds service, else host). Answers the HTTP status (200: filled),
// or -1.
int bluesky_login(const char* host, const char* identifier, const char* password, SourceSettings* s);

// refreshSession with the refresh token: new access and refresh tokens.
// Answers the HTTP status (200: replaced), or -1.
int bluesky_refresh(SourceSettings* s);

// text, then " #tag" when hashtag is given (the "#" added when it has none).
// Answers the length in bytes, or -1 when it does not fit capacity.
int bluesky_post_text(const char* text, const char* hashtag, char* out, int capacity);

// Extended grapheme clusters (base/unicode.h), as Bluesky counts them.
int bluesky_graphemes(const char* utf8);
int bluesky_post_length_ok(const char* utf8);

// {"repo":DID,"collection":"app.bsky.feed.post","record":{"$type":
// "app.bsky.feed.post","text":TEXT,"createdAt":CREATED,"langs":[LANG],
// "facets":[...]}} with a #tag facet (UTF-8 byte offsets) for every
// hashtag in text ("#" or "＃" and the word after it, trailing ASCII
// punctuation not part of it). Answers the length, or -1.
int bluesky_record_body(const char* did, const char* text, const char* created_at, const char* lang,
                        char* out, int capacity);

// Sends a post with the session in s; on 400 ExpiredToken (or 401) refreshes
// once and tries again (s then holds the new tokens). Answers the HTTP
// status of the last createRecord, or -1.
int bluesky_create_post(SourceSettings* s, const char* text_utf8);

// Where the input box's posts go (UI thread; kept as it is while a post is
// pending).
void bluesky_set_post_account(const SourceSettings* s);
// 0 queued, 1 too long, 2 a post is pending. The post worker sends it; on
// 400 ExpiredToken (or 401) it refreshes the session once and tries again,
// keeping the new tokens for the next posts.
int bluesky_queue_post(const char16_t* text, const char16_t* hashtag);
// UI thread: when a post refreshed the session of s's account, its new
// tokens into s (so that they are saved: the old refresh token is spent).
// Answers 1 when s changed.
int bluesky_take_session(SourceSettings* s);
const char* bluesky_post_body();  // the last queued body, for tests

// 認証 for Bluesky: asks for the handle and the app password (ui's
// prompt_login; without one, prompt_pin twice), logs in at the entryway
// (or at the host given after the handle as "handle@host"), and wipes the
// password's buffer. The login runs as ui->wait_exchange says (on a worker
// while the front end waits, or on the calling thread); the password's
// copies are wiped once it has ended, and a login that was cancelled keeps
// nothing. Answers 1 when s holds a new session.
int bluesky_authorise(const AuthUi* ui, SourceSettings* s);

// Workers of 認証's logins that were left (cancelled, or the program
// ending) and still run; as authorise_exchanges_running.
int bluesky_exchanges_running();
