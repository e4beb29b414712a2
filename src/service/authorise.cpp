#include "service/authorise.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/browser.h"
#include "platform/secret_store.h"
#include "service/deployment.h"
#include "service/exchange_worker.h"
#include "service/http_exchange.h"
#include "service/oauth.h"
#include "settings/config.h"


namespace {

int endpoint(char* out, size_t capacity, const char* path) {
  int n = snprintf(out, capacity, "https://%s%s", deployment.api_host, path);
  if (n < 0 || static_cast<size_t>(n) >= capacity) {
    if (capacity) out[0] = 0;
    return 0;
  }
  return 1;
}

void show_error(const AuthUi* ui, const char16_t* text) {
  if (ui->show_error) ui->show_error(text, kAuthCaption, ui->user);
}

std::atomic<int> left_workers{0};

// One exchange of the flow, handed to a worker: its inputs and outputs live
// here, never in Config, so that a worker left behind writes nothing that
// the program still uses. Two owners: the flow and the worker.
struct AuthExchange : ExchangeCore {
  int access;  // 0: the request token, 1: the access token
  char request_token[REQUEST_TOKEN_BYTES];
  char request_secret[REQUEST_TOKEN_BYTES];
  char verifier[PIN_CODE_BYTES];
  char token[CONFIG_TEXT_BYTES];
  char secret[CONFIG_TEXT_BYTES];
  char name[CONFIG_TEXT_BYTES];
  int result;
};

void release_exchange(ExchangeCore* core) {
  AuthExchange* x = static_cast<AuthExchange*>(core);
  secret_clear(x->request_secret, sizeof x->request_secret);
  secret_clear(x->secret, sizeof x->secret);
  delete x;
}

void run_exchange(ExchangeCore* core) {
  AuthExchange* x = static_cast<AuthExchange*>(core);
  if (x->access) {
    x->result = fetch_access_token(x->token, x->secret, x->name, x->request_token, x->request_secret,
                                   x->verifier);
  } else {
    x->result = fetch_request_token(x->request_token, x->request_secret);
  }
}

AuthExchange* new_exchange(int access) {
  AuthExchange* x = exchange_new<AuthExchange>(run_exchange, release_exchange, &left_workers);
  if (x) x->access = access;
  return x;
}

}  // namespace

int authorise_exchanges_running() { return left_workers.load(std::memory_order_acquire); }

int request_token_endpoint(char* out, size_t capacity) {
  return endpoint(out, capacity, "/oauth/request_token");
}

int access_token_endpoint(char* out, size_t capacity) {
  return endpoint(out, capacity, "/oauth/access_token");
}

int fetch_request_token(char* token, char* secret) {
  token[0] = 0;
  secret[0] = 0;
  char url[HTTP_ANSWER_BYTES];
  char request[2048];
  if (!request_token_endpoint(url, sizeof url) ||
      !sign_request_token_url(request, sizeof request, url, utc_seconds(), oauth_nonce()))
    return 0;
  char answer[HTTP_ANSWER_BYTES];
  if (http_exchange(request, answer, sizeof answer, nullptr, nullptr) != 200) return 0;
  FormField fields[] = {{"oauth_token=", token, REQUEST_TOKEN_BYTES},
                        {"oauth_token_secret=", secret, REQUEST_TOKEN_BYTES}};
  if (!read_form_answer(answer, fields, 2) || !form_decode(token) || !form_decode(secret)) {
    token[0] = 0;
    secret[0] = 0;
    return 0;
  }
  return token[0] && secret[0];
}

int fetch_access_token(char* token, char* secret, char* name, const char* request_token,
                       const char* request_token_secret, const char* verifier) {
  char url[HTTP_ANSWER_BYTES];
  char body[OAUTH_WORK_BYTES];
  if (!access_token_endpoint(url, sizeof url) ||
      !sign_access_token_body(body, sizeof body, url, request_token, request_token_secret, verifier,
                              utc_seconds(), oauth_nonce()))
    return 0;
  char answer[HTTP_ANSWER_BYTES];
  int status = http_exchange(url, answer, sizeof answer, nullptr, body);
  // No whole answer (nothing reached, or a body cut off before its end):
  // the service may never have seen the request, the outputs stay.
  if (status == -1) return -1;
  char t[CONFIG_TEXT_BYTES], s[CONFIG_TEXT_BYTES], n[CONFIG_TEXT_BYTES];
  t[0] = s[0] = n[0] = 0;
  FormField fields[] = {{"oauth_token=", t, sizeof t},
                        {"oauth_token_secret=", s, sizeof s},
                        {"screen_name=", n, sizeof n}};
  // A value longer than the settings keep would be stored cut and useless:
  // that is a failed exchange.
  // Values are form-encoded: decoded before they are kept.
  int got = status == 200 && read_form_answer(answer, fields, 3) && form_decode(t) && form_decode(s) &&
            form_decode(n) && t[0] && s[0];
  std::memcpy(token, got ? t : "", got ? sizeof t : 1);
  std::memcpy(secret, got ? s : "", got ? sizeof s : 1);
  std::memcpy(name, got ? n : "", got ? sizeof n : 1);
  secret_clear(s, sizeof s);
  secret_clear(answer, sizeof answer);
  return got;
}

int authorise_url(char* out, size_t capacity, const char* request_token) {
  char encoded[3 * REQUEST_TOKEN_BYTES + 1];
  percent_encode(encoded, request_token);
  int n = snprintf(out, capacity, "https://%s/oauth/authorize?oauth_token=%s", deployment.web_host,
                   encoded);
  if (n < 0 || static_cast<size_t>(n) >= capacity) {
    if (capacity) out[0] = 0;
    return 0;
  }
  return 1;
}

void authorise_open_browser(const char* url, void*) { platform_open_browser(url); }

int authorise_with_pin(const AuthUi* ui) {
  char request_token[REQUEST_TOKEN_BYTES];
  char request_secret[REQUEST_TOKEN_BYTES];
  AuthExchange* x = new_exchange(0);
  if (!x) {
    show_error(ui, kRequestTokenFailed);
    return 0;
  }
  if (!exchange_perform(ui, x)) return 0;  // cancelled: nothing changes
  const int got_request = x->result;
  std::memcpy(request_token, x->request_token, sizeof request_token);
  std::memcpy(request_secret, x->request_secret, sizeof request_secret);
  exchange_drop_owner(x);
  if (!got_request) {
    show_error(ui, kRequestTokenFailed);
    return 0;
  }
  char url[4096];
  if (authorise_url(url, sizeof url, request_token) && ui->open_browser)
    ui->open_browser(url, ui->user);

  if (ui->hide_windows) ui->hide_windows(ui->user);
  char pin_code[PIN_CODE_BYTES] = {0};
  int ok = ui->prompt_pin ? ui->prompt_pin(pin_code, sizeof pin_code, ui->user) : 0;
  pin_code[PIN_CODE_BYTES - 1] = 0;
  if (ui->show_windows) ui->show_windows(ui->user);
  if (ok != 1) {
    secret_clear(request_secret, sizeof request_secret);
    return 0;
  }
  x = new_exchange(1);
  if (!x) {
    secret_clear(request_secret, sizeof request_secret);
    show_error(ui, kAccessTokenFailed);
    return 0;
  }
  std::memcpy(x->request_token, request_token, sizeof x->request_token);
  std::memcpy(x->request_secret, request_secret, sizeof x->request_secret);
  std::memcpy(x->verifier, pin_code, sizeof x->verifier);
  std::memcpy(x->token, config.oauth_token, sizeof x->token);
  std::memcpy(x->secret, config.oauth_token_secret, sizeof x->secret);
  std::memcpy(x->name, config.name, sizeof x->name);
  secret_clear(request_secret, sizeof request_secret);
  if (!exchange_perform(ui, x)) return 0;  // cancelled or ending: the token stays
  int got = x->result;
  // Refused: the record's fields were emptied; cut off: they hold the
  // earlier token. Either way they are what Config is to hold now.
  std::memcpy(config.oauth_token, x->token, sizeof config.oauth_token);
  std::memcpy(config.oauth_token_secret, x->secret, sizeof config.oauth_token_secret);
  std::memcpy(config.name, x->name, sizeof config.name);
  exchange_drop_owner(x);
  if (got != 1) {
    // Refused: unauthorised now. Cut off or unreached (-1): the earlier
    // token, if any, is kept.
    show_error(ui, kAccessTokenFailed);
    return 0;
  }
  return 1;
}
