/*
 * Builds OAuth 1.0a requests signed with HMAC-SHA1. A sign_ function writes the parameter string,
 * then oauth_encoded_signature turns method, URL and that string into a base string, hashes it
 * under a key made of the two secrets and percent-encodes the result for the output. Timestamp and
 * nonce are passed down as arguments because the values signed and the values sent must be the
 * same. The consumer key and secret come from the global deployment record, so it has to be loaded
 * first.
 */
#include "service/oauth.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "platform/crypto.h"
#include "platform/secret_store.h"
#include "service/deployment.h"

namespace {

int is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// snprintf that refuses instead of cutting.
int format(char* out, size_t capacity, const char* fmt, ...) {
  if (capacity == 0) return 0;
  va_list args;
  va_start(args, fmt);
  int n = vsnprintf(out, capacity, fmt, args);
  va_end(args);
  // vsnprintf answers the length the whole text needs, so n equal to capacity already means that
  // the last character was lost to the terminator.
  if (n < 0 || static_cast<size_t>(n) >= capacity) {
    out[0] = 0;
    return 0;
  }
  return 1;
}

int lower_equal(const char* a, size_t n, const char* b) {
  if (strlen(b) != n) return 0;
  for (size_t i = 0; i < n; i++) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return 0;
  }
  return 1;
}

}  // namespace

char* percent_encode(char* out, const char* in) {
  static const char hex[] = "0123456789ABCDEF";
  char* o = out;
  // Nothing is bounded here: out needs up to three bytes for each input byte and one for the
  // terminator. "/" (0x2F) becomes "%2F".
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(in); *p; p++) {
    if (is_unreserved(*p)) {
      *o++ = static_cast<char>(*p);
    } else {
      *o++ = '%';
      *o++ = hex[*p >> 4];
      *o++ = hex[*p & 15];
    }
  }
  *o = 0;
  return out;
}

int percent_encode_into(char* out, size_t capacity, const char* in) {
  if (capacity == 0) return 0;
  size_t need = 1;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(in); *p; p++)
    need += is_unreserved(*p) ? 1 : 3;
  if (need > capacity) {
    out[0] = 0;
    return 0;
  }
  percent_encode(out, in);
  return 1;
}

int32_t utc_seconds() {
  uint64_t filetime = platform_utc_filetime();
  // A FILETIME counts 100 ns steps from 1601, ten million to the second; the subtraction moves the
  // start to 1970.
  int64_t seconds = static_cast<int64_t>(filetime / 10000000ULL) - 11644473600LL;
  return static_cast<int32_t>(seconds);
}

int32_t oauth_nonce() {
  uint32_t v = 0;
  if (!platform_random_bytes(&v, sizeof v)) {
    // No random source: fall back to a value that still changes within a
    // second (the counter), so that two requests are told apart.
    int64_t ticks = 0;
    platform_counter_read(&ticks);
    v = static_cast<uint32_t>(ticks) ^ static_cast<uint32_t>(ticks >> 32);
  }
  // Clearing the top bit keeps the value from being negative, so %d prints it without a minus
  // sign.
  return static_cast<int32_t>(v & 0x7FFFFFFFu);
}

int oauth_request_token_params(char* out, size_t capacity, int32_t nonce, int32_t timestamp) {
  // The signature is computed over parameters sorted by name, and nothing sorts them later, so the
  // format string has to hold them in order.
  return format(out, capacity,
                "oauth_consumer_key=%s&oauth_nonce=%d&oauth_signature_method=HMAC-SHA1"
                "&oauth_timestamp=%d&oauth_version=1.0",
                deployment.consumer_key, nonce, timestamp);
}

int oauth_access_token_params(char* out, size_t capacity, int32_t nonce, int32_t timestamp,
                              const char* token, const char* verifier) {
  // oauth_verifier stands before oauth_version because "i" sorts before "s".
  return format(out, capacity,
                "oauth_consumer_key=%s&oauth_nonce=%d&oauth_signature_method=HMAC-SHA1"
                "&oauth_timestamp=%d&oauth_token=%s&oauth_verifier=%s&oauth_version=1.0",
                deployment.consumer_key, nonce, timestamp, token, verifier);
}

int oauth_post_params(char* out, size_t capacity, int32_t nonce, int32_t timestamp,
                      const char* token, const char* request_parameter) {
  // request_parameter goes last, so its name has to sort after oauth_version, as "status" does.
  return format(out, capacity,
                "oauth_consumer_key=%s&oauth_nonce=%d&oauth_signature_method=HMAC-SHA1"
                "&oauth_timestamp=%d&oauth_token=%s&oauth_version=1.0&%s",
                deployment.consumer_key, nonce, timestamp, token, request_parameter);
}

int oauth_normalise_url(char* out, size_t capacity, const char* url) {
  if (capacity == 0) return 0;
  out[0] = 0;
  const char* sep = strstr(url, "://");
  if (!sep) return 0;
  size_t scheme_length = static_cast<size_t>(sep - url);
  const char* host = sep + 3;
  size_t host_length = strcspn(host, "/?#");
  const char* path = host + host_length;
  size_t path_length = strcspn(path, "?#");
  // Drop the scheme's default port.
  const char* colon = static_cast<const char*>(memchr(host, ':', host_length));
  size_t name_length = host_length;
  if (colon) {
    const char* port = colon + 1;
    size_t port_length = host_length - static_cast<size_t>(port - host);
    int https = lower_equal(url, scheme_length, "https");
    int http = lower_equal(url, scheme_length, "http");
    // Both length and digits must match, so "8443", or "443" under http, stays in the URL.
    if ((https && port_length == 3 && strncmp(port, "443", 3) == 0) ||
        (http && port_length == 2 && strncmp(port, "80", 2) == 0))
      name_length = static_cast<size_t>(colon - host);
  }
  size_t need = scheme_length + 3 + name_length + path_length + 1;
  if (need > capacity) return 0;
  char* o = out;
  for (size_t i = 0; i < scheme_length; i++) {
    char c = url[i];
    *o++ = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  memcpy(o, "://", 3);
  o += 3;
  for (size_t i = 0; i < name_length; i++) {
    char c = host[i];
    *o++ = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  memcpy(o, path, path_length);
  o += path_length;
  *o = 0;
  return 1;
}

int oauth_base_string(char* out, size_t capacity, const char* method, const char* url,
                      const char* params) {
  if (capacity == 0) return 0;
  out[0] = 0;
  char normal[1024];
  if (!oauth_normalise_url(normal, sizeof normal, url)) return 0;
  size_t m = strlen(method);
  if (m + 1 >= capacity) {
    out[0] = 0;
    return 0;
  }
  memcpy(out, method, m);
  out[m] = '&';
  char* p = out + m + 1;
  size_t room = capacity - m - 1;
  if (!percent_encode_into(p, room, normal)) {
    out[0] = 0;
    return 0;
  }
  size_t u = strlen(p);
  p += u;
  room -= u;
  if (room < 2) {
    out[0] = 0;
    return 0;
  }
  *p++ = '&';
  room--;
  // Encoding turns the separators inside params into data: "a=1&b=2" becomes "a%3D1%26b%3D2". The
  // two "&" written by this function are then the only bare ones.
  if (!percent_encode_into(p, room, params)) {
    out[0] = 0;
    return 0;
  }
  return 1;
}

int oauth_signing_key(char* out, size_t capacity, const char* token_secret) {
  // The "&" stays even without a token secret, as in the request token step.
  return format(out, capacity, "%s&%s", deployment.consumer_secret, token_secret ? token_secret : "");
}

int hmac_sha1_base64(const char* key, const char* message, char* out, size_t capacity) {
  return platform_hmac_sha1_base64(key, strlen(key), message, strlen(message), out, capacity);
}

int oauth_encoded_signature(char* out, size_t capacity, const char* method, const char* url,
                            const char* params, const char* token_secret) {
  if (capacity > 0) out[0] = 0;
  char base[OAUTH_WORK_BYTES];
  char key[DEPLOYMENT_TEXT_BYTES + 1024 + 2];
  // The Base64 of a 20-byte SHA-1 digest has 28 characters; encoded it takes at most 84, which the
  // callers' 128 bytes hold.
  char signature[64];
  int ok = oauth_base_string(base, sizeof base, method, url, params) &&
           oauth_signing_key(key, sizeof key, token_secret) &&
           hmac_sha1_base64(key, base, signature, sizeof signature) &&
           percent_encode_into(out, capacity, signature);
  // The chain above does not return early, so the key holding both secrets is wiped on failure
  // too.
  secret_clear(key, sizeof key);
  if (!ok && capacity > 0) out[0] = 0;
  return ok;
}

int sign_post_headers_at(char* out, size_t capacity, const char* url,
                         const char* request_parameter, const char* token,
                         const char* token_secret, int32_t timestamp, int32_t nonce) {
  if (capacity == 0) return 0;
  out[0] = 0;
  char params[OAUTH_WORK_BYTES];
  char signature[128];
  if (!oauth_post_params(params, sizeof params, nonce, timestamp, token, request_parameter) ||
      !oauth_encoded_signature(signature, sizeof signature, "POST", url, params, token_secret))
    return 0;
  // The request parameter is signed but not written here: the caller has to send the same bytes as
  // the body, or the signature will not match. The last header has no line end.
  return format(out, capacity,
                "Content-Type: application/x-www-form-urlencoded\r\n"
                "Authorization: OAuth oauth_consumer_key=\"%s\", oauth_nonce=\"%d\", "
                "oauth_signature_method=\"HMAC-SHA1\", oauth_timestamp=\"%d\", "
                "oauth_token=\"%s\", oauth_version=\"1.0\", oauth_signature=\"%s\"",
                deployment.consumer_key, nonce, timestamp, token, signature);
}

int sign_post_headers(char* out, size_t capacity, const char* url, const char* request_parameter,
                      const char* token, const char* token_secret) {
  // A new time and nonce are taken for each call, so a repeated request should be signed again
  // rather than sent with old headers.
  return sign_post_headers_at(out, capacity, url, request_parameter, token, token_secret,
                              utc_seconds(), oauth_nonce());
}

int sign_request_token_url(char* out, size_t capacity, const char* endpoint, int32_t timestamp,
                           int32_t nonce) {
  if (capacity > 0) out[0] = 0;
  char params[1024];
  char signature[128];
  // No token exists yet, so the null secret leaves the key ending in "&". endpoint must come
  // without a query, as the "?" is added below.
  if (!oauth_request_token_params(params, sizeof params, nonce, timestamp) ||
      !oauth_encoded_signature(signature, sizeof signature, "GET", endpoint, params, nullptr))
    return 0;
  return format(out, capacity, "%s?%s&oauth_signature=%s", endpoint, params, signature);
}

int sign_access_token_body(char* out, size_t capacity, const char* endpoint,
                           const char* request_token, const char* request_token_secret,
                           const char* verifier, int32_t timestamp, int32_t nonce) {
  if (capacity > 0) out[0] = 0;
  char params[OAUTH_WORK_BYTES];
  char signature[128];
  if (!oauth_access_token_params(params, sizeof params, nonce, timestamp, request_token, verifier) ||
      !oauth_encoded_signature(signature, sizeof signature, "POST", endpoint, params,
                               request_token_secret))
    return 0;
  // The body repeats params exactly as signed; the request token secret enters only through the
  // key and is not sent.
  return format(out, capacity, "%s&oauth_signature=%s", params, signature);
}
