#pragma once
// Server-sent events: the byte stream of an event-stream answer into whole
// events, by the rules browsers follow (lines end at CR, LF or CR LF; a BOM
// at the start is dropped; lines starting with ":" are comments; a field's
// value loses one leading space; "data" lines are joined with LF; a blank
// line dispatches the event; an event without data is not dispatched).
//   sse_reset : back to the start of a stream
//   sse_feed  : hands every event completed by a chunk to the sink
//
// Nothing is allocated: a line is never kept whole. The field name is read
// into a few bytes, a "data" value goes straight into the event's buffer
// (SSE_EVENT_BYTES), the values of "event" and "id" into their own small
// fields, comments and unknown fields are passed over as they come. An event
// whose data would not fit is skipped whole and counted in `skipped`.
#include <cstdint>

enum {
  SSE_EVENT_BYTES = 65536,  // the data of one event, without its terminator
  SSE_NAME_BYTES = 64,      // event type and id, terminator included
  SSE_FIELD_BYTES = 8,      // longest field name we act on ("retry") and more
};

struct SseParser {
  int32_t state;
  int32_t after_cr;      // the last byte was a CR: an LF now ends nothing
  int32_t bom_seen;      // bytes of a BOM matched at the start (3: done)
  int32_t field;         // the field whose value is being read
  char field_name[SSE_FIELD_BYTES];
  int32_t field_length;  // may pass the room: then no field we know
  char value[SSE_NAME_BYTES];
  int32_t value_length;  // may pass the room: the value is then cut
  int32_t value_has_nul;
  char type[SSE_NAME_BYTES];  // "" until an "event" field sets it
  char last_id[SSE_NAME_BYTES];
  int32_t retry_ms;      // -1 until a "retry" field sets it
  int32_t data_over;     // this event's data did not fit: skip it
  int32_t data_length;
  uint32_t skipped;      // events skipped because their data did not fit
  char data[SSE_EVENT_BYTES + 1];
};

// type: the event type ("message" when none was given); data: its data,
// NUL-terminated and writable, length bytes. Answers 0 to stop the feed.
typedef int (*SseEventSink)(const char* type, char* data, int length, void* user);

void sse_reset(SseParser* p);

// Answers 0 when the sink asked to stop (the rest of the chunk is left
// unread), else 1.
int sse_feed(SseParser* p, const char* bytes, int length, SseEventSink sink, void* user);
