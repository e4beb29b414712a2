#include "sources/ws_stream.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/texts.h"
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
#include "service/stream_worker.h"
#include "sources/ws_event.h"

const char kJetstreamDefaultHost[] = "jetstream2.us-east.bsky.network";
const char* const kJetstreamHosts[4] = {"jetstream1.us-east.bsky.network", "jetstream2.us-east.bsky.network",
                                        "jetstream1.us-west.bsky.network", "jetstream2.us-west.bsky.network"};

namespace {

enum Kind { KIND_BLUESKY = 0, KIND_MISSKEY = 1 };
enum { TAG_BYTES = 256, OBJECT_BYTES = 1024, CHANNEL_ID_BYTES = 40 };

struct WsWorker : WorkerCore {
  std::atomic<WebSocket*> socket{nullptr};  // taken out by exchange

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
std::atomic<int64_t> kept_cursor{0};

void release_worker(WorkerCore* core) { delete static_cast<WsWorker*>(core); }

int stopping(WsWorker* w) { return worker_stopping(w); }

// The stop's close: a blocked receive ends at once.
void close_socket(WorkerCore* core) {
  WebSocket* ws = static_cast<WsWorker*>(core)->socket.exchange(nullptr, std::memory_order_seq_cst);
  if (ws) platform_ws_close(ws);
}

// "connect failed : " and the reason made of format and number when failed,
// else the status line's text of code.
void failure_or(WsWorker* w, int failed, const char* format, int number, int32_t code) {
  if (!failed) {
    worker_gated_status(w, code, STATUS_SHOW_MS);
    return;
  }
  char reason[32];
  snprintf(reason, sizeof reason, format, number);
  worker_gated_failure(w, reason, nullptr);
}

// The socket out of the worker's slot: whoever takes it closes it.
void take_back_socket(WsWorker* w, WebSocket* ws) {
  WebSocket* expected = ws;
  if (w->socket.compare_exchange_strong(expected, nullptr, std::memory_order_seq_cst)) platform_ws_close(ws);
  platform_ws_release(ws);
}

// The text for JSON of a tag (quotes and backslashes escaped, control
// characters dropped).
void json_escape(char* out, int capacity, const char* in) {
  int n = 0;
  for (const char* p = in; *p && n < capacity - 2; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20) continue;
    if (c == '"' || c == '\\') out[n++] = '\\';
    out[n++] = *p;
  }
  out[n] = 0;
}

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

// *opened: 1 once the socket was open; *lasted: 1 when it stayed open long
// enough for the pauses to start again from 1 s.
WorkerOutcome connect_once(WorkerCore* core, int* opened, int* lasted) {
  WsWorker* w = static_cast<WsWorker*>(core);
  *opened = 0;
  *lasted = 0;
  worker_set_state(w, STREAM_STATE_CONNECTING);
  worker_gated_status(w, STATUS_CONNECTING, 0);
  if (!build_object(w)) {
    worker_set_state(w, STREAM_STATE_FAILED);
    worker_gated_status(w, STATUS_CONNECT_FAILED, STATUS_SHOW_MS);
    return WORKER_GIVE_UP;
  }
  w->target.object = w->object;
  WebSocket* ws = platform_ws_open();
  if (!ws) {
    worker_gated_status(w, STATUS_CONNECT_FAILED, STATUS_SHOW_MS);
    return WORKER_TRY_AGAIN;
  }
  w->socket.store(ws, std::memory_order_seq_cst);
  if (stopping(w)) {
    take_back_socket(w, ws);
    return WORKER_GIVE_UP;
  }
  if (!platform_ws_connect(ws, &w->target, "User-Agent: Quillmere\r\n")) {
    int status = platform_ws_status(ws);
    take_back_socket(w, ws);
    if (stopping(w)) return WORKER_GIVE_UP;
    failure_or(w, status > 0, kUpgradeRefusedReason, status, STATUS_CONNECT_FAILED);
    return WORKER_TRY_AGAIN;
  }
  if (w->kind == KIND_MISSKEY &&
      !platform_ws_send_text(ws, w->connect_message, static_cast<int>(strlen(w->connect_message)))) {
    take_back_socket(w, ws);
    if (!stopping(w)) worker_gated_status(w, STATUS_CONNECT_FAILED, STATUS_SHOW_MS);
    return stopping(w) ? WORKER_GIVE_UP : WORKER_TRY_AGAIN;
  }
  if (!worker_gated_status(w, STATUS_CONNECTED, STATUS_SHOW_MS)) {
    take_back_socket(w, ws);
    return WORKER_GIVE_UP;
  }
  worker_set_state(w, STREAM_STATE_CONNECTED);
  *opened = 1;
  TimeMs opened_at = now_ms();
  for (;;) {
    int length = 0;
    int got = platform_ws_receive(ws, w->message, sizeof w->message, &length);
    if (got == WS_ENDED) break;
    if (got == WS_SKIPPED) {
      if (!worker_gated_status(w, STATUS_READ_BUFFER_OVER, STATUS_SHOW_MS)) break;
      continue;
    }
    if (!worker_gate_enter(w)) break;
    if (w->kind == KIND_BLUESKY) {
      int64_t last = w->last_time_us.load(std::memory_order_relaxed);
      jetstream_ingest_event(w->message, length, w->folded, &last);
      w->last_time_us.store(last, std::memory_order_relaxed);
      kept_cursor.store(last, std::memory_order_relaxed);
    } else {
      misskey_ingest_message(w->message, length, w->channel_id);
    }
    worker_gate_leave(w);
  }
  int code = platform_ws_close_code(ws);
  take_back_socket(w, ws);
  if (stopping(w)) return WORKER_GIVE_UP;
  failure_or(w, code != 0 && code != 1000 && code != 1001 && code != 1005, kClosedWithReason, code,
             STATUS_DISCONNECTED);
  *lasted = now_ms() - opened_at >= RECONNECT_LIMIT_MS;
  return WORKER_TRY_AGAIN;
}

void start(int kind, const char* host, const char* token, const char* hashtag) {
  char utf8[HASHTAG_TEXT_UNITS * 3];
  worker_take_hashtag(hashtag, utf8, sizeof utf8);
  if (display_state.stream_thread) stop_stream_worker();
  if (display_state.source_thread) stop_mastodon_worker();
  stop_ws_worker();
  WsWorker* w = worker_new<WsWorker>();
  if (!w) return;
  w->kind = kind;
  mastodon_tag_of(utf8, w->tag, sizeof w->tag);
  tag_fold(w->tag, w->folded, sizeof w->folded);
  snprintf(w->token, sizeof w->token, "%s", token ? token : "");
  snprintf(w->ca_file, sizeof w->ca_file, "%s", deployment.ca_file);
  // host[:port]
  const char* h = host && *host ? host : (kind == KIND_BLUESKY ? kJetstreamDefaultHost : "");
  snprintf(w->host, sizeof w->host, "%s", h);
  w->target.secure = 1;
  w->target.port = 443;
  char* colon = strrchr(w->host, ':');
  if (colon && !strchr(colon, ']')) {
    w->target.port = atoi(colon + 1);
    *colon = 0;
  }
  w->target.host = w->host;
  w->target.ca_file = w->ca_file;
  unsigned char id[8];
  if (!platform_random_bytes(id, sizeof id)) memset(id, 0, sizeof id);
  for (int i = 0; i < 8; i++) snprintf(w->channel_id + 2 * i, 3, "%02x", id[i]);
  char escaped[2 * TAG_BYTES];
  json_escape(escaped, sizeof escaped, w->tag);
  snprintf(w->connect_message, sizeof w->connect_message,
           "{\"type\":\"connect\",\"body\":{\"channel\":\"hashtag\",\"id\":\"%s\",\"params\":{\"q\":[[\"%s\"]]}}}",
           w->channel_id, escaped);
  w->last_time_us.store(0, std::memory_order_relaxed);  // live first
  current = w;
  display_state.ws_worker_started = 1;
  worker_start(w, &connection_state, connect_once, release_worker);
}

}  // namespace

void bluesky_connect(const char* host, const char* hashtag) {
  kept_cursor.store(0, std::memory_order_relaxed);
  start(KIND_BLUESKY, host, nullptr, hashtag);
}

void misskey_connect(const char* instance, const char* token, const char* hashtag) {
  start(KIND_MISSKEY, instance, token, hashtag);
}

void stop_ws_worker() {
  WsWorker* w = current;
  if (!w) return;
  current = nullptr;
  display_state.ws_worker_started = 0;
  last_stop_joined = worker_stop(w, close_socket);
}

int ws_worker_running() { return worker_running(current); }

int ws_last_stop_joined() { return last_stop_joined; }

int32_t ws_stream_state() { return connection_state.load(std::memory_order_acquire); }

int64_t bluesky_cursor() {
  int64_t last = kept_cursor.load(std::memory_order_relaxed);
  return last > JETSTREAM_REWIND_US ? last - JETSTREAM_REWIND_US : 0;
}
