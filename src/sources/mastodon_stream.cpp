/*
 * Reads one Mastodon hashtag stream on a worker thread and hands its events to the ring.
 * mastodon_connect ends earlier workers, fills a SourceWorker and starts it with connect_once as
 * the body of one try. connect_once reads the instance's description, opens and publishes the
 * request, checks the answer's head, then feeds the bytes through the SSE parser to ingest_event.
 * The UI thread finds the worker through display_state.source_thread, and a stop reaches a blocked
 * request through the published slot. The length limit and the connection state are atomics, since
 * both threads touch them.
 */
#include "sources/mastodon_stream.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/texts.h"
#include "core/display_state.h"
#include "core/tweet_ring.h"
#include "base/utf.h"
#include "platform/crypto.h"
#include "platform/http.h"
#include "platform/text_convert.h"
#include "service/deployment.h"
#include "service/http_exchange.h"
#include "service/oauth.h"
#include "service/stream.h"
#include "service/reconnect_delay.h"
#include "service/stream_worker.h"
#include "sources/mastodon_api.h"
#include "sources/mastodon_event.h"
#include "sources/sse.h"


namespace {

const char kHashtagPath[] = "/api/v1/streaming/hashtag?tag=";

enum { TAG_BYTES = 256, READ_BYTES = 16384 };

// Relaxed order is enough: the number stands alone and announces no other data.
std::atomic<int32_t> max_characters{MASTODON_DEFAULT_MAX_CHARACTERS};
// The connection's state as the tray shows it (the classic stream's values).
std::atomic<int32_t> connection_state{STREAM_STATE_NONE};
int last_stop_joined = 1;  // UI thread only

}  // namespace

struct SourceWorker : WorkerCore {
  char instance[HTTP_HOST_BYTES];
  char token[STREAM_TOKEN_BYTES];
  char tag[TAG_BYTES];
  // Percent-encoding can turn one byte into three, hence 3 * TAG_BYTES; a three-byte character may
  // take nine here.
  char url[MASTODON_URL_BYTES + sizeof kHashtagPath + 3 * TAG_BYTES];
  char host[HTTP_HOST_BYTES];
  char ca_file[DEPLOYMENT_TEXT_BYTES];
  char headers[STREAM_TOKEN_BYTES + 128];
  // Its host and ca_file point at the arrays of this same record, so the record must stay in place
  // while a request is open.
  HttpTarget target;
  // The worker's own pointer, null while no request is open.
  StreamRequest* request;
  MastodonInstance info;
  char answer[MASTODON_ANSWER_BYTES];
  char read_buffer[READ_BYTES];
  SseParser parser;
};

namespace {

void release_worker(WorkerCore* core) { delete static_cast<SourceWorker*>(core); }

int stopping(SourceWorker* w) { return worker_stopping(w); }

// Holds the gate for one event. A closed gate answers 0, which sse_feed passes back, and
// connect_once then leaves its read loop.
int ingest_event(const char* type, char* data, int length, void* user) {
  SourceWorker* w = static_cast<SourceWorker*>(user);
  if (!worker_gate_enter(w)) return 0;
  mastodon_ingest_event(type, data, length);
  worker_gate_leave(w);
  return 1;
}

// Once the open has succeeded, connect_once must pass here on each way out, so that the request is
// given back exactly once.
void take_back_request(SourceWorker* w) {
  worker_take_back_request(w->request);
  w->request = nullptr;
}

// The answer head is in: 200 with an event stream goes on, anything else
// is shown.
int accepted(SourceWorker* w, WorkerOutcome* outcome) {
  int32_t code = 0;
  char reason[128] = "";
  if (!platform_stream_status(w->request, &code)) {
    worker_gated_status(w, STATUS_CONNECT_FAILED, STATUS_SHOW_MS);
    return 0;
  }
  platform_stream_reason(w->request, reason, sizeof reason);
  if (code == 401) {
    // The token was refused: no use trying it again.
    *outcome = WORKER_GIVE_UP;
    worker_set_state(w, STREAM_STATE_REFUSED);
    worker_gated_failure(w, reason[0] ? reason : kUnauthorizedReason, kMastodonAskAuthorise);
    return 0;
  }
  // *outcome keeps the caller's WORKER_TRY_AGAIN here and for a wrong media type, so a 503 may be
  // tried again where a 401 is not.
  if (code != 200) {
    worker_gated_failure(w, reason, nullptr);
    return 0;
  }
  char type[128] = "";
  platform_stream_content_type(w->request, type, sizeof type);
  // Comparing 17 characters lets parameters follow, as in "text/event-stream; charset=utf-8".
  if (strncmp(type, "text/event-stream", 17) != 0) {
    char text[200];
    snprintf(text, sizeof text, kNotEventStream, type[0] ? type : kNoMediaType);
    worker_gated_failure(w, text, nullptr);
    return 0;
  }
  return 1;
}

// One connection, from the instance description to the stream's end.
// *opened: 1 once the stream was accepted; *lasted: 1 when it stayed open
// long enough to count as a good connection (the waits then start again
// from 1 s).
WorkerOutcome connect_once(WorkerCore* core, int* opened, int* lasted) {
  SourceWorker* w = static_cast<SourceWorker*>(core);
  WorkerOutcome outcome = WORKER_TRY_AGAIN;
  *opened = 0;
  *lasted = 0;
  worker_set_state(w, STREAM_STATE_CONNECTING);
  worker_gated_status(w, STATUS_CONNECTING, 0);
  int status = mastodon_read_instance(w->instance, &w->info, w->answer, sizeof w->answer);
  // Asked before the status is looked at: after a stop, a failed read is no news to show.
  if (stopping(w)) return WORKER_GIVE_UP;
  if (status != 200) {
    if (status == 401) {
      worker_set_state(w, STREAM_STATE_REFUSED);
      worker_gated_failure(w, kUnauthorizedReason, kMastodonAskAuthorise);
      return WORKER_GIVE_UP;
    }
    worker_gated_status(w, STATUS_CONNECT_FAILED, STATUS_SHOW_MS);
    return WORKER_TRY_AGAIN;
  }
  // Stored before the stream is opened, so the limit is known even when the stream is then
  // refused.
  max_characters.store(w->info.max_characters, std::memory_order_relaxed);

  char encoded[3 * TAG_BYTES + 1];
  percent_encode(encoded, w->tag);
  const char* object = nullptr;
  int n = snprintf(w->url, sizeof w->url, "%s%s%s", w->info.streaming_base, kHashtagPath, encoded);
  // snprintf answers the length it wanted, so n at or above the size means a cut URL. That ends
  // the worker instead of asking for another try.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof w->url ||
      !split_url(w->url, &w->target.secure, w->host, sizeof w->host, &w->target.port, &object)) {
    worker_set_state(w, STREAM_STATE_FAILED);
    worker_gated_status(w, STATUS_CONNECT_FAILED, STATUS_SHOW_MS);
    return WORKER_GIVE_UP;
  }
  w->target.host = w->host;
  w->target.object = object;
  w->target.ca_file = w->ca_file;
  w->request = platform_stream_open_get(&w->target);
  if (!w->request) {
    worker_gated_status(w, STATUS_CONNECT_FAILED, STATUS_SHOW_MS);
    return WORKER_TRY_AGAIN;
  }
  // Published before the send, so that a stop can close the request while the send or a read
  // blocks.
  if (!worker_publish_request(w, w->request)) {
    take_back_request(w);
    return WORKER_GIVE_UP;
  }
  int sent = platform_stream_send(w->request, w->headers, nullptr);
  if (!sent) {
    // A send that fails because of a stop is not shown as a failed connection.
    if (!stopping(w)) worker_gated_status(w, STATUS_CONNECT_FAILED, STATUS_SHOW_MS);
    take_back_request(w);
    return stopping(w) ? WORKER_GIVE_UP : WORKER_TRY_AGAIN;
  }
  if (!accepted(w, &outcome) || !worker_gated_status(w, STATUS_CONNECTED, STATUS_SHOW_MS)) {
    take_back_request(w);
    return outcome;
  }
  worker_set_state(w, STREAM_STATE_CONNECTED);
  *opened = 1;
  // Taken after the answer was accepted, so slow connecting does not count towards
  // RECONNECT_LIMIT_MS.
  TimeMs opened_at = now_ms();
  // Half an event left by a dropped connection must not run into the first event of this one.
  sse_reset(&w->parser);
  uint32_t skipped = 0;
  for (;;) {
    int got = platform_stream_read(w->request, w->read_buffer, READ_BYTES);
    if (got <= 0) break;
    if (!sse_feed(&w->parser, w->read_buffer, got, ingest_event, w)) break;
    // The count is compared once per read, so several oversized events in one read give one
    // notice.
    if (w->parser.skipped != skipped) {
      skipped = w->parser.skipped;
      if (!worker_gated_status(w, STATUS_READ_BUFFER_OVER, STATUS_SHOW_MS)) break;
    }
  }
  take_back_request(w);
  worker_gated_status(w, STATUS_DISCONNECTED, STATUS_SHOW_MS);
  *lasted = now_ms() - opened_at >= RECONNECT_LIMIT_MS;
  return stopping(w) ? WORKER_GIVE_UP : WORKER_TRY_AGAIN;
}

}  // namespace

// "  #cat dog" gives "cat"; null gives an empty tag. With no capacity, tag is left untouched.
void mastodon_tag_of(const char* hashtag, char* tag, int capacity) {
  if (capacity <= 0) return;
  const char* p = hashtag ? hashtag : "";
  while (*p == ' ') p++;
  // One mark is dropped, not a run: "##cat" gives "#cat".
  if (*p == '#') p++;
  else if (!strncmp(p, "\xEF\xBC\x83", 3)) p += 3;  // ＃
  int n = 0;
  while (p[n] && p[n] != ' ' && n < capacity - 1) n++;
  // Stopped by capacity inside a word: steps back while the first byte left out is a UTF-8
  // continuation byte. Two three-byte characters with capacity 5 stop at n = 4, step back to 3 and
  // keep the first character whole.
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
  // Cleared before the wait, so nothing finds the ending worker through display_state.
  display_state.source_thread = nullptr;
  last_stop_joined = worker_stop(w, worker_close_request_slot);
}

void mastodon_connect(const char* instance, const char* token, const char* hashtag) {
  char utf8[HASHTAG_TEXT_UNITS * 3];
  worker_take_hashtag(hashtag, utf8, sizeof utf8);
  if (display_state.stream_thread) stop_stream_worker();
  if (display_state.source_thread) stop_mastodon_worker();

  // The old workers are stopped by now, so a failed allocation leaves no stream running.
  SourceWorker* w = worker_new<SourceWorker>();
  if (!w) return;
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
  // The record must be complete before worker_start, because the new thread reads it from then on.
  display_state.source_thread = w;
  worker_start(w, &connection_state, connect_once, release_worker);
}

int mastodon_last_stop_joined() { return last_stop_joined; }

int32_t mastodon_stream_state() { return connection_state.load(std::memory_order_acquire); }

int mastodon_worker_running() { return worker_running(display_state.source_thread); }
