#pragma once
// Posting from the input box to Mastodon.
//   mastodon_set_post_account(instance, token) : where posts go (UI thread)
//   mastodon_queue_post(text, hashtag)         : InputPostFn for Mastodon
//   mastodon_post_request                      : the request's three texts
//
// POST /api/v1/statuses with the form body "status=" and the text, the
// user's token as a Bearer and a fresh Idempotency-Key (32 hex digits) per
// post, through the post worker. The length rule is the instance's
// (configuration.statuses.max_characters, 500 until read) counted as
// Mastodon counts it; with a hashtag (tweet_hash) " #tag" is appended, the
// "#" added when the hashtag has none.
#include <cstddef>

enum {
  MASTODON_POST_TEXT_BYTES = 4 * 5000 + 1,  // up to 5000 characters
  MASTODON_POST_BODY_BYTES = 7 + 3 * (MASTODON_POST_TEXT_BYTES - 1) + 1,
};

void mastodon_set_post_account(const char* instance, const char* token);

// 0 queued, 1 too long, 2 a post is pending.
int mastodon_queue_post(const char16_t* text, const char16_t* hashtag);

// The pending (or last) post's texts, for tests.
const char* mastodon_post_url();
const char* mastodon_post_headers();
const char* mastodon_post_body();
