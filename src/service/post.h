#pragma once
// Posting from the input box.
//   queue_status_update(text, hashtag, token, secret) : 0 queued, 1 too long,
//                                                       2 a post is pending
//   start_post_worker / stop_post_worker              : the PostWorker
//   status_update_url                                 : where posts go
//
// One post at a time: the UI thread fills the post buffers while no post is
// pending, sets post_pending and wakes the worker (a manual-reset event);
// the worker sends it, shows "投稿に失敗しました" for POST_FAILED_SHOW_MS unless the
// service answered 200, and clears post_pending.
//
// The status update goes to the web host with the deployment's web_scheme,
// https unless set otherwise: the request carries the access token and its
// signature.
#include <cstddef>

#include "base/texts.h"

enum {
  POST_MAX_UNITS = 140,
  POST_MESSAGE_BYTES = 560,
  POST_BODY_BYTES = 7 + 3 * (POST_MESSAGE_BYTES - 1) + 1,  // "status=" and the encoded message
  POST_HEADER_BYTES = 1024,
  // "投稿に失敗しました" and its kind: as long as a connection status line.
  POST_FAILED_SHOW_MS = 3000,
  // The stop's wait for a post being sent: as the stream worker's; past it
  // the post is abandoned.
  POST_STOP_WAIT_MS = 3000,
};


// text and hashtag are UTF-16, zero-terminated; hashtag may be null.
int queue_status_update(const char16_t* text, const char16_t* hashtag, const char* token,
                        const char* token_secret);

// A post of another source, prepared by it: a POST of body to url with the
// header lines. The three texts are the caller's and must stay unchanged
// while the post is pending. Answers 0 queued, 2 a post is pending. Besides
// "投稿に失敗しました" for any answer but 200, a 429 (too many posts) shows
// "しばらく待ってから投稿してください".
int queue_post_request(const char* url, const char* headers, const char* body);

// As queue_post_request, for a post that takes more than one exchange (a
// session's refresh and one retry): the worker calls send, which answers
// the HTTP status of the post's last exchange (or -1), and reports it the
// same way. send runs on the worker thread while the post is pending.
int queue_post_send(int (*send)());

// Answers 1 when the worker thread was started.
int start_post_worker();
void stop_post_worker();

// web_scheme "://" web host "/statuses/update.json".
int status_update_url(char* out, size_t capacity);

// Tests: 1 while a post is pending.
int post_is_pending();
