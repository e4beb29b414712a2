#pragma once
// The live connection to a Mastodon hashtag stream.
//   mastodon_connect(instance, token, hashtag) : ends any running worker,
//                                                empties the ring, starts one
//   stop_mastodon_worker()                     : ends the current worker
//   mastodon_max_characters()                  : the instance's status limit
//   mastodon_stream_state()                    : STREAM_STATE_* of the
//                                                connection (the tray's)
//   mastodon_worker_running()                  : tests
//
// The worker (SourceWorker) reads the instance's description (the streaming
// base URL, the length limit), then GETs /api/v1/streaming/hashtag?tag= with
// the user's token and reads the server-sent events into the ring
// (mastodon_ingest_event). The status line shows the classic texts. While
// the reconnect setting is on (stream_reconnect), a dropped connection or an
// instance that cannot be reached is tried again after reconnect_delay_ms (1 s doubling to 60 s, jittered; back to 1 s after
// a connection that stayed open 60 s, so that a server that takes the
// stream and drops it at once is not called every second); a refused token
// (401) is not tried again: the status line says so and asks for 認証. An answer that is not an event stream fails with its media
// type. An event too big for its buffer shows "read buffer over".
//
// Stopping is the classic stream's: the request is closed, a wait between
// tries ends, the thread is waited for up to 3000 ms; after the stop that
// worker writes nothing more to the ring, the status line or the state.
#include <cstdint>

#include "base/texts.h"

// The hashtag's first word, without a leading "#" or "＃", is the tag.
void mastodon_connect(const char* instance, const char* token, const char* hashtag);
void stop_mastodon_worker();

// From the last instance description read (500 until one is).
int32_t mastodon_max_characters();
// Sets it (a description read elsewhere, e.g. by quillmere-cli post).
void mastodon_set_max_characters(int32_t n);

int32_t mastodon_stream_state();
int mastodon_worker_running();
// Tests: 1 when the last stop saw the worker's thread end within the wait.
int mastodon_last_stop_joined();

// The tag of a hashtag text: its first word without the leading mark,
// UTF-8, cut at a character boundary to capacity - 1 bytes.
void mastodon_tag_of(const char* hashtag, char* tag, int capacity);

// The failure text for a refused token: "connect failed : " + reason +
// " 認証をしてください".
// (kMastodonAskAuthorise, base/texts.h)
