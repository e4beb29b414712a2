#pragma once
// The live connection of the WebSocket sources: Bluesky's Jetstream and
// Misskey's streaming API.
//   bluesky_connect(host, hashtag)           : ends any running worker,
//                                              empties the ring, starts one
//   misskey_connect(instance, token, hashtag): the same for Misskey
//   stop_ws_worker()                         : ends the current worker
//   ws_worker_running(), ws_last_stop_joined(): tests
//
// Bluesky: wss://HOST/subscribe?wantedCollections=app.bsky.feed.post; every
// message goes through jetstream_ingest_event with the hashtag's folded
// tag. The newest time_us seen is kept: a reconnection asks for
// cursor = that time less JETSTREAM_REWIND_US, and what was shown already
// is dropped.
// Misskey: wss://HOST/streaming (with ?i=TOKEN only when a token is given),
// then {"type":"connect","body":{"channel":"hashtag","id":ID,"params":
// {"q":[[TAG]]}}}; the channel's notes go through misskey_ingest_message.
//
// The status line shows the classic texts: "now connecting ...",
// "connected", "disconnected", "connect failed"; a refused upgrade shows
// "connect failed : HTTP <status>", a close with a code other than 1000 or
// 1001 "connect failed : closed <code>"; a binary message or one over
// 1 MiB is skipped and shows "read buffer over". While the reconnect
// setting is on, a dropped connection is tried again after
// reconnect_delay_ms (service/reconnect_delay.h; from 1 s again after a
// connection that stayed open 60 s).
//
// Stopping: the connection is closed from the UI thread, a wait between
// tries ends, the thread is waited for up to 3000 ms; after the stop that
// worker writes nothing more to the ring or the status line.
#include <cstdint>

enum {
  WS_MESSAGE_BYTES = 1024 * 1024 + 1,  // a message of up to 1 MiB, and its terminator
};

const int64_t JETSTREAM_REWIND_US = 5000000;
extern const char kJetstreamDefaultHost[];  // "jetstream2.us-east.bsky.network"
extern const char* const kJetstreamHosts[4];  // the four public hosts

void bluesky_connect(const char* host, const char* hashtag);
void misskey_connect(const char* instance, const char* token, const char* hashtag);
void stop_ws_worker();

// STREAM_STATE_* of the connection (what the tray icon shows).
int32_t ws_stream_state();
int ws_worker_running();
int ws_last_stop_joined();
// The cursor the running Bluesky worker's next connection asks for (0: live).
int64_t bluesky_cursor();
