#pragma once
// The shell's calls into the service client: the stream connection, the
// post worker and the PIN authorisation, gathered in one place.
#include <cstdint>

struct DialogControls;

void shell_stream_connect(const char* token, const char* secret, const char* hashtag);
// Ends the stream worker (waiting up to 3000 ms) if one runs.
void shell_stop_stream();
void shell_start_post_worker();
void shell_stop_post_worker();
// Hands a post to the post worker: 0 handed over, 1 too long, 2 a post is
// still pending.
int32_t shell_queue_post(const char16_t* text, const char16_t* hashtag,
                         const char* token, const char* secret);
// The connect dialog's 認証 button.
int shell_authorise(DialogControls& connect_dialog);
