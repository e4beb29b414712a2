/*
 * Computes signatures and digests with OpenSSL and draws random bytes from the kernel; each
 * function answers 1 or 0 and keeps no state between calls.
 */
#include "platform/crypto.h"

#include <errno.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/random.h>

int platform_hmac_sha1_base64(const char* key, size_t key_length, const char* message,
                              size_t message_length, char* out, size_t capacity) {
  if (capacity > 0) out[0] = 0;
  if (capacity < 29 || key_length > 1024) return 0;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  // With a length of 0 the caller's pointer may be null, so HMAC gets this byte's address instead
  // and reads nothing from it.
  static const unsigned char no_key = 0;
  const void* k = key_length ? static_cast<const void*>(key) : &no_key;
  const unsigned char* m = message_length ? reinterpret_cast<const unsigned char*>(message) : &no_key;
  if (!HMAC(EVP_sha1(), k, static_cast<int>(key_length), m, message_length, digest, &digest_length))
    return 0;
  if (digest_length != 20) return 0;
  // 20 bytes give 28 characters and a terminator.
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out), digest, 20);
  return 1;
}

int platform_random_bytes(void* out, size_t count) {
  unsigned char* p = static_cast<unsigned char*>(out);
  while (count > 0) {
    // getrandom may give fewer bytes than asked, or be interrupted by a signal, so the loop asks
    // again for the rest.
    ssize_t n = getrandom(p, count, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    p += n;
    count -= static_cast<size_t>(n);
  }
  return 1;
}

int platform_sha256(const void* message, size_t length, unsigned char out[32]) {
  unsigned int n = 0;
  return EVP_Digest(message, length, out, &n, EVP_sha256(), nullptr) == 1 && n == 32;
}
