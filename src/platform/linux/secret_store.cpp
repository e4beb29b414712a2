/*
 * Keeps named secrets in the desktop's secret service through libsecret, with helpers that wipe
 * memory and turn core dumps off. Write, read and erase first ask for the cached availability,
 * then take the one lock and start a watch that cancels the blocking call at the time limit. The
 * availability check takes the same non-recursive lock for its probe, so it must run before the
 * caller locks.
 */
#include "platform/secret_store.h"

#include <libsecret/secret.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {
      "org.quillmere.Secret",
      SECRET_SCHEMA_NONE,
      {{"name", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Every call to the service is given up after this long: a service that
// waits for a prompt nobody answers must not hold the program.
const int CALL_LIMIT_MS = 5000;

// Cancels `c` unless done() is called within the limit.
struct CallWatch {
  GCancellable* cancel = g_cancellable_new();
  std::mutex lock;
  std::condition_variable wake;
  bool finished = false;
  std::thread watcher;
  CallWatch() {
    watcher = std::thread([this] {
      std::unique_lock<std::mutex> hold(lock);
      if (!wake.wait_for(hold, std::chrono::milliseconds(CALL_LIMIT_MS), [this] { return finished; }))
        g_cancellable_cancel(cancel);
    });
  }
  // Sets the flag under the lock so that the watcher cannot miss it between its test and its
  // sleep, then joins before the unref, because the thread may still be using the cancellable.
  ~CallWatch() {
    {
      std::lock_guard<std::mutex> hold(lock);
      finished = true;
    }
    wake.notify_all();
    watcher.join();
    g_object_unref(cancel);
  }
};

int store_disabled() {
  const char* v = getenv("QUILLMERE_SECRET_STORE");
  return v && !strcmp(v, "none");
}

std::mutex store_lock;  // one call to the service at a time
// -1 until a check has finished, then 0 or 1 for the rest of the process: a probe that timed out
// is not repeated.
std::atomic<int> availability{-1};

}  // namespace

int secret_store_available() {
  int known = availability.load(std::memory_order_acquire);
  if (known >= 0) return known;
  int answer = 0;
  const char* bus = getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!store_disabled() && bus && bus[0]) {
    std::lock_guard<std::mutex> hold(store_lock);
    CallWatch watch;
    GError* error = nullptr;
    // Loading the collections asks the service itself: a bus without one
    // (or one that does not answer in time) gives an error.
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, watch.cancel, &error);
    if (service) {
      answer = 1;
      g_object_unref(service);
    }
    if (error) g_error_free(error);
  }
  availability.store(answer, std::memory_order_release);
  return answer;
}

int secret_store_write(const char* name, const char* secret) {
  // The length test leaves room for the terminator, so an accepted secret fits a buffer of
  // SECRET_STORE_BYTES.
  if (!secret_store_available() || strlen(secret) >= SECRET_STORE_BYTES) return 0;
  std::lock_guard<std::mutex> hold(store_lock);
  CallWatch watch;
  GError* error = nullptr;
  gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "Quillmere", secret,
                                           watch.cancel, &error, "name", name, nullptr);
  if (error) g_error_free(error);
  return ok ? 1 : 0;
}

int secret_store_read(const char* name, char* out, int capacity) {
  if (capacity <= 0) return 0;
  out[0] = 0;
  if (!secret_store_available()) return 0;
  std::lock_guard<std::mutex> hold(store_lock);
  CallWatch watch;
  GError* error = nullptr;
  gchar* found = secret_password_lookup_sync(schema(), watch.cancel, &error, "name", name, nullptr);
  if (error) g_error_free(error);
  if (!found) return 0;
  size_t n = strlen(found);
  // Too long a secret is refused whole, not cut: 32 bytes of text need a capacity of 33, and at 32
  // the answer is 0 with out empty.
  int ok = n < static_cast<size_t>(capacity);
  if (ok) memcpy(out, found, n + 1);
  secret_password_free(found);  // cleared before it is freed
  return ok;
}

int secret_store_erase(const char* name) {
  if (!secret_store_available()) return 0;
  std::lock_guard<std::mutex> hold(store_lock);
  CallWatch watch;
  GError* error = nullptr;
  secret_password_clear_sync(schema(), watch.cancel, &error, "name", name, nullptr);
  // The call's own result is also false when nothing matched, so the error decides: erasing a name
  // that is not there counts as success.
  int ok = error == nullptr;
  if (error) g_error_free(error);
  return ok;
}

void secret_clear(void* p, size_t size) {
  if (p && size) explicit_bzero(p, size);
}

int no_core_dumps() {
  const char* keep = getenv("QUILLMERE_CORE_DUMPS");
  if (keep && !strcmp(keep, "1")) return 1;
  struct rlimit none = {0, 0};
  int ok = setrlimit(RLIMIT_CORE, &none) == 0;
  // Tried even when the limit could not be set; both must succeed for a 1.
  ok = prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 && ok;
  return ok;
}
