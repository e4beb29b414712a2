#pragma once
// PIN authorisation (OAuth 1.0a out-of-band flow).
//   authorise_with_pin(ui)  : request token, browser, PIN prompt, access
//                             token into config.oauth_token/_secret/name
//   fetch_request_token     : the signed GET for a request token
//   fetch_access_token      : the signed POST that trades it and the PIN
//   authorise_url           : the page the browser shows
//
// The dialogs stay with the front ends: they pass an AuthUi whose callbacks
// open the browser, hide and show their windows around the prompt, ask for
// the PIN (the AUTH dialog, or standard input) and show a failure message.
// Every callback but prompt_pin may be null.
#include <cstddef>

#include "base/texts.h"

enum {
  REQUEST_TOKEN_BYTES = 1024,
  PIN_CODE_BYTES = 32,  // at most 31 characters
};

// The failure messages and their caption, as shown in the message box.
// The failure messages and their caption: base/texts.h.

struct AuthUi {
  // Shows url in the user's browser (default: authorise_open_browser).
  void (*open_browser)(const char* url, void* user);
  // Around the prompt: hide the connect dialog, then the overlay; show the
  // overlay again, then the dialog.
  void (*hide_windows)(void* user);
  void (*show_windows)(void* user);
  // Asks for the PIN; writes at most capacity - 1 bytes and the terminator.
  // Answers 1 for OK, 0 for cancel.
  int (*prompt_pin)(char* pin, size_t capacity, void* user);
  // An error message box with the given text and caption.
  void (*show_error)(const char16_t* text, const char16_t* caption, void* user);
  void* user;
  // Each exchange with the service runs on a worker thread while this
  // keeps the UI going (painting, input, signals), with a way to cancel,
  // until done(job) answers 1. Answers 1 then, or 0 when the user
  // cancelled or the program is ending: the flow then ends as after a
  // cancel, and the worker is left to end by itself (it touches nothing
  // but its own record). Null: the exchanges run on the calling thread.
  int (*wait_exchange)(int (*done)(void* job), void* job, void* user);
  // Optional (null: prompt_pin asks twice): asks for an account's handle
  // and its password in one dialog, the password masked. Writes at most
  // capacity - 1 bytes and the terminator into each. Answers 1 for OK, 0
  // for cancel.
  int (*prompt_login)(char* handle, size_t handle_capacity, char* password, size_t password_capacity,
                      void* user);
  // Optional (null: open_browser, then prompt_pin): shows url in the
  // browser and asks the user to press OK once the page there is done.
  // Answers 1 for OK, 0 for cancel.
  int (*confirm_page)(const char* url, void* user);
};

// The progress text and the caption of the front ends' wait_exchange.
// (kAuthExchanging, base/texts.h)

// Workers of exchanges that were left (cancelled, or the program ending)
// and still run. A program that ends with such a worker ends without its
// library clean-up (_exit), which could pull the TLS library from under it.
int authorise_exchanges_running();

// Answers 1 when config holds a new access token pair, else 0.
int authorise_with_pin(const AuthUi* ui);

// token and secret: REQUEST_TOKEN_BYTES each. Answers 1 when both came.
int fetch_request_token(char* token, char* secret);

// Outputs are CONFIG_TEXT_BYTES each (config's fields). Answers 1 when
// token and secret came (the outputs hold them); 0 when the service answered
// but gave no usable pair, or the request could not be signed (the outputs
// are emptied: the system counts as unauthorised); -1 when no whole answer
// came (nothing reached, or a body that ended before its declared end): the
// outputs are left as they were.
int fetch_access_token(char* token, char* secret, char* name, const char* request_token,
                       const char* request_token_secret, const char* verifier);

// "https://" web host "/oauth/authorize?oauth_token=" and the token
// (percent-encoded: a usual token is unchanged by it). Answers 0 when it
// does not fit.
int authorise_url(char* out, size_t capacity, const char* request_token);

// The platform's browser opener, for AuthUi.open_browser.
void authorise_open_browser(const char* url, void* user);

// The endpoints' full URLs from the deployment's hosts.
int request_token_endpoint(char* out, size_t capacity);
int access_token_endpoint(char* out, size_t capacity);
