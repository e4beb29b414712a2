#pragma once
// One message of a WebSocket source into the ring: Bluesky's Jetstream
// events and Misskey's streaming messages.
//   tag_fold(text, out, capacity)     : a hashtag's comparable form
//   jetstream_ingest_event(...)       : one Jetstream event
//   jetstream_entry_text(...)         : a post's text with the filtered
//                                       facets' byte ranges taken out
//   misskey_ingest_message(...)       : one streaming message
//
// Hashtags compare by their folded form: NFKC with full case folding
// (base/unicode.h), so the full-width "＃" is "#", then a leading "#"
// dropped.
// Nothing is allocated; the message is written in place. Stream worker only.
#include <cstdint>

enum { TAG_FOLD_BYTES = 256, FACET_MAX = 64 };

// out gets the folded tag (terminated, cut at a character boundary).
void tag_fold(const char* text, char* out, int capacity);

// A Jetstream event (one text message of /subscribe). Skips data that is
// not valid JSON and events older than or as old as *last_time_us (already
// seen before a reconnection's rewind); every newer event moves
// *last_time_us to its time_us. A commit that creates an app.bsky.feed.post
// whose facets (app.bsky.richtext.facet#tag) or record.tags carry
// folded_tag becomes an entry. Deletes, updates, other collections,
// identity and account events change nothing. Answers 1 when an entry was
// published.
int jetstream_ingest_event(char* data, int length, const char* folded_tag, int64_t* last_time_us);

// Filter bits for jetstream_entry_text.
enum { FACET_DROP_TAGS = 1, FACET_DROP_MENTIONS = 2, FACET_DROP_LINKS = 4 };

// record: a post record object (writable, inside a terminated text). Its
// text decoded into out with the byte ranges of the facets that flags name
// taken out: ranges are clamped to the text and widened to whole
// characters, sorted, and one that overlaps an earlier one is dropped.
// *has_tag is 1 when a #tag facet or an entry of tags folds to folded_tag.
// Answers 1 when the record has a text.
int jetstream_entry_text(char* record, const char* folded_tag, int flags, char* out, int capacity,
                         int* has_tag);

// A Misskey streaming message. Only {"type":"channel","body":{"id":
// channel_id,"type":"note","body":NOTE}} makes an entry: the note's cw
// instead of its text when the cw is set; a renote without text shows the
// renoted note unless hide_rtweet is on. Answers 1 when an entry was
// published.
int misskey_ingest_message(char* data, int length, const char* channel_id);
