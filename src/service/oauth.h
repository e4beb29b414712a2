#pragma once
// OAuth 1.0a request signing (HMAC-SHA1, version "1.0").
//   percent_encode           : the unreserved set A-Z a-z 0-9 - . _ ~ stays,
//                              every other byte becomes %XX (upper case)
//   utc_seconds / oauth_nonce: the timestamp and a random nonce
//   oauth_*_params           : the parameter strings of the three shapes
//   oauth_base_string        : METHOD&enc(url)&enc(params)
//   oauth_signing_key        : consumer secret "&" token secret
//   hmac_sha1_base64         : the 28-character signature
//   sign_post_headers        : Content-Type and Authorization lines of a
//                              signed form POST
//   sign_request_token_url   : the signed request-token GET URL
//   sign_access_token_body   : the signed access-token POST body
//
// Work strings are bounded by the capacity the caller passes; a string that
// would not fit is refused (answer 0, output empty), never cut, since a cut
// string cannot carry a valid signature. The signing helpers work in 8 KiB
// buffers, enough for the longest post.
//
// The URL that is signed is the request URL without its query; a port that
// is not the scheme's default stays in it (host:port), as RFC 5849 3.4.1.2
// asks.
#include <cstddef>
#include <cstdint>

enum { OAUTH_WORK_BYTES = 8192, OAUTH_SIGNATURE_BYTES = 29 };

// Writes the encoding of in (zero-terminated) to out and answers out. out
// must have room for 3 bytes per input byte and the terminator.
char* percent_encode(char* out, const char* in);

// Bounded form: answers 1, or 0 with out empty when the encoding does not
// fit in capacity bytes with its terminator.
int percent_encode_into(char* out, size_t capacity, const char* in);

// Seconds since 1970-01-01 00:00:00 UTC, as a signed 32-bit value.
int32_t utc_seconds();

// A fresh nonce from the system's random source, non-negative, written in
// signed decimal like the timestamp. Two requests in one second get
// different nonces.
int32_t oauth_nonce();

// Parameter strings; each answers 1, or 0 with out empty when it does not
// fit. The consumer key comes from the deployment settings.
int oauth_request_token_params(char* out, size_t capacity, int32_t nonce, int32_t timestamp);
int oauth_access_token_params(char* out, size_t capacity, int32_t nonce, int32_t timestamp,
                              const char* token, const char* verifier);
int oauth_post_params(char* out, size_t capacity, int32_t nonce, int32_t timestamp,
                      const char* token, const char* request_parameter);

// "GET" or "POST", "&", enc(url without query and default port), "&",
// enc(params).
int oauth_base_string(char* out, size_t capacity, const char* method, const char* url,
                      const char* params);

// consumer secret "&" token secret; token_secret may be null (request token:
// the secret and a single "&").
int oauth_signing_key(char* out, size_t capacity, const char* token_secret);

// The URL as it enters the base string: without query or fragment, scheme
// and host in lower case, the scheme's default port dropped.
int oauth_normalise_url(char* out, size_t capacity, const char* url);

int hmac_sha1_base64(const char* key, const char* message, char* out, size_t capacity);

// The percent-encoded signature of params sent with method to url, signed
// with the consumer secret and token_secret (null: none yet).
int oauth_encoded_signature(char* out, size_t capacity, const char* method, const char* url,
                            const char* params, const char* token_secret);

// The header block of a signed form POST: two lines joined by one CR LF, no
// CR LF after the second. Answers 1, or 0 with out empty.
int sign_post_headers(char* out, size_t capacity, const char* url, const char* request_parameter,
                      const char* token, const char* token_secret);
// The same with a given timestamp and nonce.
int sign_post_headers_at(char* out, size_t capacity, const char* url,
                         const char* request_parameter, const char* token,
                         const char* token_secret, int32_t timestamp, int32_t nonce);

// endpoint "?" params "&oauth_signature=" signature.
int sign_request_token_url(char* out, size_t capacity, const char* endpoint, int32_t timestamp,
                           int32_t nonce);
// params "&oauth_signature=" signature, signed with the request token secret.
int sign_access_token_body(char* out, size_t capacity, const char* endpoint,
                           const char* request_token, const char* request_token_secret,
                           const char* verifier, int32_t timestamp, int32_t nonce);
