/*
 * Keeps named secrets as generic credentials in the Windows credential store. Each store call
 * checks the environment switch first; write, read and erase then build the target name on the
 * stack, so a disabled store or a name that is not valid UTF-8 fails before the system is asked.
 * They answer 1 for success and 0 for failure.
 */
#include "platform/secret_store.h"

#include <windows.h>
#include <wincred.h>

#include <cstdlib>
#include <cstring>

namespace {

enum { TARGET_UNITS = 1100 };

int store_disabled() {
  const char* v = getenv("QUILLMERE_SECRET_STORE");
  return v && !strcmp(v, "none");
}

// "Quillmere:" and the name, as UTF-16.
int target_name(const char* name, wchar_t* out) {
  const wchar_t prefix[] = L"Quillmere:";
  const int p = static_cast<int>(wcslen(prefix));
  wcscpy(out, prefix);
  // Length -1 converts the terminator too, so `out` ends in a null and n counts it: "token" gives
  // 6, placed after the 10 units of the prefix.
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, out + p, TARGET_UNITS - p);
  return n > 0;
}

}  // namespace

int secret_store_available() {
  if (store_disabled()) return 0;
  // Reading a name nobody writes tells a working store (ERROR_NOT_FOUND)
  // from none (ERROR_NO_SUCH_LOGON_SESSION and the like).
  PCREDENTIALW found = nullptr;
  if (CredReadW(L"Quillmere:(probe)", CRED_TYPE_GENERIC, 0, &found)) {
    CredFree(found);
    return 1;
  }
  return GetLastError() == ERROR_NOT_FOUND;
}

int secret_store_write(const char* name, const char* secret) {
  wchar_t target[TARGET_UNITS];
  size_t n = strlen(secret);
  if (store_disabled() || n >= SECRET_STORE_BYTES || !target_name(name, target)) return 0;
  CREDENTIALW c;
  memset(&c, 0, sizeof c);
  c.Type = CRED_TYPE_GENERIC;
  c.TargetName = target;
  // The terminator is not stored; secret_store_read puts it back.
  c.CredentialBlobSize = static_cast<DWORD>(n);
  c.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(secret));
  c.Persist = CRED_PERSIST_LOCAL_MACHINE;
  c.UserName = const_cast<wchar_t*>(L"Quillmere");
  return CredWriteW(&c, 0) ? 1 : 0;
}

int secret_store_read(const char* name, char* out, int capacity) {
  if (capacity <= 0) return 0;
  out[0] = 0;
  wchar_t target[TARGET_UNITS];
  if (store_disabled() || !target_name(name, target)) return 0;
  PCREDENTIALW found = nullptr;
  if (!CredReadW(target, CRED_TYPE_GENERIC, 0, &found)) return 0;
  DWORD n = found->CredentialBlobSize;
  // One byte stays free for the terminator: a 32-byte secret needs a capacity of 33. A secret that
  // does not fit leaves `out` empty instead of cut.
  int ok = n < static_cast<DWORD>(capacity) && (n == 0 || found->CredentialBlob);
  if (ok) {
    if (n) memcpy(out, found->CredentialBlob, n);
    out[n] = 0;
  }
  // The system's copy is wiped before it is freed, also when it was too long to hand out.
  if (n && found->CredentialBlob) SecureZeroMemory(found->CredentialBlob, n);
  CredFree(found);
  return ok;
}

int secret_store_erase(const char* name) {
  wchar_t target[TARGET_UNITS];
  if (store_disabled() || !target_name(name, target)) return 0;
  if (CredDeleteW(target, CRED_TYPE_GENERIC, 0)) return 1;
  // A secret that was not there counts as erased.
  return GetLastError() == ERROR_NOT_FOUND;
}

void secret_clear(void* p, size_t size) {
  if (p && size) SecureZeroMemory(p, size);
}

int no_core_dumps() { return 1; }
