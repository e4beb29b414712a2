/*
 * Talks to a Mastodon instance over HTTP and carries a user through its OAuth login. Requests
 * share one pattern: mastodon_url builds the address, add_form the body where there is one,
 * http_exchange fills an answer buffer, and the JSON readers pick fields out of it.
 * mastodon_authorise runs the steps in order: register the app if no credentials are kept, make a
 * PKCE pair, open the browser, ask for the code, trade it for a token. Its two requests work on
 * copies in an Exchange, while the direct calls share answer_room and so must not overlap.
 */
#include "sources/mastodon_api.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/wipe.h"
#include "platform/crypto.h"
#include "service/authorise.h"
#include "service/exchange_worker.h"
#include "service/http_exchange.h"
#include "service/oauth.h"
#include "settings/source_settings.h"
#include "sources/entry.h"
#include "sources/json_text.h"

const char kMastodonRedirect[] = "urn:ietf:wg:oauth:2.0:oob";
const char kMastodonScopes[] = "read write:statuses";

namespace {

const char kFormType[] = "Content-Type: application/x-www-form-urlencoded\r\n";

// The one-shot answers of the UI thread (and of quillmere-cli).
char answer_room[MASTODON_ANSWER_BYTES];

// Three bytes give four characters; a remainder of one or two gives two or three, with no padding.
// For 32 bytes that is 10 * 4 + 3 = 43 characters, and out needs one more for the terminator.
void base64url(const unsigned char* bytes, int count, char* out) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  int o = 0;
  int i = 0;
  for (; i + 3 <= count; i += 3) {
    uint32_t v = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
    out[o++] = digits[(v >> 18) & 63];
    out[o++] = digits[(v >> 12) & 63];
    out[o++] = digits[(v >> 6) & 63];
    out[o++] = digits[v & 63];
  }
  if (count - i == 1) {
    uint32_t v = uint32_t(bytes[i]) << 16;
    out[o++] = digits[(v >> 18) & 63];
    out[o++] = digits[(v >> 12) & 63];
  } else if (count - i == 2) {
    uint32_t v = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8);
    out[o++] = digits[(v >> 18) & 63];
    out[o++] = digits[(v >> 12) & 63];
    out[o++] = digits[(v >> 6) & 63];
  }
  out[o] = 0;
}

// "key=" and the encoded value, after a "&" unless first.
int add_form(char* out, size_t capacity, const char* key, const char* value) {
  // Appends at the current end, so out must already hold a string, empty for the first pair. After
  // a 0 it may hold a cut pair, and the callers then give up the whole text.
  size_t n = strlen(out);
  // Percent encoding turns a byte into at most three, hence the limit of 256 bytes on a value.
  char encoded[3 * 256 + 1];
  if (strlen(value) > 256 || !percent_encode_into(encoded, sizeof encoded, value)) return 0;
  int w = snprintf(out + n, capacity - n, "%s%s=%s", n ? "&" : "", key, encoded);
  return w > 0 && static_cast<size_t>(w) < capacity - n;
}

void show_error(const AuthUi* ui, const char16_t* text) {
  if (ui->show_error) ui->show_error(text, kAuthCaption, ui->user);
}

}  // namespace

int mastodon_url(char* out, size_t capacity, const char* instance, const char* path) {
  if (capacity) out[0] = 0;
  if (!instance[0]) return 0;
  int n = snprintf(out, capacity, "https://%s%s", instance, path);
  // snprintf answers the length it wanted, so n >= capacity means the text was cut. A cut address
  // could name another resource, so out is emptied instead.
  if (n < 0 || static_cast<size_t>(n) >= capacity) {
    if (capacity) out[0] = 0;
    return 0;
  }
  return 1;
}

int mastodon_read_instance(const char* instance, MastodonInstance* info, char* answer, int capacity) {
  char url[MASTODON_URL_BYTES];
  if (!mastodon_url(url, sizeof url, instance, "/api/v2/instance")) return -1;
  int status = http_exchange(url, answer, capacity, "Accept: application/json\r\n", nullptr);
  // info is still untouched here; only a 200 fills it.
  if (status != 200) return status;
  // Defaults go in first, so that each later way out with 200 leaves info complete, even when the
  // answer has no configuration object.
  mastodon_url(info->streaming_base, sizeof info->streaming_base, instance, "");
  info->max_characters = MASTODON_DEFAULT_MAX_CHARACTERS;
  char* configuration = json_member(answer, "configuration");
  if (!configuration || *configuration != '{') return 200;
  char streaming[MASTODON_URL_BYTES];
  char* urls = json_member(configuration, "urls");
  if (urls && *urls == '{' && json_copy_string(urls, "streaming", streaming, sizeof streaming)) {
    // The WebSocket address names the host that also serves the event
    // stream: wss becomes https (ws, http).
    const char* rest = nullptr;
    const char* scheme = nullptr;
    if (!strncmp(streaming, "wss://", 6)) { scheme = "https://"; rest = streaming + 6; }
    else if (!strncmp(streaming, "https://", 8)) { scheme = "https://"; rest = streaming + 8; }
    else if (!strncmp(streaming, "ws://", 5)) { scheme = "http://"; rest = streaming + 5; }
    else if (!strncmp(streaming, "http://", 7)) { scheme = "http://"; rest = streaming + 7; }
    // An unknown scheme or an empty host keeps the default base.
    if (rest && *rest) {
      int n = snprintf(info->streaming_base, sizeof info->streaming_base, "%s%s", scheme, rest);
      if (n > 0 && static_cast<size_t>(n) < sizeof info->streaming_base) {
        // Slashes at the end are cut because paths are appended with their own leading slash.
        size_t l = strlen(info->streaming_base);
        while (l > 0 && info->streaming_base[l - 1] == '/') info->streaming_base[--l] = 0;
      } else {
        // The failed snprintf has already overwritten the default, so it is built again.
        mastodon_url(info->streaming_base, sizeof info->streaming_base, instance, "");
      }
    }
  }
  // json_copy_string left the text as it was, so this search still sees the whole configuration
  // object. Decoding in place above would have broken it.
  char* statuses = json_member(configuration, "statuses");
  int max = 0;
  if (statuses && *statuses == '{' && json_read_int(statuses, "max_characters", &max) && max > 0)
    info->max_characters = max;
  return 200;
}

namespace {

// client_id and client_secret must each have room for SOURCE_TEXT_BYTES. They come back both
// filled or both empty, since mastodon_authorise takes a missing half as not registered.
int register_app_into(const char* instance, char* client_id, char* client_secret, char* answer, int capacity) {
  client_id[0] = 0;
  client_secret[0] = 0;
  char url[MASTODON_URL_BYTES];
  if (!mastodon_url(url, sizeof url, instance, "/api/v1/apps")) return 0;
  char body[2048] = "";
  if (!add_form(body, sizeof body, "client_name", "Quillmere") ||
      !add_form(body, sizeof body, "redirect_uris", kMastodonRedirect) ||
      !add_form(body, sizeof body, "scopes", kMastodonScopes))
    return 0;
  char headers[256];
  snprintf(headers, sizeof headers, "%sAccept: application/json\r\n", kFormType);
  if (http_exchange(url, answer, capacity, headers, body) != 200) return 0;
  if (json_copy_string(answer, "client_id", client_id, SOURCE_TEXT_BYTES) &&
      json_copy_string(answer, "client_secret", client_secret, SOURCE_TEXT_BYTES) && client_id[0] &&
      client_secret[0])
    return 1;
  client_id[0] = 0;
  client_secret[0] = 0;
  return 0;
}

// Declared early because mastodon_exchange_code calls it ahead of its definition.
int exchange_code_into(const char* instance, const char* client_id, const char* client_secret, const char* code,
                       const char* verifier, char* token, char* answer, int capacity);

}  // namespace

int mastodon_register_app(const char* instance, char* client_id, char* client_secret) {
  return register_app_into(instance, client_id, client_secret, answer_room, sizeof answer_room);
}

// The hash is taken over the verifier's characters, not the random bytes behind them, because the
// server only gets to see the characters.
int pkce_challenge(const char* verifier, char* challenge) {
  unsigned char digest[32];
  challenge[0] = 0;
  if (!platform_sha256(verifier, strlen(verifier), digest)) return 0;
  base64url(digest, 32, challenge);
  return 1;
}

int make_pkce(char* verifier, char* challenge) {
  unsigned char bytes[32];
  verifier[0] = 0;
  challenge[0] = 0;
  if (!platform_random_bytes(bytes, sizeof bytes)) return 0;
  base64url(bytes, 32, verifier);
  return pkce_challenge(verifier, challenge);
}

// Carries the challenge only; the verifier stays here until the code is traded, which ties the
// code to this login. The redirect and scopes are the same constants that the registration sent.
int mastodon_authorize_url(char* out, size_t capacity, const char* instance, const char* client_id,
                           const char* challenge) {
  char query[2048] = "";
  if (!add_form(query, sizeof query, "response_type", "code") ||
      !add_form(query, sizeof query, "client_id", client_id) ||
      !add_form(query, sizeof query, "redirect_uri", kMastodonRedirect) ||
      !add_form(query, sizeof query, "scope", kMastodonScopes) ||
      !add_form(query, sizeof query, "code_challenge", challenge) ||
      !add_form(query, sizeof query, "code_challenge_method", "S256"))
    return 0;
  // The longest query is 2047 bytes and the prefix 17, so with the terminator 2065 bytes are
  // needed and nothing is cut.
  char path[2100];
  snprintf(path, sizeof path, "/oauth/authorize?%s", query);
  return mastodon_url(out, capacity, instance, path);
}

int mastodon_exchange_code(const char* instance, const char* client_id, const char* client_secret,
                           const char* code, const char* verifier, char* token) {
  return exchange_code_into(instance, client_id, client_secret, code, verifier, token, answer_room,
                            sizeof answer_room);
}

namespace {

// Answers -1 when the request could not be built or a 200 brought no usable token, else the HTTP
// status. Callers can therefore take 200 as proof that token is filled.
int exchange_code_into(const char* instance, const char* client_id, const char* client_secret, const char* code,
                       const char* verifier, char* token, char* answer, int capacity) {
  token[0] = 0;
  char url[MASTODON_URL_BYTES];
  if (!mastodon_url(url, sizeof url, instance, "/oauth/token")) return -1;
  char body[4096] = "";
  // OAuth wants the redirect address of the authorise request repeated here, and the server hashes
  // code_verifier to compare it with the earlier challenge.
  if (!add_form(body, sizeof body, "grant_type", "authorization_code") ||
      !add_form(body, sizeof body, "code", code) || !add_form(body, sizeof body, "client_id", client_id) ||
      !add_form(body, sizeof body, "client_secret", client_secret) ||
      !add_form(body, sizeof body, "redirect_uri", kMastodonRedirect) ||
      !add_form(body, sizeof body, "code_verifier", verifier) ||
      !add_form(body, sizeof body, "scope", kMastodonScopes))
    return -1;
  char headers[256];
  snprintf(headers, sizeof headers, "%sAccept: application/json\r\n", kFormType);
  int status = http_exchange(url, answer, capacity, headers, body);
  if (status != 200) return status;
  // A token longer than the settings keep would be stored cut and useless.
  if (json_copy_string(answer, "access_token", token, SOURCE_TEXT_BYTES) && token[0]) return 200;
  token[0] = 0;
  return -1;
}

// One exchange of 認証, run on a worker while the front end waits when it
// can (AuthUi.wait_exchange); its own answer room, so that a worker left
// behind shares nothing.
struct Exchange : ExchangeCore {
  int token_step;            // 0: register the app, 1: trade the code
  // Inputs are copies, so the worker does not read the settings, which may change or go away while
  // it runs.
  char instance[SOURCE_TEXT_BYTES];
  char client_id[SOURCE_TEXT_BYTES];
  char client_secret[SOURCE_TEXT_BYTES];
  char code[MASTODON_CODE_BYTES];
  char verifier[PKCE_VERIFIER_BYTES];
  char token[SOURCE_TEXT_BYTES];
  // Depends on token_step: 1 or 0 for a registration, the HTTP status or -1 for a trade.
  int result;
  char answer[MASTODON_ANSWER_BYTES];
};

std::atomic<int> left_exchanges{0};

// Handed to exchange_new as the release function. The client secret and token are wiped before the
// memory goes back to the heap.
void release_exchange(ExchangeCore* core) {
  Exchange* x = static_cast<Exchange*>(core);
  wipe_secret(x->client_secret, sizeof x->client_secret);
  wipe_secret(x->token, sizeof x->token);
  delete x;
}

void run_exchange(ExchangeCore* core) {
  Exchange* x = static_cast<Exchange*>(core);
  if (x->token_step)
    x->result = exchange_code_into(x->instance, x->client_id, x->client_secret, x->code, x->verifier, x->token,
                                   x->answer, sizeof x->answer);
  else
    x->result = register_app_into(x->instance, x->client_id, x->client_secret, x->answer, sizeof x->answer);
}

// Answers null when no exchange could be made. code and verifier start empty, and for a trade the
// caller must fill them before exchange_perform.
Exchange* new_exchange(const SourceSettings* s, int token_step) {
  Exchange* x = exchange_new<Exchange>(run_exchange, release_exchange, &left_exchanges);
  if (!x) return nullptr;
  x->token_step = token_step;
  snprintf(x->instance, sizeof x->instance, "%s", s->instance);
  snprintf(x->client_id, sizeof x->client_id, "%s", s->mastodon_client_id);
  snprintf(x->client_secret, sizeof x->client_secret, "%s", s->mastodon_client_secret);
  x->code[0] = 0;
  x->verifier[0] = 0;
  x->token[0] = 0;
  x->result = 0;
  return x;
}

}  // namespace

int mastodon_exchanges_running() { return left_exchanges.load(std::memory_order_acquire); }

// The settings change in steps: fresh app credentials are kept even if the login is then
// cancelled, so the next try skips the registration. The token is replaced only after a 200, so a
// failed try leaves the old one in place.
int mastodon_authorise(const AuthUi* ui, SourceSettings* s) {
  if (!s->mastodon_client_id[0] || !s->mastodon_client_secret[0]) {
    Exchange* x = new_exchange(s, 0);
    if (!x) {
      show_error(ui, kMastodonAppFailed);
      return 0;
    }
    if (!exchange_perform(ui, x)) return 0;  // cancelled: as after a cancel
    // Everything needed from x is copied out before exchange_drop_owner, after which x is not
    // touched.
    int registered = x->result;
    if (registered) {
      memcpy(s->mastodon_client_id, x->client_id, sizeof x->client_id);
      memcpy(s->mastodon_client_secret, x->client_secret, sizeof x->client_secret);
    }
    exchange_drop_owner(x);
    if (!registered) {
      show_error(ui, kMastodonAppFailed);
      return 0;
    }
  }
  char verifier[PKCE_VERIFIER_BYTES];
  char challenge[PKCE_CHALLENGE_BYTES];
  char url[4096];
  if (!make_pkce(verifier, challenge) ||
      !mastodon_authorize_url(url, sizeof url, s->instance, s->mastodon_client_id, challenge)) {
    show_error(ui, kMastodonTokenFailed);
    return 0;
  }
  if (ui->open_browser) ui->open_browser(url, ui->user);
  if (ui->hide_windows) ui->hide_windows(ui->user);
  char code[MASTODON_CODE_BYTES] = {0};
  // Without a prompt callback this counts as a cancel. The windows are shown again before ok is
  // tested, so they come back either way.
  int ok = ui->prompt_pin ? ui->prompt_pin(code, sizeof code, ui->user) : 0;
  if (ui->show_windows) ui->show_windows(ui->user);
  if (!ok) return 0;
  // Blanks around a pasted code are not part of it.
  char* c = code;
  while (*c == ' ' || *c == '\t') c++;
  size_t n = strlen(c);
  while (n > 0 && (c[n - 1] == ' ' || c[n - 1] == '\t' || c[n - 1] == '\r' || c[n - 1] == '\n')) c[--n] = 0;
  char token[SOURCE_TEXT_BYTES];
  // Made only now because it copies the client id and secret from s, which the registration above
  // may just have filled.
  Exchange* x = new_exchange(s, 1);
  if (!x) {
    show_error(ui, kMastodonTokenFailed);
    return 0;
  }
  snprintf(x->code, sizeof x->code, "%s", c);
  memcpy(x->verifier, verifier, sizeof verifier);
  if (!exchange_perform(ui, x)) return 0;  // cancelled: as after a cancel
  int status = x->result;
  memcpy(token, x->token, sizeof token);
  exchange_drop_owner(x);
  if (status == 401) {
    // The instance no longer knows the app: register again at the next try.
    s->mastodon_client_id[0] = 0;
    s->mastodon_client_secret[0] = 0;
  }
  if (status != 200) {
    show_error(ui, kMastodonTokenFailed);
    return 0;
  }
  memcpy(s->mastodon_token, token, sizeof token);
  // Wipes the copy on the stack once the settings hold the token.
  wipe_secret(token, sizeof token);
  return 1;
}

// A link counts only at the start of the text or after a space or newline; inside a word its code
// points are counted singly. "see ", a link of whatever length and " ok" give 4 + 23 + 3 = 30.
int mastodon_status_length(const char* utf8) {
  int n = 0;
  const char* p = utf8;
  while (*p) {
    if ((p == utf8 || p[-1] == ' ' || p[-1] == '\n') &&
        (!strncmp(p, "http://", 7) || !strncmp(p, "https://", 8))) {
      while (*p && *p != ' ' && *p != '\n') p++;
      n += MASTODON_URL_CHARACTERS;
      continue;
    }
    decode_utf8(&p);
    n++;
  }
  return n;
}
