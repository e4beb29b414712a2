#pragma once
// Clearing a copy of a secret (a password, a token, an answer that held
// one): the stores go through a volatile pointer, so that clearing memory
// that is never read again is not left out by the compiler.
#include <cstddef>

inline void wipe_secret(void* p, size_t n) {
  volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
  while (n--) *v++ = 0;
}
