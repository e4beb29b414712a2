#pragma once
// The sources of live posts behind one set of calls: the classic service
// (service/stream.h, service/post.h), Mastodon (sources/mastodon_*.h),
// Bluesky and Misskey (sources/ws_stream.h, bluesky_api.h, misskey_api.h).
//   source_connect(config) : ends whatever runs, connects config's source
//   source_stop()          : ends whichever source's worker runs
//   source_authorise(ui)   : 認証 for config's source
//   source_keep_session(c) : the tokens a post renewed, into c
#include "settings/config.h"

struct AuthUi;

// Classic: stream_connect with the OAuth pair. Mastodon: mastodon_connect
// with the instance's token, and mastodon_queue_post's account set to it
// (the shell routes the input box's posts there).
void source_connect(const Config& c);
void source_stop();

// Answers 1 when c holds a new authorisation for its source.
int source_authorise(const AuthUi* ui, Config& c);

// 1 when c holds what its source needs to connect (Bluesky: nothing;
// Misskey: the instance).
int source_authorised(const Config& c);

// UI thread: what the posts renewed of c's session (Bluesky's tokens after
// a refresh) into c, before c is saved or connected again. Answers 1 when
// c changed.
int source_keep_session(Config& c);

// Where the input box's posts go for c's source (null: the classic post).
typedef int (*SourcePostFn)(const char16_t* text, const char16_t* hashtag);
SourcePostFn source_post_route(const Config& c);
