#include "service/authorise.h"

#include <cstdio>
#include <cstring>

#include "platform/browser.h"
#include "platform/secret_store.h"
#include "service/deployment.h"
#include "service/http_exchange.h"
#include "service/oauth.h"
#include "settings/config.h"

const char16_t kRequestTokenFailed[] = u"認証に失敗しました\nリクエストトークンが取得出来ませんでした";
const char16_t kAccessTokenFailed[] = u"認証に失敗しました\nアクセストークンが取得出来ませんでした";
const char16_t kAuthCaption[] = u"認証";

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

}  // namespace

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
  // From here on the system counts as unauthorised until the exchange
  // succeeds.
  token[0] = 0;
  secret[0] = 0;
  name[0] = 0;
  char url[HTTP_ANSWER_BYTES];
  char body[OAUTH_WORK_BYTES];
  if (!access_token_endpoint(url, sizeof url) ||
      !sign_access_token_body(body, sizeof body, url, request_token, request_token_secret, verifier,
                              utc_seconds(), oauth_nonce()))
    return 0;
  char answer[HTTP_ANSWER_BYTES];
  if (http_exchange(url, answer, sizeof answer, nullptr, body) != 200) return 0;
  FormField fields[] = {{"oauth_token=", token, CONFIG_TEXT_BYTES},
                        {"oauth_token_secret=", secret, CONFIG_TEXT_BYTES},
                        {"screen_name=", name, CONFIG_TEXT_BYTES}};
  // A value longer than the settings keep would be stored cut and useless:
  // that is a failed exchange.
  // Values are form-encoded: decoded before they are kept.
  if (read_form_answer(answer, fields, 3) && form_decode(token) && form_decode(secret) && form_decode(name) &&
      token[0] && secret[0])
    return 1;
  token[0] = 0;
  secret[0] = 0;
  name[0] = 0;
  return 0;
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
  if (!fetch_request_token(request_token, request_secret)) {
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
  int got = fetch_access_token(config.oauth_token, config.oauth_token_secret, config.name,
                               request_token, request_secret, pin_code);
  secret_clear(request_secret, sizeof request_secret);
  if (!got) {
    show_error(ui, kAccessTokenFailed);
    return 0;
  }
  return 1;
}
