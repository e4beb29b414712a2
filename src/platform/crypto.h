#pragma once
// Crypto service.
//   platform_hmac_sha1_base64 : HMAC-SHA1 (RFC 2104) of a message under a key,
//                               written as standard Base64 (28 characters,
//                               with its "=", no line break)
//   platform_random_bytes     : bytes from the system's cryptographic
//                               random source (for OAuth nonces)
//   platform_sha256           : the SHA-256 digest of a message (PKCE)
#include <cstddef>

// key and message are used as given (no terminator). Writes the signature
// and a terminating zero to out and answers 1; answers 0 with out empty (when
// capacity > 0) on any failure, also when capacity is below 29 or the key is
// longer than 1024 bytes.
int platform_hmac_sha1_base64(const char* key, size_t key_length, const char* message,
                              size_t message_length, char* out, size_t capacity);

// Fills out with count random bytes. Answers 1, or 0 when the source failed.
int platform_random_bytes(void* out, size_t count);

// Writes the 32-byte SHA-256 digest of message to out. Answers 1, or 0 on
// failure.
int platform_sha256(const void* message, size_t length, unsigned char out[32]);
