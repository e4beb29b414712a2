#pragma once
// One event of a Mastodon hashtag stream into the ring.
//   mastodon_ingest_event(type, data, length)
//
// "update" carries a Status: its content (HTML, read by html_to_text) or,
// when spoiler_text is set, that text instead becomes an entry through the
// shared filters. A boost (reblog set) shows the boosted status unless
// hide_rtweet is on. "delete", "status.update" and every other event change
// nothing already on screen. Data that is not valid JSON, is not an object,
// or lacks a string content is skipped whole. data is written in place.
//
// Answers 1 when an entry was published.
int mastodon_ingest_event(const char* type, char* data, int length);
