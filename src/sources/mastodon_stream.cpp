#include "sources/mastodon_stream.h"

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
#include "base/utf.h"
#include "platform/crypto.h"
#include "platform/http.h"
#include "platform/text_convert.h"
#include "service/deployment.h"
#include "service/http_exchange.h"
#include "service/oauth.h"
#include "service/reconnect_delay.h"
#include "service/stream.h"
#include "sources/mastodon_api.h"
#include "sources/mastodon_event.h"
#include "sources/sse.h"

const char16_t kMastodonAskAuthorise[] = u" 認証をしてください";

namespace {

const char kHashtagPath[] = "/api/v1/streaming/hashtag?tag=";

enum Gate { GATE_OPEN = 0, GATE_WRITING = 1, GATE_SHUT = 2 };
enum { TAG_BYTES = 256, READ_BYTES = 16384 };

std::atomic<int32_t> max_characters{MASTODON_DEFAULT_MAX_CHARACTERS};
// The connection's state as the tray shows it (the classic stream's values).
std::atomic<int32_t> connection_state{STREAM_STATE_NONE};
int last_stop_joined = 1;  // UI thread only

}  // namespace

struct SourceWorker {
  std::thread thread;
  std::atomic<int> owners{2};  // the UI side and the thread
  std::atomic<int> stop_requested{0};
  std::atomic<int> gate{GATE_OPEN};
  std::mutex done_lock;
  std::condition_variable done_signal;
  bool done = false;
  std::mutex wait_lock;  // the wait between tries
  std::condition_variable wait_signal;

  char instance[HTTP_HOST_BYTES];
  char token[STREAM_TOKEN_BYTES];
  char tag[TAG_BYTES];
  char url[MASTODON_URL_BYTES + sizeof kHashtagPath + 3 * TAG_BYTES];
  char host[HTTP_HOST_BYTES];
  char ca_file[DEPLOYMENT_TEXT_BYTES];
  char headers[STREAM_TOKEN_BYTES + 128];
  HttpTarget target;
  StreamRequest* request;
  MastodonInstance info;
  char answer[MASTODON_ANSWER_BYTES];
  char read_buffer[READ_BYTES];
  SseParser parser;
};

namespace {

int gate_enter(SourceWorker* w) {
  int expected = GATE_OPEN;
  return w->gate.compare_exchange_strong(expected, GATE_WRITING, std::memory_order_acquire);
}

void gate_leave(SourceWorker* w) { w->gate.store(GATE_OPEN, std::memory_order_release); }

void gate_shut(SourceWorker* w) {
  for (;;) {
    int expected = GATE_OPEN;
    if (w->gate.compare_exchange_weak(expected, GATE_SHUT, std::memory_order_acq_rel)) return;
    if (expected == GATE_SHUT) return;
    std::this_thread::yield();  // a write is under way: it is short
  }
}

void drop_owner(SourceWorker* w) {
  if (w->owners.fetch_sub(1, std::memory_order_acq_rel) == 1) delete w;
}

int stopping(SourceWorker* w) { return w->stop_requested.load(std::memory_order_seq_cst); }

void set_state(SourceWorker* w, int32_t state) {
  if (!gate_enter(w)) return;
  connection_state.store(state, std::memory_order_release);
  gate_leave(w);
}

int gated_status(SourceWorker* w, int32_t code, int32_t duration) {
  if (!gate_enter(w)) return 0;
  set_status(code, duration);
  gate_leave(w);
  return 1;
}

// "connect failed : " and reason (narrow), then tail, on the status line.
int gated_failure(SourceWorker* w, const char* reason, const char16_t* tail) {
  char16_t text[FAILURE_TEXT_UNITS];
  char narrow[FAILURE_TEXT_UNITS];
  snprintf(narrow, sizeof narrow, "connect failed : %s", reason);
  int n = platform_narrow_to_utf16(narrow, text, FAILURE_TEXT_UNITS);
  if (tail) utf16_copy(text + n, FAILURE_TEXT_UNITS - n, tail);
  if (!gate_enter(w)) return 0;
  set_failure_text(text);
  set_status(STATUS_FAILURE_TEXT, 3000);
  gate_leave(w);
  return 1;
}

int ingest_event(const char* type, char* data, int length, void* user) {
  SourceWorker* w = static_cast<SourceWorker*>(user);
  if (!gate_enter(w)) return 0;
  mastodon_ingest_event(type, data, length);
  gate_leave(w);
  return 1;
}

int publish_request(SourceWorker* w) {
  if (!gate_enter(w)) return 0;
  for (;;) {
    StreamRequest* expected = nullptr;
    if (display_state.stream_request.compare_exchange_weak(expected, w->request, std::memory_order_seq_cst))
      break;
    // An earlier worker's request is passing through the slot on its way
    // out: wait for it to go.
    std::this_thread::yield();
  }
  gate_leave(w);
  return !stopping(w);
}

void take_back_request(SourceWorker* w) {
  StreamRequest* expected = w->request;
  if (display_state.stream_request.compare_exchange_strong(expected, nullptr, std::memory_order_seq_cst))
    platform_stream_close(w->request);
  platform_stream_release(w->request);
  w->request = nullptr;
}

// Waits ms unless a stop comes first; answers 0 when it did.
int wait_before_retry(SourceWorker* w, int32_t ms) {
  std::unique_lock<std::mutex> hold(w->wait_lock);
  w->wait_signal.wait_for(hold, std::chrono::milliseconds(ms), [w] { return stopping(w) != 0; });
  return !stopping(w);
}

enum Outcome { TRY_AGAIN, GIVE_UP };

// The answer head is in: 200 with an event stream goes on, anything else
// is shown.
int accepted(SourceWorker* w, Outcome* outcome) {
  int32_t code = 0;
  char reason[128] = "";
  if (!platform_stream_status(w->request, &code)) {
    gated_status(w, STATUS_CONNECT_FAILED, 3000);
    return 0;
  }
  platform_stream_reason(w->request, reason, sizeof reason);
  if (code == 401) {
    // The token was refused: no use trying it again.
    *outcome = GIVE_UP;
    set_state(w, STREAM_STATE_REFUSED);
    gated_failure(w, reason[0] ? reason : "Unauthorized", kMastodonAskAuthorise);
    return 0;
  }
  if (code != 200) {
    gated_failure(w, reason, nullptr);
    return 0;
  }
  char type[128] = "";
  platform_stream_content_type(w->request, type, sizeof type);
  if (strncmp(type, "text/event-stream", 17) != 0) {
    char text[200];
    snprintf(text, sizeof text, "not an event stream (%s)", type[0] ? type : "no type");
    gated_failure(w, text, nullptr);
    return 0;
  }
  return 1;
}

// One connection, from the instance description to the stream's end.
// *opened: 1 once the stream was accepted; *lasted: 1 when it stayed open
// long enough to count as a good connection (the waits then start again
// from 1 s).
Outcome connect_once(SourceWorker* w, int* opened, int* lasted) {
  Outcome outcome = TRY_AGAIN;
  *opened = 0;
  *lasted = 0;
  set_state(w, STREAM_STATE_CONNECTING);
  gated_status(w, STATUS_CONNECTING, 0);
  int status = mastodon_read_instance(w->instance, &w->info, w->answer, sizeof w->answer);
  if (stopping(w)) return GIVE_UP;
  if (status != 200) {
    if (status == 401) {
      set_state(w, STREAM_STATE_REFUSED);
      gated_failure(w, "Unauthorized", kMastodonAskAuthorise);
      return GIVE_UP;
    }
    gated_status(w, STATUS_CONNECT_FAILED, 3000);
    return TRY_AGAIN;
  }
  max_characters.store(w->info.max_characters, std::memory_order_relaxed);

  char encoded[3 * TAG_BYTES + 1];
  percent_encode(encoded, w->tag);
  const char* object = nullptr;
  int n = snprintf(w->url, sizeof w->url, "%s%s%s", w->info.streaming_base, kHashtagPath, encoded);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof w->url ||
      !split_url(w->url, &w->target.secure, w->host, sizeof w->host, &w->target.port, &object)) {
    set_state(w, STREAM_STATE_FAILED);
    gated_status(w, STATUS_CONNECT_FAILED, 3000);
    return GIVE_UP;
  }
  w->target.host = w->host;
  w->target.object = object;
  w->target.ca_file = w->ca_file;
  w->request = platform_stream_open_get(&w->target);
  if (!w->request) {
    gated_status(w, STATUS_CONNECT_FAILED, 3000);
    return TRY_AGAIN;
  }
  if (!publish_request(w)) {
    take_back_request(w);
    return GIVE_UP;
  }
  int sent = platform_stream_send(w->request, w->headers, nullptr);
  if (!sent) {
    if (!stopping(w)) gated_status(w, STATUS_CONNECT_FAILED, 3000);
    take_back_request(w);
    return stopping(w) ? GIVE_UP : TRY_AGAIN;
  }
  if (!accepted(w, &outcome) || !gated_status(w, STATUS_CONNECTED, 3000)) {
    take_back_request(w);
    return outcome;
  }
  set_state(w, STREAM_STATE_CONNECTED);
  *opened = 1;
  TimeMs opened_at = now_ms();
  sse_reset(&w->parser);
  uint32_t skipped = 0;
  for (;;) {
    int got = platform_stream_read(w->request, w->read_buffer, READ_BYTES);
    if (got <= 0) break;
    if (!sse_feed(&w->parser, w->read_buffer, got, ingest_event, w)) break;
    if (w->parser.skipped != skipped) {
      skipped = w->parser.skipped;
      if (!gated_status(w, STATUS_READ_BUFFER_OVER, 3000)) break;
    }
  }
  take_back_request(w);
  gated_status(w, STATUS_DISCONNECTED, 3000);
  *lasted = now_ms() - opened_at >= RECONNECT_LIMIT_MS;
  return stopping(w) ? GIVE_UP : TRY_AGAIN;
}

// Connects again after each drop while the reconnect setting is on (the
// same setting and pauses as the classic stream); a refusal or a stop ends it.
void run_worker(SourceWorker* w) {
  int attempt = 0;
  while (!stopping(w)) {
    int opened = 0;
    int lasted = 0;
    if (connect_once(w, &opened, &lasted) == GIVE_UP) return;
    if (stopping(w)) return;
    if (!stream_reconnect()) {
      set_state(w, opened ? STREAM_STATE_ENDED : STREAM_STATE_FAILED);
      return;
    }
    if (lasted) attempt = 0;
    set_state(w, STREAM_STATE_WAITING);
    if (!wait_before_retry(w, static_cast<int32_t>(reconnect_delay_ms(attempt, system_delay_random, nullptr))))
      return;
    if (attempt < 30) attempt++;
  }
}

void worker_main(SourceWorker* w) {
  run_worker(w);
  {
    std::lock_guard<std::mutex> hold(w->done_lock);
    w->done = true;
  }
  w->done_signal.notify_all();
  drop_owner(w);
}

}  // namespace

void mastodon_tag_of(const char* hashtag, char* tag, int capacity) {
  if (capacity <= 0) return;
  const char* p = hashtag ? hashtag : "";
  while (*p == ' ') p++;
  if (*p == '#') p++;
  else if (!strncmp(p, "\xEF\xBC\x83", 3)) p += 3;  // ＃
  int n = 0;
  while (p[n] && p[n] != ' ' && n < capacity - 1) n++;
  if (p[n] && p[n] != ' ')
    while (n > 0 && (static_cast<unsigned char>(p[n]) & 0xC0) == 0x80) n--;
  memcpy(tag, p, static_cast<size_t>(n));
  tag[n] = 0;
}

int32_t mastodon_max_characters() { return max_characters.load(std::memory_order_relaxed); }

void mastodon_set_max_characters(int32_t n) {
  if (n > 0) max_characters.store(n, std::memory_order_relaxed);
}

void stop_mastodon_worker() {
  SourceWorker* w = display_state.source_thread;
  if (!w) return;
  w->stop_requested.store(1, std::memory_order_seq_cst);
  {
    std::lock_guard<std::mutex> hold(w->wait_lock);
  }
  w->wait_signal.notify_all();
  StreamRequest* r = display_state.stream_request.exchange(nullptr, std::memory_order_seq_cst);
  if (r) platform_stream_close(r);
  bool ended;
  {
    std::unique_lock<std::mutex> hold(w->done_lock);
    ended = w->done_signal.wait_for(hold, std::chrono::milliseconds(STREAM_STOP_WAIT_MS), [w] { return w->done; });
  }
  gate_shut(w);
  connection_state.store(STREAM_STATE_NONE, std::memory_order_release);
  if (ended) w->thread.join();
  else w->thread.detach();  // it can write nothing more; it frees itself
  last_stop_joined = ended;
  display_state.source_thread = nullptr;
  drop_owner(w);
}

void mastodon_connect(const char* instance, const char* token, const char* hashtag) {
  {
    DisplayLockHold hold;
    platform_narrow_to_utf16(hashtag ? hashtag : "", display_state.hashtag_text, HASHTAG_TEXT_UNITS);
  }
  if (display_state.stream_thread) stop_stream_worker();
  if (display_state.source_thread) stop_mastodon_worker();

  SourceWorker* w = new (std::nothrow) SourceWorker;
  if (!w) {
    set_status(STATUS_CONNECT_FAILED, 3000);
    return;
  }
  char utf8[HASHTAG_TEXT_UNITS * 3];
  {
    DisplayLockHold hold;
    platform_utf16_to_utf8(display_state.hashtag_text, utf8, sizeof utf8);
  }
  snprintf(w->instance, sizeof w->instance, "%s", instance ? instance : "");
  snprintf(w->token, sizeof w->token, "%s", token ? token : "");
  mastodon_tag_of(utf8, w->tag, sizeof w->tag);
  snprintf(w->ca_file, sizeof w->ca_file, "%s", deployment.ca_file);
  // Without a token the request goes out bare; the instance then refuses it
  // and the refusal is shown.
  if (w->token[0])
    snprintf(w->headers, sizeof w->headers, "Authorization: Bearer %s\r\nAccept: text/event-stream\r\n", w->token);
  else
    snprintf(w->headers, sizeof w->headers, "Accept: text/event-stream\r\n");
  w->request = nullptr;
  sse_reset(&w->parser);
  {
    DisplayLockHold hold;
    clear_ring();
  }
  display_state.source_thread = w;
  w->thread = std::thread(worker_main, w);
}

int mastodon_last_stop_joined() { return last_stop_joined; }

int32_t mastodon_stream_state() { return connection_state.load(std::memory_order_acquire); }

int mastodon_worker_running() {
  SourceWorker* w = display_state.source_thread;
  if (!w) return 0;
  std::lock_guard<std::mutex> hold(w->done_lock);
  return !w->done;
}
