// libcurl backend of the HTTP service. One-shot requests use an easy handle;
// the streaming request runs an easy handle inside a multi handle so that
// curl_multi_poll can be woken from another thread (curl_multi_wakeup) and
// a stop is prompt even while the service sends nothing.
#include "platform/http.h"
#include "platform/http_internal.h"

#include <curl/curl.h>
#include <signal.h>
#include <strings.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

void global_init() {
  static const int done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // A peer that has gone must not end the process: TLS writes to a closed
    // socket would raise SIGPIPE (curl runs without its own signal handling,
    // CURLOPT_NOSIGNAL, as threads need).
    struct sigaction old;
    if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) signal(SIGPIPE, SIG_IGN);
    return 1;
  }();
  (void)done;
}

int format_url(char* out, size_t capacity, const HttpTarget* t) {
  int n = snprintf(out, capacity, "%s://%s:%d%s", t->secure ? "https" : "http", t->host, t->port,
                   t->object);
  return n > 0 && static_cast<size_t>(n) < capacity;
}

// Splits a CR LF separated header block into a curl list. "Expect:" keeps
// curl from waiting for a 100 Continue.
curl_slist* header_list(const char* headers) {
  curl_slist* list = curl_slist_append(nullptr, "Expect:");
  if (!list) return nullptr;
  const char* p = headers ? headers : "";
  char line[2048];
  while (*p) {
    size_t n = strcspn(p, "\r\n");
    if (n > 0 && n < sizeof line) {
      memcpy(line, p, n);
      line[n] = 0;
      curl_slist* next = curl_slist_append(list, line);
      if (!next) {
        curl_slist_free_all(list);
        return nullptr;
      }
      list = next;
    }
    p += n;
    while (*p == '\r' || *p == '\n') p++;
  }
  return list;
}

void common_options(CURL* easy, const char* url, const HttpTarget* t, curl_slist* headers,
                    const char* body) {
  curl_easy_setopt(easy, CURLOPT_URL, url);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, "Mozilla/4.0");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 15L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  if (t->ca_file && *t->ca_file) curl_easy_setopt(easy, CURLOPT_CAINFO, t->ca_file);
  if (body) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(strlen(body)));
    curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, body);
  }
}

struct Answer {
  char* data;
  size_t room;  // bytes still free, the terminator excluded
  size_t used;
  int cut;        // the room ran out and the transfer was ended here
  int head_done;  // the blank line after a final status line came
  int chunked;    // that head said "Transfer-Encoding: chunked"
  char tail[4];   // the last body bytes as they came, chunk framing included
  int tail_used;
};

int starts_with_nocase(const char* data, size_t n, const char* prefix) {
  size_t k = strlen(prefix);
  if (n < k) return 0;
  for (size_t i = 0; i < k; i++) {
    char c = data[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return 0;
  }
  return 1;
}

// Notes where the head ends and how the body is framed: curl takes a
// connection that closes inside the head as the end of an answer.
size_t answer_header(char* data, size_t size, size_t count, void* user) {
  Answer* a = static_cast<Answer*>(user);
  size_t n = size * count;
  if (starts_with_nocase(data, n, "http/")) {
    size_t i = 5;
    while (i < n && data[i] != ' ') i++;
    a->head_done = 0;
    a->chunked = 0;
    a->tail_used = 0;
    // A 1xx head is followed by another.
    if (i + 1 < n && data[i + 1] == '1') a->head_done = -1;
  } else if ((n == 2 && data[0] == '\r' && data[1] == '\n') || (n == 1 && data[0] == '\n')) {
    a->head_done = a->head_done == -1 ? 0 : 1;
  } else if (starts_with_nocase(data, n, "transfer-encoding:")) {
    for (size_t i = 18; i + 7 <= n; i++)
      if (starts_with_nocase(data + i, n - i, "chunked")) a->chunked = 1;
  }
  return n;
}

// The body's bytes as received: a chunked body is whole only when its last
// chunk and the blank line after it ("0" CR LF ... CR LF) came.
int answer_debug(CURL*, curl_infotype type, char* data, size_t n, void* user) {
  if (type != CURLINFO_DATA_IN) return 0;
  Answer* a = static_cast<Answer*>(user);
  for (size_t i = 0; i < n; i++) {
    if (a->tail_used == 4) {
      memmove(a->tail, a->tail + 1, 3);
      a->tail_used = 3;
    }
    a->tail[a->tail_used++] = data[i];
  }
  return 0;
}

size_t answer_write(char* data, size_t size, size_t count, void* user) {
  Answer* a = static_cast<Answer*>(user);
  size_t n = size * count;
  size_t take = n < a->room ? n : a->room;
  memcpy(a->data + a->used, data, take);
  a->used += take;
  a->room -= take;
  a->data[a->used] = 0;
  // The room is used up: end the transfer, the rest is not wanted.
  if (a->room == 0 && take < n) {
    a->cut = 1;
    return 0;
  }
  return n;
}

// The one-shot bounds (any thread may start an exchange).
std::atomic<int> connect_bound_ms{HTTP_CONNECT_BOUND_MS};
std::atomic<int> exchange_bound_ms{HTTP_EXCHANGE_BOUND_MS};

}  // namespace

void platform_http_set_bounds(int connect_ms, int total_ms) {
  connect_bound_ms.store(connect_ms, std::memory_order_relaxed);
  exchange_bound_ms.store(total_ms, std::memory_order_relaxed);
}

int platform_http_request(const HttpTarget* target, const char* headers, const char* body,
                          char* answer, int capacity) {
  if (capacity <= 0) return -1;
  answer[0] = 0;
  global_init();
  char url[2048];
  if (!format_url(url, sizeof url, target)) return -1;
  CURL* easy = curl_easy_init();
  if (!easy) return -1;
  curl_slist* list = header_list(headers);
  if (!list) {
    curl_easy_cleanup(easy);
    return -1;
  }
  Answer a = {answer, static_cast<size_t>(capacity - 1), 0, 0, 0, 0, {0, 0, 0, 0}, 0};
  common_options(easy, url, target, list, body);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, answer_write);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &a);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, answer_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &a);
  // The debug channel is the one that shows the chunk framing; nothing is
  // printed.
  curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, answer_debug);
  curl_easy_setopt(easy, CURLOPT_DEBUGDATA, &a);
  curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
  // A one-shot exchange never holds the UI thread for ever: its bounds to
  // connect (the TLS handshake included) and in all (the stream has none).
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(connect_bound_ms.load(std::memory_order_relaxed)));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(exchange_bound_ms.load(std::memory_order_relaxed)));
  CURLcode rc = curl_easy_perform(easy);
  long code = 0;
  long connect_code = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
  curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connect_code);
  curl_easy_cleanup(easy);
  curl_slist_free_all(list);
  int result = -1;
  if (code == 407 || connect_code == 407) {
    result = -1;
  } else if (code > 0 && a.head_done == 1 &&
             ((rc == CURLE_WRITE_ERROR && a.cut) ||
              (rc == CURLE_OK && (!a.chunked || (a.tail_used == 4 && !memcmp(a.tail, "\r\n\r\n", 4)))))) {
    // The whole answer came, or as much of it as the room holds.
    result = static_cast<int>(code);
  } else {
    // No head, or a body that ended before its Content-Length or before the
    // end of its chunked encoding (CURLE_PARTIAL_FILE, a receive error): a
    // cut-off answer is no answer.
    result = -1;
  }
  // Past a bound the exchange failed, whatever had arrived by then.
  if (rc == CURLE_OPERATION_TIMEDOUT) result = -1;
  if (result == -1) answer[0] = 0;
  return result;
}

// ---------------------------------------------------------------------------
// The streaming request.

namespace {
std::atomic<int> stream_start_bound_ms{STREAM_START_BOUND_MS};

}  // namespace

void platform_stream_set_start_bound(int ms) {
  stream_start_bound_ms.store(ms > 0 ? ms : STREAM_START_BOUND_MS, std::memory_order_relaxed);
}

struct StreamRequest {
  std::atomic<int> owners{2};
  std::atomic<int> closed{0};
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  HttpTarget target{};
  char host[256] = {};
  char object[1024] = {};
  char ca_file[1024] = {};
  char url[2048] = {};

  // Worker side only.
  int added = 0;
  int finished = 0;  // the transfer is over (ended or failed)
  CURLcode result = CURLE_OK;
  int connected = 0;  // bytes went out: the TLS hello, or the request
  char failure[64] = {};  // why the start bound was reached, or empty
  int head_done = 0;
  int paused = 0;
  int get = 0;  // a GET: the send carries no body
  int32_t status = 0;
  int status_known = 0;
  char reason[256] = {};
  char content_type[256] = {};
  // Bytes received and not yet read. curl hands over at most
  // CURL_MAX_WRITE_SIZE at a time; a chunk that does not fit pauses the
  // transfer until the worker has read what is held.
  char staging[2 * CURL_MAX_WRITE_SIZE];
  size_t stage_start = 0;
  size_t stage_end = 0;
};

namespace {

size_t stream_write(char* data, size_t size, size_t count, void* user) {
  StreamRequest* r = static_cast<StreamRequest*>(user);
  size_t n = size * count;
  if (r->closed.load(std::memory_order_acquire)) return 0;
  if (r->stage_start == r->stage_end) r->stage_start = r->stage_end = 0;
  if (sizeof r->staging - r->stage_end < n) {
    if (r->stage_start > 0) {
      memmove(r->staging, r->staging + r->stage_start, r->stage_end - r->stage_start);
      r->stage_end -= r->stage_start;
      r->stage_start = 0;
    }
    if (sizeof r->staging - r->stage_end < n) {
      r->paused = 1;
      return CURL_WRITEFUNC_PAUSE;
    }
  }
  memcpy(r->staging + r->stage_end, data, n);
  r->stage_end += n;
  return n;
}

// Each status line ("HTTP/1.1 200 OK") starts a head; the blank line after
// a final (non-1xx) status ends it.
size_t stream_header(char* data, size_t size, size_t count, void* user) {
  StreamRequest* r = static_cast<StreamRequest*>(user);
  size_t n = size * count;
  if (n >= 5 && memcmp(data, "HTTP/", 5) == 0) {
    size_t i = 5;
    while (i < n && data[i] != ' ') i++;
    while (i < n && data[i] == ' ') i++;
    int32_t code = 0;
    int digits = 0;
    while (i < n && data[i] >= '0' && data[i] <= '9' && digits < 3) {
      code = code * 10 + (data[i] - '0');
      i++;
      digits++;
    }
    r->status = code;
    r->status_known = digits == 3;
    r->content_type[0] = 0;
    if (i < n && data[i] == ' ') i++;
    size_t end = n;
    while (end > i && (data[end - 1] == '\r' || data[end - 1] == '\n')) end--;
    size_t len = end - i;
    if (len >= sizeof r->reason) len = sizeof r->reason - 1;
    memcpy(r->reason, data + i, len);
    r->reason[len] = 0;
  } else if (n > 13 && strncasecmp(data, "content-type:", 13) == 0) {
    size_t i = 13;
    while (i < n && (data[i] == ' ' || data[i] == '\t')) i++;
    size_t end = n;
    while (end > i && (data[end - 1] == '\r' || data[end - 1] == '\n' || data[end - 1] == ' ')) end--;
    size_t len = end - i;
    if (len >= sizeof r->content_type) len = sizeof r->content_type - 1;
    memcpy(r->content_type, data + i, len);
    r->content_type[len] = 0;
  } else if ((n == 2 && data[0] == '\r' && data[1] == '\n') || (n == 1 && data[0] == '\n')) {
    if (r->status_known && (r->status < 100 || r->status >= 200)) r->head_done = 1;
  }
  return n;
}

// Notes the first bytes sent: the connection stands (curl's connect time
// is set only once the TLS handshake is done too).
int stream_debug(CURL*, curl_infotype type, char*, size_t, void* user) {
  if (type == CURLINFO_SSL_DATA_OUT || type == CURLINFO_HEADER_OUT)
    static_cast<StreamRequest*>(user)->connected = 1;
  return 0;
}

void drop_owner(StreamRequest* r) {
  if (r->owners.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (r->added) curl_multi_remove_handle(r->multi, r->easy);
  if (r->easy) curl_easy_cleanup(r->easy);
  if (r->multi) curl_multi_cleanup(r->multi);
  if (r->headers) curl_slist_free_all(r->headers);
  delete r;
}

// One round of the transfer: perform, note its end, and wait for activity
// (at most wait_ms; a close wakes the wait at once).
void pump(StreamRequest* r, int wait_ms = 1000) {
  int running = 0;
  curl_multi_perform(r->multi, &running);
  int left = 0;
  while (CURLMsg* m = curl_multi_info_read(r->multi, &left)) {
    if (m->msg == CURLMSG_DONE) {
      r->finished = 1;
      r->result = m->data.result;
    }
  }
  if (r->finished || r->closed.load(std::memory_order_acquire)) return;
  if (r->head_done && r->stage_start != r->stage_end) return;
  curl_multi_poll(r->multi, nullptr, 0, wait_ms, nullptr);
}

// The start bound was reached: say how far the start came.
void note_start_failure(StreamRequest* r, int bound_ms) {
  curl_off_t handshaken = 0;
  curl_easy_getinfo(r->easy, CURLINFO_APPCONNECT_TIME_T, &handshaken);
  const char* what = "answer";
  if (!r->connected) what = "connection";
  else if (r->target.secure && handshaken == 0) what = "TLS handshake";
  snprintf(r->failure, sizeof r->failure, "no %s within %d s", what, (bound_ms + 999) / 1000);
}

}  // namespace

StreamRequest* platform_stream_open(const HttpTarget* target) {
  global_init();
  StreamRequest* r = new (std::nothrow) StreamRequest;
  if (!r) return nullptr;
  snprintf(r->host, sizeof r->host, "%s", target->host);
  snprintf(r->object, sizeof r->object, "%s", target->object);
  snprintf(r->ca_file, sizeof r->ca_file, "%s", target->ca_file ? target->ca_file : "");
  r->target = *target;
  r->target.host = r->host;
  r->target.object = r->object;
  r->target.ca_file = r->ca_file;
  r->multi = curl_multi_init();
  r->easy = curl_easy_init();
  if (!r->multi || !r->easy || !format_url(r->url, sizeof r->url, &r->target)) {
    r->owners.store(1);
    drop_owner(r);
    return nullptr;
  }
  return r;
}

int platform_stream_send(StreamRequest* r, const char* headers, const char* body) {
  if (r->closed.load(std::memory_order_acquire)) return 0;
  r->headers = header_list(headers);
  if (!r->headers) return 0;
  common_options(r->easy, r->url, &r->target, r->headers, r->get ? nullptr : (body ? body : ""));
  curl_easy_setopt(r->easy, CURLOPT_WRITEFUNCTION, stream_write);
  curl_easy_setopt(r->easy, CURLOPT_WRITEDATA, r);
  curl_easy_setopt(r->easy, CURLOPT_HEADERFUNCTION, stream_header);
  curl_easy_setopt(r->easy, CURLOPT_HEADERDATA, r);
  curl_easy_setopt(r->easy, CURLOPT_TCP_KEEPALIVE, 1L);
  // Only for the debug channel's notice of the first bytes sent; nothing is
  // printed.
  curl_easy_setopt(r->easy, CURLOPT_DEBUGFUNCTION, stream_debug);
  curl_easy_setopt(r->easy, CURLOPT_DEBUGDATA, r);
  curl_easy_setopt(r->easy, CURLOPT_VERBOSE, 1L);
  const int bound = stream_start_bound_ms.load(std::memory_order_relaxed);
  // curl's own connect bound (which covers the TLS handshake) a little
  // later than ours, so that ours tells how far the start came.
  curl_easy_setopt(r->easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(bound) + 1000L);
  if (curl_multi_add_handle(r->multi, r->easy) != CURLM_OK) return 0;
  r->added = 1;
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  PeerWait wait;
  wait.begin();
  while (!r->head_done && !r->finished && !r->closed.load(std::memory_order_acquire)) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long spent = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (spent >= bound) {
      note_start_failure(r, bound);
      return 0;
    }
    long long left = bound - spent;
    pump(r, left < 1000 ? static_cast<int>(left) : 1000);
  }
  if (!r->head_done && r->finished && r->result == CURLE_OPERATION_TIMEDOUT) note_start_failure(r, bound);
  return r->head_done && !r->closed.load(std::memory_order_acquire);
}

StreamRequest* platform_stream_open_get(const HttpTarget* target) {
  StreamRequest* r = platform_stream_open(target);
  if (r) r->get = 1;
  return r;
}

int platform_stream_content_type(StreamRequest* r, char* out, int capacity) {
  if (capacity <= 0) return 0;
  out[0] = 0;
  if (!r->head_done || !r->content_type[0]) return 0;
  snprintf(out, static_cast<size_t>(capacity), "%s", r->content_type);
  return 1;
}

int platform_stream_failure(StreamRequest* r, char* out, int capacity) {
  if (capacity <= 0) return 0;
  snprintf(out, static_cast<size_t>(capacity), "%s", r->failure);
  return r->failure[0] != 0;
}

int platform_stream_status(StreamRequest* r, int32_t* code) {
  if (!r->head_done || !r->status_known) return 0;
  *code = r->status;
  return 1;
}

int platform_stream_reason(StreamRequest* r, char* out, int capacity) {
  if (capacity <= 0) return 0;
  out[0] = 0;
  if (!r->head_done) return 0;
  snprintf(out, static_cast<size_t>(capacity), "%s", r->reason);
  return 1;
}

int platform_stream_read(StreamRequest* r, char* buffer, int capacity) {
  if (capacity <= 0) return 0;
  PeerWait wait;
  for (;;) {
    if (r->closed.load(std::memory_order_acquire)) return 0;
    if (r->stage_start != r->stage_end) {
      size_t n = r->stage_end - r->stage_start;
      if (n > static_cast<size_t>(capacity)) n = static_cast<size_t>(capacity);
      memcpy(buffer, r->staging + r->stage_start, n);
      r->stage_start += n;
      return static_cast<int>(n);
    }
    if (r->paused) {
      r->paused = 0;
      curl_easy_pause(r->easy, CURLPAUSE_CONT);
      continue;
    }
    if (r->finished || !r->added) return 0;
    wait.begin();
    pump(r);
  }
}

void platform_stream_close(StreamRequest* r) {
  r->closed.store(1, std::memory_order_release);
  curl_multi_wakeup(r->multi);
  drop_owner(r);
}

void platform_stream_release(StreamRequest* r) { drop_owner(r); }
