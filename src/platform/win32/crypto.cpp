/*
 * Computes an HMAC-SHA1 as Base64 text, random bytes and a SHA-256 digest through the system's
 * CryptoAPI. Both digest functions open a temporary provider context and release it before they
 * return, so calls share no state. Each function answers 1 on success and 0 on failure.
 */
#include "platform/crypto.h"

#include <windows.h>
#include <wincrypt.h>
#include <ntsecapi.h>

#include <cstring>

namespace {

// The plain-text key blob: header, key length, key bytes, zero-filled to
// 1036 bytes.
struct KeyBlob {
  BLOBHEADER header;
  DWORD length;
  BYTE key[1024];
};
// The provider reads the blob as raw bytes, so no padding may creep in: 8 + 4 + 1024 = 1036.
static_assert(sizeof(KeyBlob) == 1036, "key blob layout");

}  // namespace

int platform_hmac_sha1_base64(const char* key, size_t key_length, const char* message,
                              size_t message_length, char* out, size_t capacity) {
  if (capacity > 0) out[0] = 0;
  // 20 digest bytes make 28 Base64 characters, and the terminating zero makes 29. A longer key
  // would overrun blob.key.
  if (capacity < 29 || key_length > 1024) return 0;

  HCRYPTPROV provider = 0;
  HCRYPTKEY hkey = 0;
  HCRYPTHASH hash = 0;
  int ok = 0;
  KeyBlob blob;
  memset(&blob, 0, sizeof blob);
  blob.header.bType = PLAINTEXTKEYBLOB;
  blob.header.bVersion = CUR_BLOB_VERSION;
  blob.header.reserved = 0;
  // RC2 only labels the key: with CRYPT_IPSEC_HMAC_KEY the import takes lengths beyond RC2's own
  // limit.
  blob.header.aiKeyAlg = CALG_RC2;
  // HMAC pads its key with zeros, so an empty key is the one-byte key 0;
  // the provider does not take a key of length 0.
  blob.length = key_length ? static_cast<DWORD>(key_length) : 1;
  if (key_length) memcpy(blob.key, key, key_length);

  if (CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
    if (CryptImportKey(provider, reinterpret_cast<const BYTE*>(&blob), sizeof blob, 0,
                       CRYPT_IPSEC_HMAC_KEY, &hkey) &&
        CryptCreateHash(provider, CALG_HMAC, hkey, 0, &hash)) {
      HMAC_INFO info;
      memset(&info, 0, sizeof info);
      info.HashAlgid = CALG_SHA1;
      BYTE digest[1024];
      DWORD size = 0;
      DWORD size_length = sizeof size;
      if (CryptSetHashParam(hash, HP_HMAC_INFO, reinterpret_cast<const BYTE*>(&info), 0) &&
          CryptHashData(hash, reinterpret_cast<const BYTE*>(message),
                        static_cast<DWORD>(message_length), 0) &&
          CryptGetHashParam(hash, HP_HASHSIZE, reinterpret_cast<BYTE*>(&size), &size_length, 0) &&
          size <= sizeof digest &&
          CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0) && size == 20) {
        char text[64];
        DWORD text_length = sizeof text;
        if (CryptBinaryToStringA(digest, size, CRYPT_STRING_BASE64, text, &text_length)) {
          // The encoder ends the text with CR LF: keep what comes before.
          size_t n = 0;
          while (n < sizeof text && static_cast<unsigned char>(text[n]) >= 0x20) n++;
          if (n == 28 && n < capacity) {
            memcpy(out, text, n);
            out[n] = 0;
            ok = 1;
          }
        }
      }
    }
  }
  // Reached on success and failure alike, so the copied key never stays on the stack; a plain
  // memset could be optimised away.
  SecureZeroMemory(&blob, sizeof blob);
  // The hash uses the key and both belong to the provider, so they are released in that order.
  if (hash) CryptDestroyHash(hash);
  if (hkey) CryptDestroyKey(hkey);
  if (provider) CryptReleaseContext(provider, 0);
  return ok;
}

int platform_random_bytes(void* out, size_t count) {
  return RtlGenRandom(out, static_cast<ULONG>(count)) ? 1 : 0;
}

int platform_sha256(const void* message, size_t length, unsigned char out[32]) {
  HCRYPTPROV provider = 0;
  // SHA-256 needs the PROV_RSA_AES provider type; PROV_RSA_FULL, enough for SHA-1, does not offer
  // it.
  if (!CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) return 0;
  HCRYPTHASH hash = 0;
  int ok = 0;
  if (CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash)) {
    DWORD n = 32;
    ok = CryptHashData(hash, static_cast<const BYTE*>(message), static_cast<DWORD>(length), 0) &&
         CryptGetHashParam(hash, HP_HASHVAL, out, &n, 0) && n == 32;
    CryptDestroyHash(hash);
  }
  CryptReleaseContext(provider, 0);
  return ok;
}
