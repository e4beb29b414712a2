#pragma once
// A source's text becomes one display entry, through the filters every
// source shares.
//   publish_text_entry(text, author) : UTF-8 text and its author into a ring
//                              slot, filtered, cut
//   decode_utf8              : one code point of UTF-8 (U+FFFD for bad bytes)
//
// The filters read the text as it appears, as on the classic stream: with
// hide_hashtag a "#" or "＃" not followed by a space and the rest of its word
// go, with hide_userid the same for "@", with hide_url for "http://" and
// "https://" (a word runs to the next space; the space before it goes too, or
// else the one after it). Line breaks, other control characters and runs
// of them with spaces show as one space, and none at either end. A text longer than an entry holds is cut at a
// character boundary and ends with "…". An empty result makes no entry.
// Stream worker only; nothing is allocated.

// author: the source's name for who wrote it (Mastodon: account.acct;
// Bluesky: the handle where known, else the DID; Misskey:
// user.username@host, the username alone for the instance's own users);
// null or empty for none. Answers 1 when an entry was published.
int publish_text_entry(const char* text, const char* author = nullptr);

// The code point at *p, moving *p past it.
unsigned decode_utf8(const char** p);
