/*
 * Keeps one filtered status stream open on a worker thread and hands its lines to
 * ingest_stream_line. stream_connect fills a StreamWorker and starts it; run_worker then repeats
 * run_attempt, which opens, signs, sends and reads, with a pause between attempts. The two sides
 * share the request slot in display_state, the stop flag and the gate. A stop raises the flag,
 * closes the request, waits a bounded time and shuts the gate, so that even a worker left behind
 * cannot change what is displayed.
 */
#include "service/stream_internal.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "core/display_state.h"
#include "core/tweet_ring.h"
#include "intake/stream_line.h"
#include "platform/http.h"
#include "platform/secret_store.h"
#include "platform/text_convert.h"
#include "service/deployment.h"
#include "service/http_exchange.h"
#include "service/oauth.h"
#include "service/reconnect_delay.h"

namespace {

const char kFilterPath[] = "/1/statuses/filter.json";

// Who may write to the shared state: the worker while the gate is open;
// nobody once stop_stream_worker has shut it.
enum Gate { GATE_OPEN = 0, GATE_WRITING = 1, GATE_SHUT = 2 };

}  // namespace

// Holds its own copies of the connection's texts, because the thread may outlive the caller's
// strings and even a stop that gave up waiting for it.
struct StreamWorker {
  std::thread thread;
  std::atomic<int> owners{2};  // the UI side and the thread
  std::atomic<int> stop_requested{0};
  std::atomic<int> gate{GATE_OPEN};
  std::mutex done_lock;
  std::condition_variable done_signal;
  std::condition_variable stop_signal;  // ends a pause before reconnecting
  bool done = false;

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

// Fails on GATE_WRITING as well as on a shut gate, so entries must not nest: the inner one would
// answer 0 as if stopped.
int gate_enter(StreamWorker* w) {
  int expected = GATE_OPEN;
  return w->gate.compare_exchange_strong(expected, GATE_WRITING, std::memory_order_acquire);
}

void gate_leave(StreamWorker* w) { w->gate.store(GATE_OPEN, std::memory_order_release); }

// On return no write is under way and none can begin, since nothing reopens a shut gate.
void gate_shut(StreamWorker* w) {
  for (;;) {
    int expected = GATE_OPEN;
    if (w->gate.compare_exchange_weak(expected, GATE_SHUT, std::memory_order_acq_rel)) return;
    if (expected == GATE_SHUT) return;
    std::this_thread::yield();  // a write is under way: it is short
  }
}

// The last side to let go wipes the secret and deletes. The UI side joins or detaches first,
// because destroying a joinable std::thread terminates the program.
void drop_owner(StreamWorker* w) {
  if (w->owners.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  secret_clear(w->token_secret, sizeof w->token_secret);
  delete w;
}

int gated_status(StreamWorker* w, int32_t code, int32_t duration) {
  if (!gate_enter(w)) return 0;
  set_status(code, duration);
  gate_leave(w);
  return 1;
}

int ingest_line(char* line, void* user) {
  StreamWorker* w = static_cast<StreamWorker*>(user);
  if (!gate_enter(w)) return 0;
  ingest_stream_line(line);
  gate_leave(w);
  return 1;
}

// Puts the request into DisplayState.stream_request, so that a stop can
// close it. A worker that was stopped meanwhile takes it back at once.
int publish_request(StreamWorker* w) {
  // The gate stays held while waiting for the slot, so a worker already shut out cannot put its
  // request where a newer worker's belongs.
  if (!gate_enter(w)) return 0;
  for (;;) {
    StreamRequest* expected = nullptr;
    if (display_state.stream_request.compare_exchange_weak(expected, w->request,
                                                           std::memory_order_seq_cst))
      break;
    // An earlier worker's request is passing through the slot on its way
    // out: wait for it to go.
    std::this_thread::yield();
  }
  gate_leave(w);
  // The worker fills the slot and then reads the flag; a stop sets the flag and then empties the
  // slot. With seq_cst order at least one of them sees the other's step, so no request slips past
  // both.
  return !w->stop_requested.load(std::memory_order_seq_cst);
}

// The request leaves the slot: closed here only if no stop took it first.
void take_back_request(StreamWorker* w) {
  // Comparing with its own pointer keeps a late worker from removing a newer worker's request.
  StreamRequest* expected = w->request;
  if (display_state.stream_request.compare_exchange_strong(expected, nullptr,
                                                           std::memory_order_seq_cst))
    platform_stream_close(w->request);
}

// How one attempt ended.
enum Outcome {
  OUTCOME_STOPPED,   // stopped from the UI side
  OUTCOME_FAILED,    // no stream: the request failed or was answered otherwise
  OUTCOME_REFUSED,   // answered 401 or 403
  OUTCOME_ENDED,     // a stream was accepted and has ended
};

void set_state(StreamWorker* w, int32_t state) {
  if (!gate_enter(w)) return;
  connection_state.store(state, std::memory_order_release);
  gate_leave(w);
}

int refused(StreamRequest* request) {
  int32_t code = 0;
  if (!platform_stream_status(request, &code)) return 0;
  return code == 401 || code == 403;
}

// Every path that got a request takes it out of the slot before releasing it, so a later stop
// finds no released request there.
Outcome run_attempt(StreamWorker* w) {
  attempts.fetch_add(1, std::memory_order_relaxed);
  set_state(w, STREAM_STATE_CONNECTING);
  gated_status(w, STATUS_CONNECTING, 0);
  w->request = platform_stream_open(&w->target);
  if (!w->request) {
    gated_status(w, STATUS_CONNECT_FAILED, STATUS_SHOW_MS);
    return OUTCOME_FAILED;
  }
  if (!publish_request(w)) {
    // Stopped before the request could be sent.
    take_back_request(w);
    platform_stream_release(w->request);
    gated_status(w, STATUS_DISCONNECTED, STATUS_SHOW_MS);
    return OUTCOME_STOPPED;
  }
  char headers[1024];
  // An unsigned request goes out without the two headers; the service then
  // refuses it and the refusal is shown.
  sign_post_headers(headers, sizeof headers, w->url, w->track_body, w->token, w->token_secret);
  int sent = platform_stream_send(w->request, headers, w->track_body);
  int accepted = 0;
  // report_stream_failure does not enter the gate itself. If the gate is shut, accepted stays 0
  // and nothing is read.
  if (gate_enter(w)) {
    accepted = report_stream_failure(w->request);
    gate_leave(w);
  }
  if (sent && accepted && gated_status(w, STATUS_CONNECTED, STATUS_SHOW_MS)) {
    accepted_streams.fetch_add(1, std::memory_order_relaxed);
    set_state(w, STREAM_STATE_CONNECTED);
    StreamBuffer* b = &w->buffer;
    b->count = 0;
    for (;;) {
      // Emptying a full buffer first keeps the size of the next read above zero; a read of 0 bytes
      // would end the loop.
      if (stream_buffer_drop_if_full(b) && !gated_status(w, STATUS_READ_BUFFER_OVER, STATUS_SHOW_MS)) break;
      int n = platform_stream_read(w->request, b->data + b->count, STREAM_BUFFER_BYTES - b->count);
      if (n <= 0) break;
      if (!stream_buffer_take_lines(b, n, ingest_line, w)) break;
    }
    take_back_request(w);
    platform_stream_release(w->request);
    gated_status(w, STATUS_DISCONNECTED, STATUS_SHOW_MS);
    return OUTCOME_ENDED;
  }
  // An accepted answer also lands here when the send reported failure or the gate was shut
  // meanwhile, and counts as OUTCOME_FAILED.
  const Outcome outcome = !accepted && refused(w->request) ? OUTCOME_REFUSED : OUTCOME_FAILED;
  take_back_request(w);
  platform_stream_release(w->request);
  return outcome;
}

int stop_asked(StreamWorker* w) { return w->stop_requested.load(std::memory_order_seq_cst); }

// Waits ms unless a stop comes first; answers 1 when the pause ran out.
int pause_unless_stopped(StreamWorker* w, uint32_t ms) {
  std::unique_lock<std::mutex> hold(w->done_lock);
  // wait_for answers the predicate, true for a stop, and tests it before the first wait.
  return !w->stop_signal.wait_for(hold, std::chrono::milliseconds(ms),
                                  [w] { return stop_asked(w) != 0; });
}

void run_worker(StreamWorker* w) {
  int32_t attempt = 0;
  for (;;) {
    const Outcome outcome = run_attempt(w);
    // Tested before the outcome is judged, because a stop closes the request and can make the
    // attempt look failed or ended.
    if (outcome == OUTCOME_STOPPED || stop_asked(w)) {
      set_state(w, STREAM_STATE_NONE);
      return;
    }
    if (outcome == OUTCOME_REFUSED) {
      set_state(w, STREAM_STATE_REFUSED);
      return;
    }
    if (!reconnect_on.load(std::memory_order_acquire)) {
      set_state(w, outcome == OUTCOME_ENDED ? STREAM_STATE_ENDED : STREAM_STATE_FAILED);
      return;
    }
    // A stream that was accepted starts the pauses from the first again.
    if (outcome == OUTCOME_ENDED) attempt = 0;
    set_state(w, STREAM_STATE_WAITING);
    const uint32_t ms = reconnect_delay_ms(attempt, system_delay_random, nullptr);
    // Without jitter the pauses run 1, 2, 4, 8, 16, 32 and then 60 seconds from attempt 6 on, so
    // ending the count at 30 changes none.
    if (attempt < 30) attempt++;
    if (!pause_unless_stopped(w, ms)) {
      set_state(w, STREAM_STATE_NONE);
      return;
    }
  }
}

void worker_main(StreamWorker* w) {
  run_worker(w);
  {
    std::lock_guard<std::mutex> hold(w->done_lock);
    w->done = true;
  }
  w->done_signal.notify_all();
  drop_owner(w);
}

int is_utf8_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

int report_stream_failure(StreamRequest* request) {
  int32_t code = 0;
  char text[FAILURE_TEXT_UNITS + 32];
  const char prefix[] = "connect failed : ";
  memcpy(text, prefix, sizeof prefix);
  // Index 17, the prefix's terminator, so that the text fetched next continues the same string.
  size_t p = sizeof prefix - 1;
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

// A run of spaces becomes one comma: "#a  #b" gives "#a,#b", then track=%23a%2C%23b.
// percent_encode checks no bound, so body needs 7 bytes plus three for each list byte.
void make_track_body(const char* hashtag_utf8, char* body) {
  char list[TRACK_LIST_BYTES];
  size_t n = strlen(hashtag_utf8);
  if (n > TRACK_LIST_BYTES - 1) {
    // If the cut falls inside a character, n moves back to its first byte, which leaves the whole
    // character out.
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

// With finished lines already taken out, a full buffer is one overlong line. Bytes of it that
// arrive after the drop are treated as a new line.
int stream_buffer_drop_if_full(StreamBuffer* b) {
  if (b->count < STREAM_BUFFER_BYTES) return 0;
  b->count = 0;
  return 1;
}

// Lines end at CR, so the LF of a CR LF pair begins the next line. For "ab" CR LF "cd" the sink
// gets "ab", start becomes 3, and the remaining three bytes move to the front to await the next
// read.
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
    // The line lies inside the buffer and is overwritten later, so a sink must copy what it keeps.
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

// After the drop there is room for at least one byte, so each round advances. When the sink
// refuses, the rest of the chunk is left unread.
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
  w->stop_requested.store(1, std::memory_order_seq_cst);
  {
    // A worker pausing before it connects again wakes at once.
    std::lock_guard<std::mutex> hold(w->done_lock);
  }
  // Because done_lock was just taken and released, a pausing worker either has yet to test the
  // flag or is already waiting, so this wake-up cannot be lost.
  w->stop_signal.notify_all();
  StreamRequest* r = display_state.stream_request.exchange(nullptr, std::memory_order_seq_cst);
  if (r) platform_stream_close(r);
  bool ended;
  {
    std::unique_lock<std::mutex> hold(w->done_lock);
    ended = w->done_signal.wait_for(hold, std::chrono::milliseconds(STREAM_STOP_WAIT_MS),
                                    [w] { return w->done; });
  }
  // Shut after the wait, so a worker ending in time can still show STATUS_DISCONNECTED, and before
  // the detach, so one left behind cannot write over the next connection.
  gate_shut(w);
  if (ended) w->thread.join();
  else w->thread.detach();  // it can write nothing more; it frees itself
  last_stop_joined = ended;
  display_state.stream_thread = nullptr;
  connection_state.store(STREAM_STATE_NONE, std::memory_order_release);
  drop_owner(w);
}

void stream_connect(const char* token, const char* token_secret, const char* hashtag) {
  char utf8[TRACK_LIST_BYTES];
  {
    DisplayLockHold hold;
    platform_narrow_to_utf16(hashtag ? hashtag : "", display_state.hashtag_text, HASHTAG_TEXT_UNITS);
    platform_utf16_to_utf8(display_state.hashtag_text, utf8, sizeof utf8);
  }
  // The old worker must be shut out before the ring is cleared, or it could still add lines
  // afterwards.
  if (display_state.stream_thread) stop_stream_worker();

  StreamWorker* w = new (std::nothrow) StreamWorker;
  if (!w) {
    set_status(STATUS_CONNECT_FAILED, STATUS_SHOW_MS);
    return;
  }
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
  // The target points into the worker itself, so these texts live as long as the thread uses them.
  w->target.host = w->host;
  w->target.object = kFilterPath;
  w->target.ca_file = w->ca_file;
  w->request = nullptr;
  w->buffer.count = 0;
  {
    DisplayLockHold hold;
    clear_ring();
  }
  display_state.stream_thread = w;
  w->thread = std::thread(worker_main, w);
}

// A worker that ended by itself stays in stream_thread until the next stop or connect, so done has
// to be read too.
int stream_worker_running() {
  StreamWorker* w = display_state.stream_thread;
  if (!w) return 0;
  std::lock_guard<std::mutex> hold(w->done_lock);
  return !w->done;
}

void stream_set_reconnect(int32_t on) { reconnect_on.store(on ? 1 : 0, std::memory_order_release); }
int32_t stream_reconnect() { return reconnect_on.load(std::memory_order_acquire); }
int32_t stream_state() { return connection_state.load(std::memory_order_acquire); }
// Counts across all workers; a new connection does not reset it.
int32_t stream_attempt_count() { return attempts.load(std::memory_order_relaxed); }
int32_t stream_accepted_count() { return accepted_streams.load(std::memory_order_relaxed); }
int stream_last_stop_joined() { return last_stop_joined; }
