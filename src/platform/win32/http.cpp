// WinInet backend of the HTTP service. One-shot requests are synchronous,
// on a thread of their own that the caller waits for at most their bound.
// The streaming request is asynchronous (INTERNET_FLAG_ASYNC): the worker
// waits on the completion of each call or on a stop event, so that a stop is
// prompt also where closing a handle does not wake a blocked read. Every
// buffer handed to a pending call lives in the request object, which stays
// until that call has completed, even when both owners are done with it.
#include "platform/http.h"
#include "platform/http_internal.h"

#include <windows.h>
#include <wininet.h>

#include <atomic>
#include <mutex>
#include <cstdio>
#include <cstring>
#include <new>

static void set_timeout(HINTERNET handle, DWORD option, DWORD ms) {
  InternetSetOptionA(handle, option, &ms, sizeof ms);
}

namespace {

// The one-shot bounds (any thread may start an exchange).
std::atomic<int> connect_bound_ms{HTTP_CONNECT_BOUND_MS};
std::atomic<int> exchange_bound_ms{HTTP_EXCHANGE_BOUND_MS};

// One one-shot exchange. WinInet's time-outs hold per call (a peer that
// sends a byte now and then never trips them), and where closing a handle
// does not wake a blocked call (Wine) nothing else ends it. So the exchange
// runs on a thread of its own with copies of everything it uses, and the
// caller waits for it at most the bound in all. Past the bound the caller
// closes the request handle (which cancels the blocked call where WinInet
// can) and goes; the object then belongs to the thread alone, which frees
// it when its calls have ended.
struct Exchange {
  std::atomic<int> owners{2};  // the caller and the thread
  CRITICAL_SECTION lock;
  HINTERNET request = nullptr;  // while in use; closed by whoever takes it
  std::atomic<int> expired{0};  // the caller gave up: the thread's result is not wanted
  HANDLE done = nullptr;        // manual-reset: the thread's exchange is over
  char host[256] = {};
  char* object = nullptr;
  char* headers = nullptr;  // null: none
  char* body = nullptr;     // null: a GET
  int port = 0;
  int secure = 0;
  DWORD connect_ms = 0;
  DWORD total_ms = 0;
  char* answer = nullptr;  // capacity bytes
  int capacity = 0;
  int result = -1;
};

char* copy_or_null(const char* text) {
  if (!text) return nullptr;
  size_t n = strlen(text);
  char* c = new (std::nothrow) char[n + 1];
  if (c) memcpy(c, text, n + 1);
  return c;
}

void drop_exchange(Exchange* x) {
  if (x->owners.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (x->done) CloseHandle(x->done);
  DeleteCriticalSection(&x->lock);
  delete[] x->object;
  delete[] x->headers;
  delete[] x->body;
  delete[] x->answer;
  delete x;
}

// The request handle leaves the object and is closed, unless the other
// side took it first.
void close_request(Exchange* x) {
  EnterCriticalSection(&x->lock);
  HINTERNET request = x->request;
  x->request = nullptr;
  LeaveCriticalSection(&x->lock);
  if (request) InternetCloseHandle(request);
}

int gave_up(Exchange* x) { return x->expired.load(std::memory_order_acquire); }

// The exchange itself, synchronous, on the exchange's thread.
int exchange_now(Exchange* x) {
  char* answer = x->answer;
  int capacity = x->capacity;
  const char* headers = x->headers;
  const char* body = x->body;
  answer[0] = 0;
  HINTERNET root = InternetOpenA("Mozilla/4.0", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  if (!root) return -1;
  // Each call within the bound in all as well.
  set_timeout(root, INTERNET_OPTION_CONNECT_TIMEOUT, x->connect_ms);
  set_timeout(root, INTERNET_OPTION_SEND_TIMEOUT, x->total_ms);
  set_timeout(root, INTERNET_OPTION_RECEIVE_TIMEOUT, x->total_ms);
  int result = -1;
  HINTERNET connection =
      InternetConnectA(root, x->host, static_cast<INTERNET_PORT>(x->port), nullptr,
                       nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  if (connection) {
    DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_COOKIES |
                  INTERNET_FLAG_NO_UI | INTERNET_FLAG_NO_AUTO_REDIRECT;
    if (x->secure) flags |= INTERNET_FLAG_SECURE;
    HINTERNET request = HttpOpenRequestA(connection, body ? "POST" : nullptr, x->object,
                                         nullptr, nullptr, nullptr, flags, 0);
    if (request) {
      set_timeout(request, INTERNET_OPTION_CONNECT_TIMEOUT, x->connect_ms);
      set_timeout(request, INTERNET_OPTION_SEND_TIMEOUT, x->total_ms);
      set_timeout(request, INTERNET_OPTION_RECEIVE_TIMEOUT, x->total_ms);
      EnterCriticalSection(&x->lock);
      x->request = request;
      LeaveCriticalSection(&x->lock);
      DWORD body_length = body ? static_cast<DWORD>(strlen(body)) : 0;
      if (!gave_up(x) &&
          HttpSendRequestA(request, headers && *headers ? headers : nullptr,
                           headers && *headers ? static_cast<DWORD>(-1) : 0,
                           body ? const_cast<char*>(body) : nullptr, body_length) &&
          !gave_up(x)) {
        DWORD code = 0;
        DWORD size = sizeof code;
        HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &code, &size,
                       nullptr);
        if (code != 407) {
          DWORD used = 0;
          DWORD room = static_cast<DWORD>(capacity - 1);
          int whole = 1;
          while (room > 0 && !gave_up(x)) {
            DWORD got = 0;
            if (!InternetReadFile(request, answer + used, room, &got)) {
              whole = 0;  // the body broke off (also a cut chunked encoding)
              break;
            }
            if (got == 0) break;
            used += got;
            room -= got;
          }
          if (gave_up(x)) whole = 0;
          answer[used] = 0;
          // A body that ended before its Content-Length is cut off: no
          // answer. (One longer than the room is read only as far as it.)
          // WinInet takes a connection closed inside the head as the head's
          // end: a head without a Content-Length and without the chunked
          // encoding may have lost them, and counts as cut off too.
          DWORD length = 0;
          DWORD length_size = sizeof length;
          char encoding[64];
          DWORD encoding_size = sizeof encoding;
          const int has_length = HttpQueryInfoA(request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER,
                                                &length, &length_size, nullptr) != 0;
          const int chunked = HttpQueryInfoA(request, HTTP_QUERY_TRANSFER_ENCODING, encoding,
                                             &encoding_size, nullptr) &&
                              strstr(encoding, "chunked") != nullptr;
          if (code < 100 || (!has_length && !chunked)) whole = 0;
          if (whole && room > 0 && has_length && used < length) whole = 0;
          if (whole) {
            result = static_cast<int>(code);
          } else {
            answer[0] = 0;
          }
        }
      }
      close_request(x);
    }
    InternetCloseHandle(connection);
  }
  InternetCloseHandle(root);
  return result;
}

void exchange_main(Exchange* x) {
  x->result = exchange_now(x);
  SetEvent(x->done);
  drop_exchange(x);
}

}  // namespace

void platform_http_set_bounds(int connect_ms, int total_ms) {
  connect_bound_ms.store(connect_ms, std::memory_order_relaxed);
  exchange_bound_ms.store(total_ms, std::memory_order_relaxed);
}

int platform_http_request(const HttpTarget* target, const char* headers, const char* body,
                          char* answer, int capacity) {
  if (capacity <= 0) return -1;
  answer[0] = 0;
  if (InternetAttemptConnect(0) != ERROR_SUCCESS) return -1;
  Exchange* x = new (std::nothrow) Exchange;
  if (!x) return -1;
  InitializeCriticalSection(&x->lock);
  snprintf(x->host, sizeof x->host, "%s", target->host);
  x->port = target->port;
  x->secure = target->secure;
  x->connect_ms = static_cast<DWORD>(connect_bound_ms.load(std::memory_order_relaxed));
  x->total_ms = static_cast<DWORD>(exchange_bound_ms.load(std::memory_order_relaxed));
  x->capacity = capacity;
  x->object = copy_or_null(target->object);
  x->headers = copy_or_null(headers);
  x->body = copy_or_null(body);
  x->answer = new (std::nothrow) char[static_cast<size_t>(capacity)];
  x->done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  bool ready = x->object && (x->headers || !headers) && (x->body || !body) && x->answer && x->done;
  if (ready) {
    HANDLE h = CreateThread(nullptr, 0,
                            [](LPVOID p) -> DWORD {
                              exchange_main(static_cast<Exchange*>(p));
                              return 0;
                            },
                            x, 0, nullptr);
    ready = h != nullptr;
    if (h) CloseHandle(h);
  }
  if (!ready) {
    x->owners.store(1, std::memory_order_relaxed);
    drop_exchange(x);
    return -1;
  }
  int result = -1;
  if (WaitForSingleObject(x->done, x->total_ms) == WAIT_OBJECT_0) {
    result = x->result;
    if (result != -1) memcpy(answer, x->answer, strlen(x->answer) + 1);
  } else {
    // Past the bound: the exchange failed, whatever had arrived by then.
    x->expired.store(1, std::memory_order_release);
    close_request(x);
  }
  drop_exchange(x);
  return result;
}

// ---------------------------------------------------------------------------
// The streaming request.

struct StreamRequest {
  std::atomic<int> closed{0};
  // Under the lock: the owners (the slot holder and the worker) and whether
  // an asynchronous call has not completed yet.
  std::mutex lock;
  int owners = 2;
  int pending = 0;
  HINTERNET root = nullptr;
  HINTERNET connection = nullptr;
  HINTERNET request = nullptr;
  HANDLE done = nullptr;  // auto-reset: the pending call completed
  HANDLE stop = nullptr;  // manual-reset: the request was closed
  std::atomic<DWORD> async_result{0};
  std::atomic<DWORD> async_error{0};
  int handle_opened = 0;
  int head_done = 0;
  char host[256] = {};
  char object[1024] = {};
  char* headers = nullptr;
  char* body = nullptr;
  int port = 0;
  int secure = 0;
  DWORD available = 0;
  DWORD read_count = 0;
  // How far the start came (set by the status callback).
  std::atomic<int> connected{0};
  std::atomic<int> request_sent{0};
  char failure[64] = {};  // why the start bound was reached, or empty
  char buffer[16384];
};

namespace {
std::atomic<int> stream_start_bound_ms{STREAM_START_BOUND_MS};

}  // namespace

void platform_stream_set_start_bound(int ms) {
  stream_start_bound_ms.store(ms > 0 ? ms : STREAM_START_BOUND_MS, std::memory_order_relaxed);
}

namespace {

// Frees the object once nobody owns it and no call can still write into it:
// called by whichever side ends the last of the two, after its lock.
void free_request(StreamRequest* r) {
  if (r->done) CloseHandle(r->done);
  if (r->stop) CloseHandle(r->stop);
  delete[] r->headers;
  delete[] r->body;
  delete r;
}

void drop_owner(StreamRequest* r) {
  bool last;
  {
    std::lock_guard<std::mutex> hold(r->lock);
    last = --r->owners == 0 && r->pending == 0;
  }
  if (last) free_request(r);
}

void set_pending(StreamRequest* r, int value) {
  std::lock_guard<std::mutex> hold(r->lock);
  r->pending = value;
}

void CALLBACK status_callback(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD) {
  StreamRequest* r = reinterpret_cast<StreamRequest*>(context);
  if (!r) return;
  if (status == INTERNET_STATUS_CONNECTED_TO_SERVER) r->connected.store(1);
  if (status == INTERNET_STATUS_REQUEST_SENT) r->request_sent.store(1);
  if (status == INTERNET_STATUS_REQUEST_COMPLETE) {
    const INTERNET_ASYNC_RESULT* result = static_cast<const INTERNET_ASYNC_RESULT*>(info);
    r->async_result.store(result ? static_cast<DWORD>(result->dwResult) : 0);
    r->async_error.store(result ? result->dwError : 0);
    bool last;
    {
      std::lock_guard<std::mutex> hold(r->lock);
      SetEvent(r->done);
      r->pending = 0;
      last = r->owners == 0;
    }
    if (last) free_request(r);
  }
}

// Waits for the pending call (at most ms). Answers 1 when it completed, 0
// when the request was closed first or the time ran out.
int wait_completion(StreamRequest* r, DWORD ms = INFINITE) {
  HANDLE both[2] = {r->stop, r->done};
  DWORD w = WaitForMultipleObjects(2, both, FALSE, ms);
  if (w != WAIT_OBJECT_0 + 1) return 0;
  return !r->closed.load(std::memory_order_acquire);
}

// The start bound was reached: say how far the start came.
void note_start_failure(StreamRequest* r, int bound_ms) {
  const char* what = "answer";
  if (!r->connected.load()) what = "connection";
  else if (r->secure && !r->request_sent.load()) what = "TLS handshake";
  std::snprintf(r->failure, sizeof r->failure, "no %s within %d s", what, (bound_ms + 999) / 1000);
}

char* copy_text(const char* text) {
  size_t n = strlen(text ? text : "");
  char* c = new (std::nothrow) char[n + 1];
  if (c) memcpy(c, text ? text : "", n + 1);
  return c;
}

}  // namespace

namespace {

StreamRequest* open_request(const HttpTarget* target, const char* verb) {
  StreamRequest* r = new (std::nothrow) StreamRequest;
  if (!r) return nullptr;
  snprintf(r->host, sizeof r->host, "%s", target->host);
  snprintf(r->object, sizeof r->object, "%s", target->object);
  r->port = target->port;
  r->secure = target->secure;
  r->done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  r->stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (r->done && r->stop)
    r->root = InternetOpenA(nullptr, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr,
                            INTERNET_FLAG_ASYNC);
  if (r->root) {
    // The stream: 15 s to connect, then no read time-out (a quiet stream
    // stays open; stopping it is the worker's way out).
    set_timeout(r->root, INTERNET_OPTION_CONNECT_TIMEOUT, 15000);
    set_timeout(r->root, INTERNET_OPTION_RECEIVE_TIMEOUT, 0xFFFFFFFFu);
    set_timeout(r->root, INTERNET_OPTION_DATA_RECEIVE_TIMEOUT, 0xFFFFFFFFu);
    InternetSetStatusCallbackA(r->root, status_callback);
    // The connection's notifications carry no context: only the request's
    // reach the object.
    r->connection = InternetConnectA(r->root, r->host, static_cast<INTERNET_PORT>(r->port),
                                     nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  }
  if (r->connection) {
    DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_COOKIES |
                  INTERNET_FLAG_NO_UI | INTERNET_FLAG_NO_AUTO_REDIRECT;
    if (r->secure) flags |= INTERNET_FLAG_SECURE;
    r->request = HttpOpenRequestA(r->connection, verb, r->object, nullptr, nullptr, nullptr,
                                  flags, reinterpret_cast<DWORD_PTR>(r));
  }
  if (!r->request) {
    if (r->connection) InternetCloseHandle(r->connection);
    if (r->root) InternetCloseHandle(r->root);
    free_request(r);
    return nullptr;
  }
  r->handle_opened = 1;
  return r;
}

}  // namespace

StreamRequest* platform_stream_open(const HttpTarget* target) { return open_request(target, "POST"); }

StreamRequest* platform_stream_open_get(const HttpTarget* target) { return open_request(target, "GET"); }

int platform_stream_content_type(StreamRequest* r, char* out, int capacity) {
  if (capacity <= 0) return 0;
  out[0] = 0;
  if (!r->head_done) return 0;
  DWORD size = static_cast<DWORD>(capacity);
  if (!HttpQueryInfoA(r->request, HTTP_QUERY_CONTENT_TYPE, out, &size, nullptr)) {
    out[0] = 0;
    return 0;
  }
  return 1;
}

int platform_stream_send(StreamRequest* r, const char* headers, const char* body) {
  if (r->closed.load(std::memory_order_acquire)) return 0;
  r->headers = copy_text(headers);
  r->body = copy_text(body);
  if (!r->headers || !r->body) return 0;
  ResetEvent(r->done);
  set_pending(r, 1);
  const int bound = stream_start_bound_ms.load(std::memory_order_relaxed);
  // WinInet's connect time-out covers the TCP connection only: the whole
  // start (TLS handshake and response head too) is bounded here.
  set_timeout(r->request, INTERNET_OPTION_CONNECT_TIMEOUT, static_cast<DWORD>(bound) + 1000);
  ULONGLONG start = GetTickCount64();
  BOOL ok = HttpSendRequestA(r->request, *r->headers ? r->headers : nullptr,
                             *r->headers ? static_cast<DWORD>(-1) : 0, r->body,
                             static_cast<DWORD>(strlen(r->body)));
  PeerWait wait;
  if (!ok && GetLastError() == ERROR_IO_PENDING) {
    wait.begin();
    ULONGLONG spent = GetTickCount64() - start;
    DWORD left = spent >= static_cast<ULONGLONG>(bound) ? 0 : static_cast<DWORD>(bound - spent);
    if (!wait_completion(r, left)) {
      // Still pending at the bound: the release's closing of the handles
      // cancels the call.
      if (!r->closed.load(std::memory_order_acquire)) note_start_failure(r, bound);
      return 0;
    }
    if (!r->async_result.load()) {
      if (r->async_error.load() == ERROR_INTERNET_TIMEOUT) note_start_failure(r, bound);
      return 0;
    }
  } else {
    set_pending(r, 0);
    if (!ok) return 0;
  }
  r->head_done = 1;
  return 1;
}

int platform_stream_failure(StreamRequest* r, char* out, int capacity) {
  if (capacity <= 0) return 0;
  std::snprintf(out, static_cast<size_t>(capacity), "%s", r->failure);
  return r->failure[0] != 0;
}

int platform_stream_status(StreamRequest* r, int32_t* code) {
  if (!r->head_done) return 0;
  DWORD value = 0;
  DWORD size = sizeof value;
  if (!HttpQueryInfoA(r->request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &value, &size,
                      nullptr))
    return 0;
  *code = static_cast<int32_t>(value);
  return 1;
}

int platform_stream_reason(StreamRequest* r, char* out, int capacity) {
  if (capacity <= 0) return 0;
  out[0] = 0;
  if (!r->head_done) return 0;
  DWORD size = static_cast<DWORD>(capacity);
  if (!HttpQueryInfoA(r->request, HTTP_QUERY_STATUS_TEXT, out, &size, nullptr)) {
    out[0] = 0;
    return 0;
  }
  return 1;
}

int platform_stream_read(StreamRequest* r, char* buffer, int capacity) {
  if (capacity <= 0 || !r->head_done) return 0;
  PeerWait wait;
  for (;;) {
    if (r->closed.load(std::memory_order_acquire)) return 0;
    // Ask what has arrived first: a read of more than that waits until the
    // whole buffer is filled.
    r->available = 0;
    ResetEvent(r->done);
    set_pending(r, 1);
    if (!InternetQueryDataAvailable(r->request, &r->available, 0, 0)) {
      if (GetLastError() != ERROR_IO_PENDING) {
        set_pending(r, 0);
        return 0;
      }
      wait.begin();
      if (!wait_completion(r) || !r->async_result.load()) return 0;
      continue;  // ask again: the count is known now
    }
    set_pending(r, 0);
    if (r->available == 0) return 0;  // the stream has ended
    DWORD want = r->available;
    if (want > sizeof r->buffer) want = sizeof r->buffer;
    if (want > static_cast<DWORD>(capacity)) want = static_cast<DWORD>(capacity);
    r->read_count = 0;
    ResetEvent(r->done);
    set_pending(r, 1);
    if (!InternetReadFile(r->request, r->buffer, want, &r->read_count)) {
      if (GetLastError() != ERROR_IO_PENDING) {
        set_pending(r, 0);
        return 0;
      }
      if (!wait_completion(r) || !r->async_result.load()) return 0;
    } else {
      set_pending(r, 0);
    }
    if (r->read_count == 0) return 0;
    if (r->closed.load(std::memory_order_acquire)) return 0;
    memcpy(buffer, r->buffer, r->read_count);
    return static_cast<int>(r->read_count);
  }
}

void platform_stream_close(StreamRequest* r) {
  r->closed.store(1, std::memory_order_release);
  SetEvent(r->stop);
  drop_owner(r);
}

void platform_stream_release(StreamRequest* r) {
  // Closing the request handle cancels a pending call; its completion, if
  // it still comes, finds the object in place.
  InternetCloseHandle(r->request);
  InternetCloseHandle(r->connection);
  InternetCloseHandle(r->root);
  drop_owner(r);
}
