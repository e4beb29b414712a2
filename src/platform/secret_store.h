#pragma once
// Secrets at rest and in memory.
//   secret_store_available : 1 when the system's credential store answers
//   secret_store_write     : keep a secret under a name
//   secret_store_read      : the secret kept under a name
//   secret_store_erase     : forget the secret kept under a name
//   secret_clear           : overwrite a buffer that held a secret
//   no_core_dumps          : this process writes no core file
//
// Names are printable ASCII or UTF-8 of up to 1023 bytes, chosen by the
// caller ("<settings file>|<source>|<field>"); every source keeps its
// secrets through these calls under names of its own. Secrets are text of
// up to SECRET_STORE_BYTES - 1 bytes.
//
// Linux: the Secret Service (libsecret) on the session bus, in the default
// collection; it counts as answering only when DBUS_SESSION_BUS_ADDRESS is
// set and a service there takes a call within a few seconds (no bus is
// started for it). Windows: the Credential Manager (CredWriteW, CredReadW,
// CredDeleteW; generic credentials of the logged-on user).
// QUILLMERE_SECRET_STORE=none in the environment makes every call answer
// "no store" (the settings file then keeps the secret as before).
#include <cstddef>

enum { SECRET_STORE_BYTES = 1024 };

// 1 when a store answers; asked once, the answer is kept for the process.
int secret_store_available();

// Answers 1 when the store holds `secret` under `name` afterwards.
int secret_store_write(const char* name, const char* secret);

// Answers 1 with the secret in out, or 0 with out empty (nothing kept under
// the name, no store, or a secret longer than capacity - 1).
int secret_store_read(const char* name, char* out, int capacity);

// Answers 1 when nothing is kept under the name afterwards.
int secret_store_erase(const char* name);

// Overwrites size bytes in a way the compiler keeps (explicit_bzero,
// SecureZeroMemory).
void secret_clear(void* p, size_t size);

// Core dumps off for this process: Linux prctl(PR_SET_DUMPABLE, 0), which
// also keeps other processes of the user from attaching to it, and
// RLIMIT_CORE 0. QUILLMERE_CORE_DUMPS=1 leaves both as they are (for
// debugging). Windows writes no dump unless the administrator configured
// Windows Error Reporting's LocalDumps; nothing is changed there. Answers 1
// when dumps are off (or left on by request), 0 when a call failed.
int no_core_dumps();
