/*
 * Logs in to a Bluesky server, keeps the session's tokens fresh, and builds and sends posts as
 * JSON records through http_exchange. Three sets of buffers keep the threads apart: post_* for the
 * queued post, exchange_* for direct calls on the caller's thread, and a LoginExchange record for
 * each login made by bluesky_authorise. For queued posts, bluesky_set_post_account comes first,
 * then bluesky_queue_post; the worker may renew the tokens in its copy of the account, and
 * bluesky_take_session brings them back to the settings. Sending functions answer the HTTP status,
 * or -1 when no request could be built.
 */
#include "sources/bluesky_api.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/unicode.h"
#include "base/wipe.h"
#include "platform/clock.h"
#include "platform/text_convert.h"
#include "service/authorise.h"
#include "service/exchange_worker.h"
#include "service/http_exchange.h"
#include "service/post.h"
#include "settings/source_settings.h"
#include "sources/entry.h"
#include "sources/json_text.h"

const char kBlueskyEntryway[] = "bsky.social";

namespace {

// The input box's posts: the UI thread's while no post is pending, the post
// worker's while one is (it may refresh the session's tokens then).
SourceSettings post_account;
// post_text and post_body are written by bluesky_queue_post after it has checked that no post is
// pending, because the worker reads post_body while it sends. post_answer is the worker's own.
char post_body[BLUESKY_BODY_BYTES];
char post_text[BLUESKY_TEXT_BYTES];
char post_answer[BLUESKY_ANSWER_BYTES];
// 1 once the worker has refreshed post_account's session, until the UI
// thread takes the new tokens (bluesky_take_session).
std::atomic<int> session_renewed{0};

// Answers 0 for an empty host and for a URL that would be cut, so that a truncated address is
// never requested.
int xrpc_url(char* out, size_t capacity, const char* host, const char* method) {
  if (!host || !host[0]) return 0;
  int n = snprintf(out, capacity, "https://%s/xrpc/%s", host, method);
  return n > 0 && static_cast<size_t>(n) < capacity;
}

// Appends s as a JSON string (quotes included) at out + *n.
int put_json_string(char* out, int capacity, int* n, const char* s) {
  // Works on a copy of the length, so *n moves only when the whole string has fitted; after a
  // failure the bytes past *n may have been changed.
  int k = *n;
  if (k + 2 > capacity) return 0;
  out[k++] = '"';
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; p++) {
    char esc[8];
    const char* piece = esc;
    int len;
    if (*p == '"' || *p == '\\') {
      esc[0] = '\\';
      esc[1] = static_cast<char>(*p);
      len = 2;
    } else if (*p == '\n') {
      piece = "\\n";
      len = 2;
    } else if (*p < 0x20) {
      len = snprintf(esc, sizeof esc, "\\u%04x", *p);
    } else {
      esc[0] = static_cast<char>(*p);
      len = 1;
    }
    // Leaves room after this piece for the closing quote and the terminating zero.
    if (k + len + 1 >= capacity) return 0;
    memcpy(out + k, piece, static_cast<size_t>(len));
    k += len;
  }
  out[k++] = '"';
  out[k] = 0;
  *n = k;
  return 1;
}

// All or nothing: when s and its zero do not fit, neither out nor *n changes. The zero is copied
// each time but not counted, so the next piece overwrites it.
int put_text(char* out, int capacity, int* n, const char* s) {
  int len = static_cast<int>(strlen(s));
  if (*n + len + 1 > capacity) return 0;
  memcpy(out + *n, s, static_cast<size_t>(len) + 1);
  *n += len;
  return 1;
}

// Besides the ASCII space and the control characters, the ideographic space U+3000 and the
// no-break space U+00A0 end a word.
bool is_space_cp(unsigned cp) { return cp == ' ' || cp == 0x3000 || (cp < 0x20) || cp == 0xA0; }

// strchr also finds the terminating zero of its list, hence the last test on c.
bool trailing_punct(unsigned char c) { return c < 0x80 && strchr(".,;:!?\"'()[]{}<>", c) && c; }

// Reads the member "key" of an answer into out.
int answer_string(char* answer, const char* key, char* out, int capacity) {
  return json_copy_string(answer, key, out, capacity);
}

// The didDoc's #atproto_pds serviceEndpoint's host, if any.
void pds_of(char* answer, char* out, int capacity) {
  // A plain text search, which relies on the endpoint coming after the service's id in the answer.
  // Each early return leaves out as it was, so the host the caller put there remains.
  const char* at = strstr(answer, "\"#atproto_pds\"");
  if (!at) return;
  const char* ep = strstr(at, "\"serviceEndpoint\"");
  if (!ep) return;
  // 17 is the length of the key with its quotes; the next quote after it opens the value.
  ep = strchr(ep + 17, '"');
  if (!ep) return;
  ep++;
  if (!strncmp(ep, "https://", 8)) ep += 8;
  int n = 0;
  while (ep[n] && ep[n] != '"' && ep[n] != '/' && n < capacity - 1) n++;
  if (n == 0 || ep[n] == 0) return;
  memcpy(out, ep, static_cast<size_t>(n));
  out[n] = 0;
}

int take_session(char* answer, SourceSettings* s, int with_identity) {
  // Everything is read into locals first, so an answer that lacks a required member leaves the
  // settings untouched. A refresh passes with_identity 0 and keeps the stored did and handle.
  char access[sizeof s->bluesky_access], refresh[sizeof s->bluesky_refresh];
  if (!answer_string(answer, "accessJwt", access, sizeof access) ||
      !answer_string(answer, "refreshJwt", refresh, sizeof refresh))
    return 0;
  if (with_identity) {
    char did[SOURCE_TEXT_BYTES], handle[SOURCE_TEXT_BYTES];
    if (!answer_string(answer, "did", did, sizeof did)) return 0;
    // A missing handle is tolerated and stored empty, whereas the did is required because each
    // record names it as its repo.
    if (!answer_string(answer, "handle", handle, sizeof handle)) handle[0] = 0;
    memcpy(s->bluesky_did, did, sizeof did);
    memcpy(s->bluesky_handle, handle, sizeof handle);
  }
  memcpy(s->bluesky_access, access, sizeof access);
  memcpy(s->bluesky_refresh, refresh, sizeof refresh);
  memset(access, 0, sizeof access);
  memset(refresh, 0, sizeof refresh);
  return 1;
}

void iso_time(char* out, size_t capacity) {
  // 100 ns since 1601 to a civil date (days from civil, inverted).
  uint64_t ft = platform_utc_filetime();
  // Ticks of 100 ns become milliseconds, and the 11644473600000 ms between 1601 and 1970 are taken
  // off.
  uint64_t ms_total = ft / 10000 - 11644473600000ULL;
  int64_t secs = static_cast<int64_t>(ms_total / 1000);
  int ms = static_cast<int>(ms_total % 1000);
  int64_t days = secs / 86400;
  int sod = static_cast<int>(secs % 86400);
  // 719468 moves day 0 from 1970-01-01 to 0000-03-01. Years then start in March, the leap day
  // comes last, and each era of 146097 days is exactly 400 years. Day 0 gives era 4, yoe 369, doy
  // 306 and mp 10, which is day 1 of month 1.
  int64_t z = days + 719468;
  int64_t era = z / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close the March-based year, so they belong to the next civil one: 1969
  // becomes 1970 in the example above.
  if (m <= 2) y++;
  snprintf(out, capacity, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", static_cast<int>(y), m, d, sod / 3600,
           (sod / 60) % 60, sod % 60, ms);
}

int send_record(SourceSettings* s, const char* body, char* answer) {
  char url[512];
  char headers[1200];
  // The record goes to the account's own server as stored at login; with no server stored there is
  // no request and the answer is -1.
  if (!xrpc_url(url, sizeof url, s->bluesky_pds, "com.atproto.repo.createRecord")) return -1;
  snprintf(headers, sizeof headers, "Content-Type: application/json\r\nAuthorization: Bearer %s\r\n",
           s->bluesky_access);
  return http_exchange(url, answer, BLUESKY_ANSWER_BYTES, headers, body);
}

char exchange_answer[BLUESKY_ANSWER_BYTES];  // one exchange at a time (the caller's thread)
char exchange_body[BLUESKY_BODY_BYTES];

}  // namespace

namespace {

// createSession with the caller's body and answer rooms; the body (which
// holds the password) is wiped as soon as the request has ended.
int login_into(const char* host, const char* identifier, const char* password, SourceSettings* s, char* body,
               int body_capacity, char* answer, int answer_capacity) {
  char url[512];
  if (!xrpc_url(url, sizeof url, host, "com.atproto.server.createSession")) return -1;
  int n = 0;
  if (!put_text(body, body_capacity, &n, "{\"identifier\":") || !put_json_string(body, body_capacity, &n, identifier) ||
      !put_text(body, body_capacity, &n, ",\"password\":") || !put_json_string(body, body_capacity, &n, password) ||
      !put_text(body, body_capacity, &n, "}")) {
    // A body that did not fit may already hold part of the password.
    wipe_secret(body, static_cast<size_t>(body_capacity));
    return -1;
  }
  int status = http_exchange(url, answer, answer_capacity, "Content-Type: application/json\r\n", body);
  wipe_secret(body, static_cast<size_t>(body_capacity));  // the password goes
  if (status != 200) return status;
  // A 200 without usable tokens counts as a failure, and s is still unchanged then.
  if (!take_session(answer, s, 1)) return -1;
  // The login host is the default; pds_of replaces it when the answer names the account's own
  // server, to which later posts and refreshes go.
  snprintf(s->bluesky_pds, sizeof s->bluesky_pds, "%s", host);
  pds_of(answer, s->bluesky_pds, sizeof s->bluesky_pds);
  return 200;
}

}  // namespace

int bluesky_login(const char* host, const char* identifier, const char* password, SourceSettings* s) {
  return login_into(host, identifier, password, s, exchange_body, sizeof exchange_body, exchange_answer,
                    sizeof exchange_answer);
}

namespace {

int refresh_into(SourceSettings* s, char* answer, int capacity) {
  char url[512];
  char headers[1200];
  if (!s->bluesky_refresh[0] || !xrpc_url(url, sizeof url, s->bluesky_pds, "com.atproto.server.refreshSession"))
    return -1;
  // This request is authorised with the refresh token, not the access token. On success both
  // tokens are replaced, so the new pair has to be kept for the next refresh.
  snprintf(headers, sizeof headers, "Authorization: Bearer %s\r\n", s->bluesky_refresh);
  int status = http_exchange(url, answer, capacity, headers, "");
  if (status != 200) return status;
  return take_session(answer, s, 0) ? 200 : -1;
}

// An expired access token: 400 with the error ExpiredToken, or 401.
int session_expired(int status, const char* answer) {
  return status == 401 || (status == 400 && strstr(answer, "\"ExpiredToken\""));
}

// The post worker: the queued record, refreshing the session once when
// its access token has expired, then trying once more with the new one.
int send_pending_post() {
  int status = send_record(&post_account, post_body, post_answer);
  if (!session_expired(status, post_answer)) return status;
  // When the refresh fails, the status of the first attempt is reported, not that of the refresh.
  if (refresh_into(&post_account, post_answer, sizeof post_answer) != 200) return status;
  // The release store comes after the new tokens are in post_account and pairs with the acquire
  // load in bluesky_take_session. It is set before the second attempt, so the tokens are handed
  // back even if that attempt fails.
  session_renewed.store(1, std::memory_order_release);
  return send_record(&post_account, post_body, post_answer);
}

}  // namespace

int bluesky_refresh(SourceSettings* s) { return refresh_into(s, exchange_answer, sizeof exchange_answer); }

// Joins text and hashtag with a space and adds "#" when the tag has no mark: "hi" and "live" give
// "hi #live". The three bytes compared below are the full-width mark U+FF03, which is kept as
// typed. Answers the length in bytes, or -1 when it does not fit.
int bluesky_post_text(const char* text, const char* hashtag, char* out, int capacity) {
  int n = 0;
  if (!put_text(out, capacity, &n, text)) return -1;
  if (hashtag && hashtag[0]) {
    if (!put_text(out, capacity, &n, " ")) return -1;
    if (hashtag[0] != '#' && strncmp(hashtag, "\xEF\xBC\x83", 3) && !put_text(out, capacity, &n, "#")) return -1;
    if (!put_text(out, capacity, &n, hashtag)) return -1;
  }
  return n;
}

int bluesky_graphemes(const char* utf8) { return unicode_graphemes_utf8(utf8, static_cast<int>(strlen(utf8))); }

// Both limits must hold: one grapheme may take many bytes, so a text short in graphemes can still
// be too long in bytes.
int bluesky_post_length_ok(const char* utf8) {
  return strlen(utf8) <= BLUESKY_MAX_BYTES && bluesky_graphemes(utf8) <= BLUESKY_MAX_GRAPHEMES;
}

// Builds the createRecord body and answers its length, or -1 as soon as a piece does not fit; out
// then holds an unfinished record that must not be sent.
int bluesky_record_body(const char* did, const char* text, const char* created_at, const char* lang, char* out,
                        int capacity) {
  int n = 0;
  if (!put_text(out, capacity, &n, "{\"repo\":") || !put_json_string(out, capacity, &n, did) ||
      !put_text(out, capacity, &n, ",\"collection\":\"app.bsky.feed.post\",\"record\":{\"$type\":\"app.bsky.feed.post\",\"text\":") ||
      !put_json_string(out, capacity, &n, text) || !put_text(out, capacity, &n, ",\"createdAt\":") ||
      !put_json_string(out, capacity, &n, created_at) || !put_text(out, capacity, &n, ",\"langs\":[") ||
      !put_json_string(out, capacity, &n, lang) || !put_text(out, capacity, &n, "]"))
    return -1;
  // The hashtags' facets: a mark at the start of a word, and the word
  // after it up to a space, less trailing ASCII punctuation.
  int facets = 0;
  // Facet positions are byte offsets into the UTF-8 text, mark included, end exclusive. "hi
  // #live!" gives byteStart 3, byteEnd 8 and the tag "live"; the "!" is trimmed.
  const char* p = text;
  int at_word_start = 1;
  while (*p) {
    const char* start = p;
    unsigned cp = decode_utf8(&p);
    // The mark counts only at the start of a word, so the one in "a#b" stays plain text.
    if (at_word_start && (cp == '#' || cp == 0xFF03)) {
      const char* tag = p;
      const char* end = p;
      const char* q = p;
      while (*q) {
        const char* here = q;
        unsigned c = decode_utf8(&q);
        if (is_space_cp(c)) {
          q = here;
          break;
        }
        end = q;
      }
      while (end > tag && trailing_punct(static_cast<unsigned char>(end[-1]))) end--;
      // A mark with nothing after it, or with nothing but trimmed punctuation, makes no facet.
      if (end > tag) {
        char name[700];
        int len = static_cast<int>(end - tag);
        // A tag of 700 bytes or more stays in the text without a facet; the record is still built.
        if (len < static_cast<int>(sizeof name)) {
          memcpy(name, tag, static_cast<size_t>(len));
          name[len] = 0;
          char index[96];
          snprintf(index, sizeof index, "{\"index\":{\"byteStart\":%d,\"byteEnd\":%d},\"features\":[",
                   static_cast<int>(start - text), static_cast<int>(end - text));
          // The first facet opens the array and later ones add a comma. Without a facet the member
          // is left out, which is why the closing bracket further down depends on the count.
          if (!put_text(out, capacity, &n, facets ? "," : ",\"facets\":[") || !put_text(out, capacity, &n, index) ||
              !put_text(out, capacity, &n, "{\"$type\":\"app.bsky.richtext.facet#tag\",\"tag\":") ||
              !put_json_string(out, capacity, &n, name) || !put_text(out, capacity, &n, "}]}"))
            return -1;
          facets++;
        }
      }
      // The scan goes on behind the tag, at the trimmed punctuation if there was some, and needs a
      // space before the next mark counts.
      p = end;
      at_word_start = 0;
      continue;
    }
    at_word_start = is_space_cp(cp);
  }
  if (facets && !put_text(out, capacity, &n, "]")) return -1;
  if (!put_text(out, capacity, &n, "}}")) return -1;
  return n;
}

// Sends at once on the caller's thread, using the shared exchange buffers, so two calls must not
// overlap. After an expired session it refreshes and tries once more; the new tokens are then in s
// for the caller to save.
int bluesky_create_post(SourceSettings* s, const char* text_utf8) {
  char created[40];
  iso_time(created, sizeof created);
  if (bluesky_record_body(s->bluesky_did, text_utf8, created, "ja", exchange_body, sizeof exchange_body) < 0)
    return -1;
  int status = send_record(s, exchange_body, exchange_answer);
  if (session_expired(status, exchange_answer)) {
    if (bluesky_refresh(s) != 200) return status;
    // The refresh used the answer buffer; the body is still whole.
    status = send_record(s, exchange_body, exchange_answer);
  }
  return status;
}

void bluesky_set_post_account(const SourceSettings* s) {
  if (post_is_pending()) return;  // the worker's until the post is sent
  memcpy(&post_account, s, sizeof post_account);
  // Replacing the account drops renewed tokens that were not collected, so bluesky_take_session
  // has to run first if they are to be kept.
  session_renewed.store(0, std::memory_order_relaxed);
}

int bluesky_take_session(SourceSettings* s) {
  // While a post is pending the worker may still be writing the tokens; the flag alone is not
  // enough, since it is set before the second attempt has ended.
  if (post_is_pending() || !session_renewed.load(std::memory_order_acquire)) return 0;
  // Cleared before the account check, so tokens for a different account are dropped and not
  // offered again.
  session_renewed.store(0, std::memory_order_relaxed);
  // Only for the account the posts went to (a new login replaces both).
  if (strcmp(s->bluesky_did, post_account.bluesky_did) != 0) return 0;
  memcpy(s->bluesky_access, post_account.bluesky_access, sizeof s->bluesky_access);
  memcpy(s->bluesky_refresh, post_account.bluesky_refresh, sizeof s->bluesky_refresh);
  return 1;
}

// Answers 2 while another post is pending and 1 when the text is too long or the record cannot be
// built; otherwise the answer is queue_post_send's. The pending check must stay first, because the
// buffers filled below are in the worker's use until then.
int bluesky_queue_post(const char16_t* text, const char16_t* hashtag) {
  if (post_is_pending()) return 2;
  char message[BLUESKY_TEXT_BYTES * 2];
  char tag[512];
  platform_utf16_to_utf8(text, message, sizeof message);
  tag[0] = 0;
  if (hashtag) platform_utf16_to_utf8(hashtag, tag, sizeof tag);
  if (bluesky_post_text(message, tag, post_text, sizeof post_text) < 0 || !bluesky_post_length_ok(post_text))
    return 1;
  char created[40];
  iso_time(created, sizeof created);
  // The record, with its did and creation time, is fixed here, while the access token is read from
  // post_account at sending. A retry after a refresh therefore sends the same body.
  if (bluesky_record_body(post_account.bluesky_did, post_text, created, "ja", post_body, sizeof post_body) < 0)
    return 1;
  return queue_post_send(send_pending_post);
}

const char* bluesky_post_body() { return post_body; }

namespace {

// The login of 認証, run on a worker while the front end waits when it can
// (AuthUi.wait_exchange). Its own rooms: a worker left behind (cancelled,
// or the program ending) shares nothing, and what it receives goes with
// its record. The password is wiped as soon as the request has ended.
struct LoginExchange : ExchangeCore {
  char host[SOURCE_TEXT_BYTES];
  char identifier[SOURCE_TEXT_BYTES];
  char password[BLUESKY_PASSWORD_BYTES];
  SourceSettings session;  // only the session's fields are filled
  int status;
  char body[BLUESKY_BODY_BYTES];
  char answer[BLUESKY_ANSWER_BYTES];
};

std::atomic<int> left_logins{0};

// Frees the record. The answer and the session hold tokens as well, so they are wiped along with
// the password and the body before the memory is given back.
void release_login(ExchangeCore* core) {
  LoginExchange* x = static_cast<LoginExchange*>(core);
  wipe_secret(x->password, sizeof x->password);
  wipe_secret(x->body, sizeof x->body);
  wipe_secret(x->answer, sizeof x->answer);
  wipe_secret(&x->session, sizeof x->session);
  delete x;
}

void run_login(ExchangeCore* core) {
  LoginExchange* x = static_cast<LoginExchange*>(core);
  // Writes to the record alone; bluesky_authorise copies the session into the settings after the
  // exchange has ended.
  x->status = login_into(x->host, x->identifier, x->password, &x->session, x->body, sizeof x->body, x->answer,
                         sizeof x->answer);
  wipe_secret(x->password, sizeof x->password);
}

}  // namespace

int bluesky_exchanges_running() { return left_logins.load(std::memory_order_acquire); }

int bluesky_authorise(const AuthUi* ui, SourceSettings* s) {
  char handle[SOURCE_TEXT_BYTES];
  char password[BLUESKY_PASSWORD_BYTES];
  handle[0] = 0;
  password[0] = 0;
  int answered;
  // One dialog for both values when the front end has it; otherwise the PIN prompt is run twice,
  // for the handle and then the password, and the second is skipped when the first was cancelled
  // or left empty.
  if (ui->prompt_login) {
    answered = ui->prompt_login(handle, sizeof handle, password, sizeof password, ui->user);
  } else {
    answered = ui->prompt_pin && ui->prompt_pin(handle, sizeof handle, ui->user) && handle[0] &&
               ui->prompt_pin(password, sizeof password, ui->user);
  }
  if (!answered || !handle[0] || !password[0]) {
    wipe_secret(password, sizeof password);
    return 0;
  }
  // "handle@host" logs in at that host (a PDS of one's own, or a test's).
  const char* host = kBlueskyEntryway;
  // Split at the first "@": "name@host" leaves "name" as the identifier. With nothing after the
  // "@" the host is empty, xrpc_url refuses it and the login ends in the error message.
  char* at = strchr(handle, '@');
  if (at) {
    *at = 0;
    host = at + 1;
  }
  LoginExchange* x = exchange_new<LoginExchange>(run_login, release_login, &left_logins);
  if (x) {
    snprintf(x->host, sizeof x->host, "%s", host);
    snprintf(x->identifier, sizeof x->identifier, "%s", handle);
    memcpy(x->password, password, sizeof password);
    memset(&x->session, 0, sizeof x->session);
    // Stands for failure until run_login stores the real status.
    x->status = -1;
  }
  wipe_secret(password, sizeof password);  // the record's copy is the one sent
  if (!x) {
    if (ui->show_error) ui->show_error(kAccessTokenFailed, kAuthCaption, ui->user);
    return 0;
  }
  if (!exchange_perform(ui, x)) return 0;  // cancelled: nothing is kept
  // Copied out because the record may be gone once exchange_drop_owner has run below.
  int status = x->status;
  if (status == 200) {
    // Copied field by field, since the record's session has nothing else filled in and the other
    // settings in s must survive. A failed login leaves s unchanged.
    memcpy(s->bluesky_did, x->session.bluesky_did, sizeof s->bluesky_did);
    memcpy(s->bluesky_handle, x->session.bluesky_handle, sizeof s->bluesky_handle);
    memcpy(s->bluesky_pds, x->session.bluesky_pds, sizeof s->bluesky_pds);
    memcpy(s->bluesky_access, x->session.bluesky_access, sizeof s->bluesky_access);
    memcpy(s->bluesky_refresh, x->session.bluesky_refresh, sizeof s->bluesky_refresh);
  }
  exchange_drop_owner(x);
  if (status != 200) {
    if (ui->show_error) ui->show_error(kAccessTokenFailed, kAuthCaption, ui->user);
    return 0;
  }
  return 1;
}
