/*
 * Keeps one WebSocket connection to Bluesky or Misskey alive on a worker thread and feeds its
 * messages to the ring. The UI thread fills a WsWorker, starts its thread and later stops it; the
 * thread connects, reads and pauses in a loop until it is stopped, reconnecting is off or the
 * request cannot be built. Both sides own the worker, and the last to let go deletes it, so a stop
 * need not wait for a thread that is stuck. What the worker writes to the ring, the status line or
 * the shared state passes through its gate, which a stop shuts for good.
 */
#include "sources/ws_stream.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "base/utf.h"
#include "core/clock.h"
#include "core/display_state.h"
#include "core/tweet_ring.h"
#include "platform/crypto.h"
#include "platform/text_convert.h"
#include "platform/websocket.h"
#include "service/deployment.h"
#include "service/http_exchange.h"
#include "service/stream.h"
#include "sources/mastodon_stream.h"
#include "service/reconnect_delay.h"
#include "sources/ws_event.h"

// A const at namespace scope is private to its file by default; the extern declarations in the
// header give these two external linkage.
const char kJetstreamDefaultHost[] = "jetstream2.us-east.bsky.network";
const char* const kJetstreamHosts[4] = {"jetstream1.us-east.bsky.network", "jetstream2.us-east.bsky.network",
                                        "jetstream1.us-west.bsky.network", "jetstream2.us-west.bsky.network"};

namespace {

// The worker moves the gate from OPEN to WRITING and back around each write; a stop moves it from
// OPEN to SHUT, and nothing leaves SHUT.
enum Gate { GATE_OPEN = 0, GATE_WRITING = 1, GATE_SHUT = 2 };
enum Kind { KIND_BLUESKY = 0, KIND_MISSKEY = 1 };
enum { TAG_BYTES = 256, OBJECT_BYTES = 1024, CHANNEL_ID_BYTES = 40 };

// The text fields have no initial values: start() fills the settings before the thread exists, so
// the thread reads them without a lock. After that, object and message belong to the thread alone.
struct WsWorker {
  std::thread thread;
  std::atomic<int> owners{2};  // the UI side and the thread
  std::atomic<int> stop_requested{0};
  std::atomic<int> gate{GATE_OPEN};
  std::atomic<WebSocket*> socket{nullptr};  // taken out by exchange
  std::mutex done_lock;
  std::condition_variable done_signal;
  bool done = false;
  std::mutex wait_lock;
  std::condition_variable wait_signal;

  int kind;
  char host[HTTP_HOST_BYTES];
  char token[256];
  char tag[TAG_BYTES];
  char folded[TAG_FOLD_BYTES];
  char channel_id[CHANNEL_ID_BYTES];
  char ca_file[DEPLOYMENT_TEXT_BYTES];
  char object[OBJECT_BYTES];
  char connect_message[OBJECT_BYTES];
  HttpTarget target;
  std::atomic<int64_t> last_time_us{0};
  char message[WS_MESSAGE_BYTES];
};

WsWorker* current = nullptr;  // UI thread only
int last_stop_joined = 1;     // UI thread only
// The connection's state as the tray shows it (the classic stream's values).
std::atomic<int32_t> connection_state{STREAM_STATE_NONE};
// Held outside the worker so that bluesky_cursor can read it without touching a worker that may be
// going away.
std::atomic<int64_t> kept_cursor{0};

// Only the worker's own thread enters, so a failure means the gate is shut. The gate does not
// nest: calling gated_status or set_state while inside would fail and write nothing.
int gate_enter(WsWorker* w) {
  int expected = GATE_OPEN;
  return w->gate.compare_exchange_strong(expected, GATE_WRITING, std::memory_order_acquire);
}

void gate_leave(WsWorker* w) { w->gate.store(GATE_OPEN, std::memory_order_release); }

// Waits out a write in progress, then shuts. The weak exchange may also fail with the gate still
// OPEN, in which case the loop simply tries again.
void gate_shut(WsWorker* w) {
  for (;;) {
    int expected = GATE_OPEN;
    if (w->gate.compare_exchange_weak(expected, GATE_SHUT, std::memory_order_acq_rel)) return;
    if (expected == GATE_SHUT) return;
    std::this_thread::yield();
  }
}

// The count starts at 2. After a join the UI side is the last owner; after a detach it is
// whichever side finishes later.
void drop_owner(WsWorker* w) {
  if (w->owners.fetch_sub(1, std::memory_order_acq_rel) == 1) delete w;
}

int stopping(WsWorker* w) { return w->stop_requested.load(std::memory_order_seq_cst); }

void set_state(WsWorker* w, int32_t state) {
  if (!gate_enter(w)) return;
  connection_state.store(state, std::memory_order_release);
  gate_leave(w);
}

int gated_status(WsWorker* w, int32_t code, int32_t duration) {
  if (!gate_enter(w)) return 0;
  set_status(code, duration);
  gate_leave(w);
  return 1;
}

// The text is made before the gate is entered, to keep the time inside short, and is set before
// the status that shows it.
int gated_failure(WsWorker* w, const char* reason) {
  char16_t text[FAILURE_TEXT_UNITS];
  char narrow[FAILURE_TEXT_UNITS];
  snprintf(narrow, sizeof narrow, "connect failed : %s", reason);
  platform_narrow_to_utf16(narrow, text, FAILURE_TEXT_UNITS);
  if (!gate_enter(w)) return 0;
  set_failure_text(text);
  set_status(STATUS_FAILURE_TEXT, STATUS_SHOW_MS);
  gate_leave(w);
  return 1;
}

// Answers 1 when the pause ran its full length and 0 when a stop cut it short.
int wait_before_retry(WsWorker* w, int32_t ms) {
  std::unique_lock<std::mutex> hold(w->wait_lock);
  w->wait_signal.wait_for(hold, std::chrono::milliseconds(ms), [w] { return stopping(w) != 0; });
  return !stopping(w);
}

// The socket out of the worker's slot: whoever takes it closes it.
void take_back_socket(WsWorker* w, WebSocket* ws) {
  // When the exchange fails, stop_ws_worker has already taken the socket and does the closing; the
  // release is the worker's duty in both cases.
  WebSocket* expected = ws;
  if (w->socket.compare_exchange_strong(expected, nullptr, std::memory_order_seq_cst)) platform_ws_close(ws);
  platform_ws_release(ws);
}

// The text for JSON of a tag (quotes and backslashes escaped, control
// characters dropped).
void json_escape(char* out, int capacity, const char* in) {
  // One step writes at most two bytes, so stopping at capacity - 2 leaves room for the terminator.
  // A tag a"b becomes a\"b.
  int n = 0;
  for (const char* p = in; *p && n < capacity - 2; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20) continue;
    if (c == '"' || c == '\\') out[n++] = '\\';
    out[n++] = *p;
  }
  out[n] = 0;
}

// A newest time of 12000000 asks for cursor=7000000; at 5000000 or less no cursor is sent and the
// stream starts live. snprintf answers the length it needed, so a result as large as the buffer
// means the request was cut, and 0 is returned.
int build_object(WsWorker* w) {
  int n;
  if (w->kind == KIND_BLUESKY) {
    int64_t last = w->last_time_us.load(std::memory_order_relaxed);
    if (last > JETSTREAM_REWIND_US)
      n = snprintf(w->object, sizeof w->object, "/subscribe?wantedCollections=app.bsky.feed.post&cursor=%lld",
                   static_cast<long long>(last - JETSTREAM_REWIND_US));
    else
      n = snprintf(w->object, sizeof w->object, "/subscribe?wantedCollections=app.bsky.feed.post");
  } else if (w->token[0]) {
    n = snprintf(w->object, sizeof w->object, "/streaming?i=%s", w->token);
  } else {
    n = snprintf(w->object, sizeof w->object, "/streaming");
  }
  return n > 0 && static_cast<size_t>(n) < sizeof w->object;
}

enum Outcome { TRY_AGAIN, GIVE_UP };

// *opened: 1 once the socket was open; *lasted: 1 when it stayed open long
// enough for the pauses to start again from 1 s.
Outcome connect_once(WsWorker* w, int* opened, int* lasted) {
  *opened = 0;
  *lasted = 0;
  set_state(w, STREAM_STATE_CONNECTING);
  gated_status(w, STATUS_CONNECTING, 0);
  if (!build_object(w)) {
    set_state(w, STREAM_STATE_FAILED);
    gated_status(w, STATUS_CONNECT_FAILED, STATUS_SHOW_MS);
    return GIVE_UP;
  }
  w->target.object = w->object;
  WebSocket* ws = platform_ws_open();
  if (!ws) {
    gated_status(w, STATUS_CONNECT_FAILED, STATUS_SHOW_MS);
    return TRY_AGAIN;
  }
  w->socket.store(ws, std::memory_order_seq_cst);
  // The worker stores the socket and then reads the flag; the stop sets the flag and then takes
  // the socket. With sequentially consistent order at least one side sees the other, so a socket
  // opened during a stop is not left open.
  if (stopping(w)) {
    take_back_socket(w, ws);
    return GIVE_UP;
  }
  if (!platform_ws_connect(ws, &w->target, "User-Agent: Quillmere\r\n")) {
    // Read before take_back_socket, which releases the socket.
    int status = platform_ws_status(ws);
    take_back_socket(w, ws);
    // The stop itself may have made the connect fail, and the gate may still be open then;
    // returning here keeps a false "connect failed" off the status line.
    if (stopping(w)) return GIVE_UP;
    if (status > 0) {
      char reason[32];
      snprintf(reason, sizeof reason, "HTTP %d", status);
      gated_failure(w, reason);
    } else {
      gated_status(w, STATUS_CONNECT_FAILED, STATUS_SHOW_MS);
    }
    return TRY_AGAIN;
  }
  if (w->kind == KIND_MISSKEY &&
      !platform_ws_send_text(ws, w->connect_message, static_cast<int>(strlen(w->connect_message)))) {
    take_back_socket(w, ws);
    if (!stopping(w)) gated_status(w, STATUS_CONNECT_FAILED, STATUS_SHOW_MS);
    return stopping(w) ? GIVE_UP : TRY_AGAIN;
  }
  // Doubles as a check for a stop: it answers 0 only when the gate is shut.
  if (!gated_status(w, STATUS_CONNECTED, STATUS_SHOW_MS)) {
    take_back_socket(w, ws);
    return GIVE_UP;
  }
  set_state(w, STREAM_STATE_CONNECTED);
  *opened = 1;
  TimeMs opened_at = now_ms();
  for (;;) {
    int length = 0;
    int got = platform_ws_receive(ws, w->message, sizeof w->message, &length);
    if (got == WS_ENDED) break;
    if (got == WS_SKIPPED) {
      if (!gated_status(w, STATUS_READ_BUFFER_OVER, STATUS_SHOW_MS)) break;
      continue;
    }
    // The gate is held for the whole message, so a stop waits for the entry being published, and
    // none follows it.
    if (!gate_enter(w)) break;
    if (w->kind == KIND_BLUESKY) {
      // The parser moves this copy forward for each newer event, even one that makes no entry, so
      // the cursor advances while no post matches the tag.
      int64_t last = w->last_time_us.load(std::memory_order_relaxed);
      jetstream_ingest_event(w->message, length, w->folded, &last);
      w->last_time_us.store(last, std::memory_order_relaxed);
      kept_cursor.store(last, std::memory_order_relaxed);
    } else {
      misskey_ingest_message(w->message, length, w->channel_id);
    }
    gate_leave(w);
  }
  int code = platform_ws_close_code(ws);
  take_back_socket(w, ws);
  if (stopping(w)) return GIVE_UP;
  // 1000 is a normal close, 1001 an endpoint going away and 1005 a close without a code; these and
  // 0 count as a plain disconnect. A code such as 1011 shows "closed 1011".
  if (code != 0 && code != 1000 && code != 1001 && code != 1005) {
    char reason[32];
    snprintf(reason, sizeof reason, "closed %d", code);
    gated_failure(w, reason);
  } else {
    gated_status(w, STATUS_DISCONNECTED, STATUS_SHOW_MS);
  }
  *lasted = now_ms() - opened_at >= RECONNECT_LIMIT_MS;
  return TRY_AGAIN;
}

void run_worker(WsWorker* w) {
  int attempt = 0;
  while (!stopping(w)) {
    int opened = 0;
    int lasted = 0;
    // No state is set on GIVE_UP: connect_once has set FAILED, or a stop is under way and sets
    // NONE itself.
    if (connect_once(w, &opened, &lasted) == GIVE_UP) return;
    if (stopping(w)) return;
    if (!stream_reconnect()) {  // the reconnect setting, as for the other streams
      set_state(w, opened ? STREAM_STATE_ENDED : STREAM_STATE_FAILED);
      return;
    }
    // A connection that broke early keeps the count, so a server that accepts and soon drops us
    // does not bring back the first, shortest pause.
    if (lasted) attempt = 0;
    set_state(w, STREAM_STATE_WAITING);
    if (!wait_before_retry(w, static_cast<int32_t>(reconnect_delay_ms(attempt, system_delay_random, nullptr))))
      return;
    if (attempt < 30) attempt++;
  }
}

void worker_main(WsWorker* w) {
  run_worker(w);
  {
    // Set under the lock, so that stop_ws_worker cannot miss it between its test and its sleep.
    // Letting go of the worker comes last, as the lock and the signal live inside it.
    std::lock_guard<std::mutex> hold(w->done_lock);
    w->done = true;
  }
  w->done_signal.notify_all();
  drop_owner(w);
}

void start(int kind, const char* host, const char* token, const char* hashtag) {
  {
    DisplayLockHold hold;
    platform_narrow_to_utf16(hashtag ? hashtag : "", display_state.hashtag_text, HASHTAG_TEXT_UNITS);
  }
  if (display_state.stream_thread) stop_stream_worker();
  if (display_state.source_thread) stop_mastodon_worker();
  // The old workers are stopped before clear_ring below; otherwise an entry of the former source
  // could land in the emptied ring. It also leaves current null before it is set anew.
  stop_ws_worker();
  WsWorker* w = new (std::nothrow) WsWorker;
  if (!w) {
    set_status(STATUS_CONNECT_FAILED, STATUS_SHOW_MS);
    return;
  }
  w->kind = kind;
  // One UTF-16 unit takes at most three bytes in UTF-8; a surrogate pair takes four for its two
  // units.
  char utf8[HASHTAG_TEXT_UNITS * 3];
  {
    DisplayLockHold hold;
    platform_utf16_to_utf8(display_state.hashtag_text, utf8, sizeof utf8);
  }
  mastodon_tag_of(utf8, w->tag, sizeof w->tag);
  // Bluesky posts are compared here with the folded form, while Misskey's server gets the unfolded
  // tag in the connect message.
  tag_fold(w->tag, w->folded, sizeof w->folded);
  snprintf(w->token, sizeof w->token, "%s", token ? token : "");
  snprintf(w->ca_file, sizeof w->ca_file, "%s", deployment.ca_file);
  // host[:port]
  const char* h = host && *host ? host : (kind == KIND_BLUESKY ? kJetstreamDefaultHost : "");
  snprintf(w->host, sizeof w->host, "%s", h);
  w->target.secure = 1;
  w->target.port = 443;
  char* colon = strrchr(w->host, ':');
  // "example.org:8443" gives port 8443. In "[::1]" a bracket follows the last colon, so it belongs
  // to the address and the port stays 443.
  if (colon && !strchr(colon, ']')) {
    w->target.port = atoi(colon + 1);
    *colon = 0;
  }
  // target points into the worker itself, so a WsWorker must not be copied or moved.
  w->target.host = w->host;
  w->target.ca_file = w->ca_file;
  unsigned char id[8];
  if (!platform_random_bytes(id, sizeof id)) memset(id, 0, sizeof id);
  for (int i = 0; i < 8; i++) snprintf(w->channel_id + 2 * i, 3, "%02x", id[i]);
  char escaped[2 * TAG_BYTES];
  json_escape(escaped, sizeof escaped, w->tag);
  // Built once and sent again after each reconnection with the same id, which
  // misskey_ingest_message requires in the notes it accepts.
  snprintf(w->connect_message, sizeof w->connect_message,
           "{\"type\":\"connect\",\"body\":{\"channel\":\"hashtag\",\"id\":\"%s\",\"params\":{\"q\":[[\"%s\"]]}}}",
           w->channel_id, escaped);
  w->last_time_us.store(0, std::memory_order_relaxed);  // live first
  {
    DisplayLockHold hold;
    clear_ring();
  }
  current = w;
  display_state.ws_worker_started = 1;
  // Last, once every field is set. Even if the thread ends at once, the UI side's share keeps the
  // worker alive during this assignment.
  w->thread = std::thread(worker_main, w);
}

}  // namespace

void bluesky_connect(const char* host, const char* hashtag) {
  kept_cursor.store(0, std::memory_order_relaxed);
  start(KIND_BLUESKY, host, nullptr, hashtag);
}

void misskey_connect(const char* instance, const char* token, const char* hashtag) {
  start(KIND_MISSKEY, instance, token, hashtag);
}

// The order matters: the flag first, so that whatever is woken finds it set; then the pause and
// the socket, the two places where the thread may be blocked; then the gate, before the shared
// state is reset.
void stop_ws_worker() {
  WsWorker* w = current;
  if (!w) return;
  w->stop_requested.store(1, std::memory_order_seq_cst);
  {
    // Taking the lock for a moment ensures that the worker is either already asleep or has yet to
    // test the flag; without it the notification could fall between the two and the pause would
    // run on.
    std::lock_guard<std::mutex> hold(w->wait_lock);
  }
  w->wait_signal.notify_all();
  WebSocket* ws = w->socket.exchange(nullptr, std::memory_order_seq_cst);
  if (ws) platform_ws_close(ws);
  bool ended;
  {
    std::unique_lock<std::mutex> hold(w->done_lock);
    ended = w->done_signal.wait_for(hold, std::chrono::milliseconds(STREAM_STOP_WAIT_MS), [w] { return w->done; });
  }
  gate_shut(w);
  // After the gate is shut, so that a late set_state from the worker cannot overwrite it.
  connection_state.store(STREAM_STATE_NONE, std::memory_order_release);
  // A std::thread must be joined or detached before it is destroyed, hence before drop_owner. The
  // join is short, since done is set near the thread's end.
  if (ended) w->thread.join();
  else w->thread.detach();
  last_stop_joined = ended;
  current = nullptr;
  display_state.ws_worker_started = 0;
  drop_owner(w);
}

// A worker that ended by itself stays in current until the next stop, so the pointer alone does
// not tell; done does.
int ws_worker_running() {
  WsWorker* w = current;
  if (!w) return 0;
  std::lock_guard<std::mutex> hold(w->done_lock);
  return !w->done;
}

int ws_last_stop_joined() { return last_stop_joined; }

int32_t ws_stream_state() { return connection_state.load(std::memory_order_acquire); }

int64_t bluesky_cursor() {
  int64_t last = kept_cursor.load(std::memory_order_relaxed);
  // The same limit as in build_object, so 0 here stands for a request without a cursor.
  return last > JETSTREAM_REWIND_US ? last - JETSTREAM_REWIND_US : 0;
}
