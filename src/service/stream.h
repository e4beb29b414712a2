#pragma once
// The live connection to the streaming filter endpoint.
//   stream_connect(token, secret, hashtag) : ends any running worker, empties
//                                            the ring, starts a new worker
//   stop_stream_worker()                   : ends the current worker
//   report_stream_failure(request)         : status 200, or the failure
//                                            shown in the status line
//   make_track_body                        : "track=" and the encoded list
//   StreamBuffer / stream_buffer_*         : the 16384-byte line assembler
//
// The worker (StreamWorker) sends one signed POST, shows its progress in the
// status line, cuts the body at every CR and hands each line to
// ingest_stream_line. It never takes display_lock. With reconnection off
// (the default) it ends when the stream ends; with it on
// (stream_set_reconnect) a stream that ends or fails for any reason but a
// refusal (401, 403) is connected again by the same worker after the pause
// of reconnect_delay_ms, with the usual status texts each time.
//
// Stopping: the request is closed (a blocked read ends at once), the thread
// is waited for up to 3000 ms; when stop_stream_worker returns, that worker
// can no longer write to the ring, the status line or the connection's
// state, even if its thread is still alive.
#include <cstdint>

struct StreamRequest;

enum {
  STREAM_BUFFER_BYTES = 16384,
  TRACK_LIST_BYTES = 512,  // at most 511 bytes of UTF-8
  TRACK_BODY_BYTES = 6 + 3 * (TRACK_LIST_BYTES - 1) + 1,
  STREAM_TOKEN_BYTES = 256,
  STREAM_STOP_WAIT_MS = 3000,
};

void stream_connect(const char* token, const char* token_secret, const char* hashtag);
void stop_stream_worker();

// 1 if the response status is 200. Otherwise shows "connect failed" (no
// status) or "connect failed : " and the reason phrase, and answers 0.
int report_stream_failure(StreamRequest* request);

// The track list of a UTF-8 hashtag: a space followed by another space is
// dropped, every other space becomes ",". Then "track=" and its
// percent-encoding into body (TRACK_BODY_BYTES). The hashtag is cut to 511
// bytes at a character boundary first.
void make_track_body(const char* hashtag_utf8, char* body);

// The worker's line assembler. Lines end at CR; the LF of CR LF stays at
// the head of the next line.
struct StreamBuffer {
  char data[STREAM_BUFFER_BYTES];
  int count;  // 0..16384
};

typedef int (*StreamLineSink)(char* line, void* user);  // answers 0 to stop

// Before a read: when the buffer is full without a line end, its bytes are
// dropped and 1 is answered ("read buffer over"), else 0.
int stream_buffer_drop_if_full(StreamBuffer* b);

// After `added` bytes were read into data + count: hands every complete
// line, NUL-terminated in place, to sink in order and keeps the rest at the
// front. Answers 0 when the sink asked to stop, else 1.
int stream_buffer_take_lines(StreamBuffer* b, int added, StreamLineSink sink, void* user);
// Tests: 1 while the current worker's thread is still running.
int stream_worker_running();

// The `reconnect` setting, read by the worker each time a stream ends.
void stream_set_reconnect(int32_t on);
int32_t stream_reconnect();

// Where the connection stands, for a display that must not fade (the tray
// icon): any thread.
enum StreamState : int32_t {
  STREAM_STATE_NONE = 0,        // never connected, or stopped
  STREAM_STATE_CONNECTING = 1,  // "now connecting ..." until an answer
  STREAM_STATE_CONNECTED = 2,   // the stream is open
  STREAM_STATE_WAITING = 3,     // dropped; connecting again after a pause
  STREAM_STATE_ENDED = 4,       // dropped; not connecting again
  STREAM_STATE_FAILED = 5,      // the connection failed; not again
  STREAM_STATE_REFUSED = 6,     // the service refused (401, 403)
};
int32_t stream_state();
// Counts of the attempts the workers made and of the streams accepted
// (tests).
int32_t stream_attempt_count();
int32_t stream_accepted_count();
