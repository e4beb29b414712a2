#include "service/stream_internal.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/texts.h"
#include "core/display_state.h"
#include "core/tweet_ring.h"
#include "intake/stream_line.h"
#include "platform/http.h"
#include "platform/secret_store.h"
#include "platform/text_convert.h"
#include "service/deployment.h"
#include "service/http_exchange.h"
#include "service/oauth.h"
#include "service/stream_worker.h"

namespace {

const char kFilterPath[] = "/1/statuses/filter.json";

}  // namespace

struct StreamWorker : WorkerCore {
  char token[STREAM_TOKEN_BYTES];
  char token_secret[STREAM_TOKEN_BYTES];
  char track_body[TRACK_BODY_BYTES];
  char url[HTTP_HOST_BYTES + sizeof kFilterPath + 16];
  char host[HTTP_HOST_BYTES];
  char ca_file[DEPLOYMENT_TEXT_BYTES];
  HttpTarget target;
  StreamRequest* request;
  StreamBuffer buffer;
};

namespace {

std::atomic<int32_t> reconnect_on{0};
std::atomic<int32_t> connection_state{STREAM_STATE_NONE};
std::atomic<int32_t> accepted_streams{0};
std::atomic<int32_t> attempts{0};
int last_stop_joined = 1;  // UI thread only

void release_worker(WorkerCore* core) {
  StreamWorker* w = static_cast<StreamWorker*>(core);
  secret_clear(w->token_secret, sizeof w->token_secret);
  delete w;
}

int ingest_line(char* line, void* user) {
  StreamWorker* w = static_cast<StreamWorker*>(user);
  if (!worker_gate_enter(w)) return 0;
  ingest_stream_line(line);
  worker_gate_leave(w);
  return 1;
}

int refused(StreamRequest* request) {
  int32_t code = 0;
  if (!platform_stream_status(request, &code)) return 0;
  return code == 401 || code == 403;
}

// One signed POST and its stream. A stream that was accepted starts the
// pauses from the first again; a refusal (401, 403) is not tried again.
WorkerOutcome run_attempt(WorkerCore* core, int* opened, int* lasted) {
  StreamWorker* w = static_cast<StreamWorker*>(core);
  attempts.fetch_add(1, std::memory_order_relaxed);
  worker_set_state(w, STREAM_STATE_CONNECTING);
  worker_gated_status(w, STATUS_CONNECTING, 0);
  w->request = platform_stream_open(&w->target);
  if (!w->request) {
    worker_gated_status(w, STATUS_CONNECT_FAILED, STATUS_SHOW_MS);
    return WORKER_TRY_AGAIN;
  }
  if (!worker_publish_request(w, w->request)) {
    // Stopped before the request could be sent.
    worker_take_back_request(w->request);
    worker_gated_status(w, STATUS_DISCONNECTED, STATUS_SHOW_MS);
    return WORKER_GIVE_UP;
  }
  char headers[1024];
  // An unsigned request goes out without the two headers; the service then
  // refuses it and the refusal is shown.
  sign_post_headers(headers, sizeof headers, w->url, w->track_body, w->token, w->token_secret);
  int sent = platform_stream_send(w->request, headers, w->track_body);
  int accepted = 0;
  if (worker_gate_enter(w)) {
    accepted = report_stream_failure(w->request);
    worker_gate_leave(w);
  }
  if (sent && accepted && worker_gated_status(w, STATUS_CONNECTED, STATUS_SHOW_MS)) {
    accepted_streams.fetch_add(1, std::memory_order_relaxed);
    worker_set_state(w, STREAM_STATE_CONNECTED);
    StreamBuffer* b = &w->buffer;
    b->count = 0;
    for (;;) {
      if (stream_buffer_drop_if_full(b) && !worker_gated_status(w, STATUS_READ_BUFFER_OVER, STATUS_SHOW_MS))
        break;
      int n = platform_stream_read(w->request, b->data + b->count, STREAM_BUFFER_BYTES - b->count);
      if (n <= 0) break;
      if (!stream_buffer_take_lines(b, n, ingest_line, w)) break;
    }
    worker_take_back_request(w->request);
    worker_gated_status(w, STATUS_DISCONNECTED, STATUS_SHOW_MS);
    *opened = 1;
    *lasted = 1;
    return WORKER_TRY_AGAIN;
  }
  const int was_refused = !accepted && refused(w->request);
  worker_take_back_request(w->request);
  if (was_refused && !worker_stopping(w)) {
    worker_set_state(w, STREAM_STATE_REFUSED);
    return WORKER_GIVE_UP;
  }
  return WORKER_TRY_AGAIN;
}

int is_utf8_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

int report_stream_failure(StreamRequest* request) {
  int32_t code = 0;
  char text[FAILURE_TEXT_UNITS + 32];
  const size_t p = strlen(kConnectFailedPrefix);
  memcpy(text, kConnectFailedPrefix, p + 1);
  if (!platform_stream_status(request, &code)) {
    // The start bound was reached: say what never came.
    if (platform_stream_failure(request, text + p, static_cast<int>(sizeof text - p))) {
      char16_t wide[FAILURE_TEXT_UNITS];
      platform_narrow_to_utf16(text, wide, FAILURE_TEXT_UNITS);
      set_failure_text(wide);
      set_status(STATUS_FAILURE_TEXT, STATUS_SHOW_MS);
      return 0;
    }
    set_status(STATUS_CONNECT_FAILED, STATUS_SHOW_MS);
    return 0;
  }
  if (code == 200) return 1;
  if (!platform_stream_reason(request, text + p, static_cast<int>(sizeof text - p))) {
    set_status(STATUS_CONNECT_FAILED, STATUS_SHOW_MS);
    return 0;
  }
  clean_network_text(text + p);  // shown and printed, never obeyed
  char16_t wide[FAILURE_TEXT_UNITS];
  platform_narrow_to_utf16(text, wide, FAILURE_TEXT_UNITS);
  set_failure_text(wide);
  set_status(STATUS_FAILURE_TEXT, STATUS_SHOW_MS);
  return 0;
}

void make_track_body(const char* hashtag_utf8, char* body) {
  char list[TRACK_LIST_BYTES];
  size_t n = strlen(hashtag_utf8);
  if (n > TRACK_LIST_BYTES - 1) {
    n = TRACK_LIST_BYTES - 1;
    while (n > 0 && is_utf8_continuation(static_cast<unsigned char>(hashtag_utf8[n]))) n--;
  }
  size_t o = 0;
  for (size_t i = 0; i < n; i++) {
    char c = hashtag_utf8[i];
    if (c == ' ') {
      if (i + 1 < n && hashtag_utf8[i + 1] == ' ') continue;
      c = ',';
    }
    list[o++] = c;
  }
  list[o] = 0;
  memcpy(body, "track=", 6);
  percent_encode(body + 6, list);
}

int stream_buffer_drop_if_full(StreamBuffer* b) {
  if (b->count < STREAM_BUFFER_BYTES) return 0;
  b->count = 0;
  return 1;
}

int stream_buffer_take_lines(StreamBuffer* b, int added, StreamLineSink sink, void* user) {
  int c = b->count + added;
  int start = 0;
  int scan = b->count;  // bytes before it were already searched
  int keep_going = 1;
  for (;;) {
    char* cr = static_cast<char*>(memchr(b->data + scan, '\r', static_cast<size_t>(c - scan)));
    if (!cr) break;
    int i = static_cast<int>(cr - b->data);
    *cr = 0;
    if (!sink(b->data + start, user)) {
      keep_going = 0;
      start = i + 1;
      break;
    }
    start = i + 1;
    scan = start;
  }
  if (start > 0) memmove(b->data, b->data + start, static_cast<size_t>(c - start));
  b->count = c - start;
  return keep_going;
}

int stream_buffer_feed(StreamBuffer* b, const char* chunk, int length, StreamLineSink sink, void* user,
                       int* overflows) {
  while (length > 0) {
    if (stream_buffer_drop_if_full(b) && overflows) (*overflows)++;
    int room = STREAM_BUFFER_BYTES - b->count;
    int n = length < room ? length : room;
    memcpy(b->data + b->count, chunk, static_cast<size_t>(n));
    chunk += n;
    length -= n;
    if (!stream_buffer_take_lines(b, n, sink, user)) return 0;
  }
  return 1;
}

void stop_stream_worker() {
  StreamWorker* w = display_state.stream_thread;
  if (!w) return;
  display_state.stream_thread = nullptr;
  last_stop_joined = worker_stop(w, worker_close_request_slot);
}

void stream_connect(const char* token, const char* token_secret, const char* hashtag) {
  char utf8[TRACK_LIST_BYTES];
  worker_take_hashtag(hashtag, utf8, sizeof utf8);
  if (display_state.stream_thread) stop_stream_worker();

  StreamWorker* w = worker_new<StreamWorker>();
  if (!w) return;
  snprintf(w->token, sizeof w->token, "%s", token ? token : "");
  snprintf(w->token_secret, sizeof w->token_secret, "%s", token_secret ? token_secret : "");
  make_track_body(utf8, w->track_body);
  snprintf(w->url, sizeof w->url, "https://%s%s", deployment.stream_host, kFilterPath);
  snprintf(w->ca_file, sizeof w->ca_file, "%s", deployment.ca_file);
  const char* object = kFilterPath;
  w->target.secure = 1;
  w->target.port = 443;
  if (!split_url(w->url, &w->target.secure, w->host, sizeof w->host, &w->target.port, &object)) {
    w->host[0] = 0;
  }
  w->target.host = w->host;
  w->target.object = kFilterPath;
  w->target.ca_file = w->ca_file;
  w->request = nullptr;
  w->buffer.count = 0;
  display_state.stream_thread = w;
  worker_start(w, &connection_state, run_attempt, release_worker);
}

int stream_worker_running() { return worker_running(display_state.stream_thread); }

void stream_set_reconnect(int32_t on) { reconnect_on.store(on ? 1 : 0, std::memory_order_release); }
int32_t stream_reconnect() { return reconnect_on.load(std::memory_order_acquire); }
int32_t stream_state() { return connection_state.load(std::memory_order_acquire); }
int32_t stream_attempt_count() { return attempts.load(std::memory_order_relaxed); }
int32_t stream_accepted_count() { return accepted_streams.load(std::memory_order_relaxed); }
int stream_last_stop_joined() { return last_stop_joined; }
