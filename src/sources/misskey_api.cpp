/*
 * Authorises a Misskey account and prepares posts for it. For a post, misskey_set_post_account
 * keeps the account, and misskey_queue_post then joins, measures and escapes the text into the
 * file's url, headers and body and queues them. For an authorisation, misskey_authorise makes a
 * session id, has the user confirm it in the browser and runs run_check on a CheckExchange, whose
 * token it copies into the settings. Both sides share max_length, which the authorisation may
 * update and the next post obeys.
 */
#include "sources/misskey_api.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/wipe.h"
#include "platform/crypto.h"
#include "platform/text_convert.h"
#include "service/authorise.h"
#include "service/exchange_worker.h"
#include "service/http_exchange.h"
#include "service/post.h"
#include "settings/source_settings.h"
#include "sources/bluesky_api.h"
#include "sources/entry.h"
#include "sources/json_text.h"

namespace {

std::atomic<int> max_length{MISSKEY_DEFAULT_MAX_LENGTH};
// UI thread only; unchanged while a post is pending.
char account_instance[SOURCE_TEXT_BYTES];
char account_token[SOURCE_TEXT_BYTES];
char url[MISSKEY_URL_BYTES];
char headers[SOURCE_TEXT_BYTES + 128];
char body[MISSKEY_BODY_BYTES];
// Shared by misskey_miauth_check and misskey_read_limit, so those two must not overlap; run_check
// uses the room in its own record.
char answer[8192];

// Answers 0 for a missing instance and for a URL that did not fit, in which case out holds a cut
// one.
int api_url(char* out, int capacity, const char* instance, const char* path) {
  if (!instance || !instance[0]) return 0;
  int n = snprintf(out, static_cast<size_t>(capacity), "https://%s%s", instance, path);
  return n > 0 && n < capacity;
}

// An emoji of four UTF-8 bytes counts as one. The loop relies on decode_utf8 moving s forward.
int code_points(const char* s) {
  int n = 0;
  while (*s) {
    decode_utf8(&s);
    n++;
  }
  return n;
}

}  // namespace

int misskey_miauth_url(char* out, int capacity, const char* instance, const char* session) {
  char path[256];
  snprintf(path, sizeof path, "/miauth/%s?name=Quillmere&permission=write:notes", session);
  return api_url(out, capacity, instance, path);
}

namespace {

// -1 stands for a URL that could not be built, and for a 200 whose token is absent, empty or too
// long. Other statuses pass through unchanged. The raw answer, token included, stays in room.
int check_into(const char* instance, const char* session, char* token, int token_capacity, char* room,
               int room_capacity) {
  char u[MISSKEY_URL_BYTES], path[256];
  snprintf(path, sizeof path, "/api/miauth/%s/check", session);
  if (!api_url(u, sizeof u, instance, path)) return -1;
  int status = http_exchange(u, room, room_capacity, "Content-Type: application/json\r\n", "{}");
  if (status != 200) return status;
  return json_copy_string(room, "token", token, token_capacity) && token[0] ? 200 : -1;
}

// The instance's maxNoteTextLength into *limit (left as it is when the
// answer has none). Answers the HTTP status.
int read_limit_into(const char* instance, int* limit, char* room, int room_capacity) {
  char u[MISSKEY_URL_BYTES];
  if (!api_url(u, sizeof u, instance, "/api/meta")) return -1;
  int status = http_exchange(u, room, room_capacity, "Content-Type: application/json\r\n", "{\"detail\":false}");
  int n = 0;
  if (status == 200 && json_read_int(room, "maxNoteTextLength", &n) && n > 0) *limit = n;
  return status;
}

}  // namespace

int misskey_miauth_check(const char* instance, const char* session, char* token, int token_capacity) {
  return check_into(instance, session, token, token_capacity, answer, sizeof answer);
}

int misskey_read_limit(const char* instance) {
  // 0 marks "not read", so a failed request leaves the earlier limit in force.
  int n = 0;
  int status = read_limit_into(instance, &n, answer, sizeof answer);
  if (n > 0) max_length.store(n, std::memory_order_relaxed);
  return status;
}

int misskey_max_length() { return max_length.load(std::memory_order_relaxed); }

int misskey_note_body(const char* text, char* out, int capacity) {
  int n = snprintf(out, static_cast<size_t>(capacity), "{\"text\":\"");
  // Read as unsigned so that UTF-8 bytes from 0x80 up are copied as they are; as negative chars
  // they would pass the test for control characters.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
    char esc[8];
    int len;
    if (*p == '"' || *p == '\\') len = snprintf(esc, sizeof esc, "\\%c", *p);
    else if (*p == '\n') len = snprintf(esc, sizeof esc, "\\n");
    else if (*p < 0x20) len = snprintf(esc, sizeof esc, "\\u%04x", *p);
    else {
      esc[0] = static_cast<char>(*p);
      esc[1] = 0;
      len = 1;
    }
    if (n + len + 1 >= capacity) return -1;
    memcpy(out + n, esc, static_cast<size_t>(len));
    n += len;
  }
  int k = snprintf(out + n, static_cast<size_t>(capacity - n), "\",\"visibility\":\"public\"}");
  if (k <= 0 || n + k >= capacity) return -1;
  return n + k;
}

void misskey_set_post_account(const char* instance, const char* token) {
  snprintf(account_instance, sizeof account_instance, "%s", instance ? instance : "");
  snprintf(account_token, sizeof account_token, "%s", token ? token : "");
}

int misskey_queue_post(const char16_t* text, const char16_t* hashtag) {
  // Must come before url, headers and body are written, as a pending post needs them unchanged.
  if (post_is_pending()) return 2;
  char message[MISSKEY_TEXT_BYTES];
  char tag[512];
  char joined[MISSKEY_TEXT_BYTES];
  platform_utf16_to_utf8(text, message, sizeof message);
  tag[0] = 0;
  if (hashtag) platform_utf16_to_utf8(hashtag, tag, sizeof tag);
  if (bluesky_post_text(message, tag, joined, sizeof joined) < 0) return 1;
  int limit = misskey_max_length();
  // 3000 code points of four bytes, plus the terminator, fill MISSKEY_TEXT_BYTES. An instance
  // allowing 5000 is held to 3000; one allowing 500 keeps 500.
  if (limit > 3000) limit = 3000;  // what the post buffers hold
  if (code_points(joined) > limit) return 1;
  if (misskey_note_body(joined, body, sizeof body) < 0) return 1;
  api_url(url, sizeof url, account_instance, "/api/notes/create");
  snprintf(headers, sizeof headers, "Content-Type: application/json\r\nAuthorization: Bearer %s\r\n", account_token);
  return queue_post_request(url, headers, body);
}

const char* misskey_post_url() { return url; }
const char* misskey_post_headers() { return headers; }
const char* misskey_post_body() { return body; }

namespace {

// The check of 認証 (and the instance's length rule after it), run on a
// worker while the front end waits when it can (AuthUi.wait_exchange).
// Its own rooms: a worker left behind (cancelled, or the program ending)
// shares nothing, and the token it may receive goes with its record.
struct CheckExchange : ExchangeCore {
  char instance[SOURCE_TEXT_BYTES];
  char session[40];
  char token[SOURCE_TEXT_BYTES];
  int status;
  int limit;  // 0: not read
  char answer[8192];
};

std::atomic<int> left_checks{0};

// Wiped before the delete, since freed memory would keep the token's bytes.
void release_check(ExchangeCore* core) {
  CheckExchange* x = static_cast<CheckExchange*>(core);
  wipe_secret(x->token, sizeof x->token);
  wipe_secret(x->answer, sizeof x->answer);
  delete x;
}

void run_check(ExchangeCore* core) {
  CheckExchange* x = static_cast<CheckExchange*>(core);
  x->status = check_into(x->instance, x->session, x->token, sizeof x->token, x->answer, sizeof x->answer);
  wipe_secret(x->answer, sizeof x->answer);  // it held the token
  // The status of this second request is dropped: without a limit the new token still counts, and
  // limit stays 0.
  if (x->status == 200) read_limit_into(x->instance, &x->limit, x->answer, sizeof x->answer);
}

}  // namespace

int misskey_exchanges_running() { return left_checks.load(std::memory_order_acquire); }

int misskey_authorise(const AuthUi* ui, SourceSettings* s) {
  // The session id: a version 4 UUID from random bytes.
  unsigned char r[16];
  if (!platform_random_bytes(r, sizeof r)) return 0;
  // Version and variant bits: 0xAB in r[6] becomes 0x4B, and 0xFF in r[8] becomes 0xBF. The
  // remaining bits stay random.
  r[6] = static_cast<unsigned char>((r[6] & 0x0F) | 0x40);
  r[8] = static_cast<unsigned char>((r[8] & 0x3F) | 0x80);
  // 32 hex digits, 4 hyphens and the terminator take 37 bytes.
  char session[40];
  snprintf(session, sizeof session, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", r[0],
           r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], r[9], r[10], r[11], r[12], r[13], r[14], r[15]);
  char page[MISSKEY_URL_BYTES];
  if (!misskey_miauth_url(page, sizeof page, s->instance, session)) return 0;
  if (ui->confirm_page) {
    // The browser shows the page; the user presses OK once it says done.
    if (!ui->confirm_page(page, ui->user)) return 0;
  } else {
    if (ui->open_browser) ui->open_browser(page, ui->user);
    // The prompt stands for "press OK when the page says done"; what is
    // typed there is not used.
    char ignored[64];
    // A front end without prompt_pin counts as a cancel, as nobody could confirm the page.
    if (!ui->prompt_pin || !ui->prompt_pin(ignored, sizeof ignored, ui->user)) return 0;
  }
  CheckExchange* x = exchange_new<CheckExchange>(run_check, release_check, &left_checks);
  if (!x) {
    if (ui->show_error) ui->show_error(kAccessTokenFailed, kAuthCaption, ui->user);
    return 0;
  }
  snprintf(x->instance, sizeof x->instance, "%s", s->instance);
  memcpy(x->session, session, sizeof session);
  x->token[0] = 0;
  // Starts as a failure, so that 200 can come from run_check alone.
  x->status = -1;
  x->limit = 0;
  // After a 0 this side neither reads x nor drops it.
  if (!exchange_perform(ui, x)) return 0;  // cancelled: nothing is kept
  int status = x->status;
  if (status == 200) {
    // Token, limit and status are copied out before exchange_drop_owner, after which x may be
    // gone.
    memcpy(s->misskey_token, x->token, sizeof x->token);
    if (x->limit > 0) max_length.store(x->limit, std::memory_order_relaxed);
  }
  exchange_drop_owner(x);
  if (status != 200) {
    if (ui->show_error) ui->show_error(kAccessTokenFailed, kAuthCaption, ui->user);
    return 0;
  }
  return 1;
}
