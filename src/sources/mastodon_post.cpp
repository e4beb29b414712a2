/*
 * Turns the input box's UTF-16 text into a Mastodon status request and queues it.
 * mastodon_set_post_account has to supply the instance and token beforehand. mastodon_queue_post
 * then builds the message, checks its length and writes address, headers and body into file-level
 * arrays passed to queue_post_request.
 */
#include "sources/mastodon_post.h"

#include <cstdio>
#include <cstring>

#include "platform/crypto.h"
#include "platform/text_convert.h"
#include "service/http_exchange.h"
#include "service/oauth.h"
#include "service/post.h"
#include "settings/source_settings.h"
#include "sources/mastodon_api.h"
#include "sources/mastodon_stream.h"

namespace {

// UI thread only; the last three stay unchanged while a post is pending.
char account_instance[HTTP_HOST_BYTES];
char account_token[SOURCE_TEXT_BYTES];
char message[MASTODON_POST_TEXT_BYTES];
char url[MASTODON_URL_BYTES];
char headers[SOURCE_TEXT_BYTES + 256];
char body[MASTODON_POST_BODY_BYTES];

}  // namespace

void mastodon_set_post_account(const char* instance, const char* token) {
  snprintf(account_instance, sizeof account_instance, "%s", instance ? instance : "");
  snprintf(account_token, sizeof account_token, "%s", token ? token : "");
}

int mastodon_queue_post(const char16_t* text, const char16_t* hashtag) {
  // Comes before any write, since a pending post still uses the arrays below.
  if (post_is_pending()) return 2;
  int m = platform_utf16_to_utf8(text, message, sizeof message);
  // Leaves room for the space and the "#". A full-width "#" also counts as present.
  if (hashtag && hashtag[0] && m + 2 < static_cast<int>(sizeof message)) {
    message[m++] = ' ';
    if (hashtag[0] != u'#' && hashtag[0] != u'\uFF03') message[m++] = '#';
    m += platform_utf16_to_utf8(hashtag, message + m, static_cast<int>(sizeof message) - m);
  }
  int limit = mastodon_max_characters();
  if (limit > 5000) limit = 5000;  // what the post buffers hold
  // Both tests are needed: a long link counts as 23 characters yet takes all its bytes, and a text
  // that fills the buffer may have been cut.
  if (mastodon_status_length(message) > limit || m >= static_cast<int>(sizeof message) - 1) return 1;
  unsigned char key[16];
  char key_hex[33];
  if (!platform_random_bytes(key, sizeof key)) memset(key, 0, sizeof key);
  // Each call writes two digits and a terminator that the next overwrites: 32 + 1 = 33 bytes.
  for (int i = 0; i < 16; i++) snprintf(key_hex + 2 * i, 3, "%02x", key[i]);
  mastodon_url(url, sizeof url, account_instance, "/api/v1/statuses");
  snprintf(headers, sizeof headers,
           "Content-Type: application/x-www-form-urlencoded\r\nAuthorization: Bearer %s\r\n"
           "Idempotency-Key: %s\r\nAccept: application/json\r\n",
           account_token, key_hex);
  memcpy(body, "status=", 7);
  percent_encode(body + 7, message);
  return queue_post_request(url, headers, body);
}

const char* mastodon_post_url() { return url; }
const char* mastodon_post_headers() { return headers; }
const char* mastodon_post_body() { return body; }
