#include "sources/sse.h"

#include <cstring>

namespace {

enum State {
  LINE_START = 0,  // nothing of the line read yet
  FIELD_NAME,      // reading the name, up to ":" or the line end
  VALUE_START,     // just after the ":": one space may be dropped
  VALUE,           // reading the value
  COMMENT,         // a line that began with ":": passed over
};

enum Field { FIELD_OTHER = 0, FIELD_DATA, FIELD_EVENT, FIELD_ID, FIELD_RETRY };

const unsigned char kBom[3] = {0xEF, 0xBB, 0xBF};

int field_of(const SseParser* p) {
  if (p->field_length >= SSE_FIELD_BYTES) return FIELD_OTHER;
  const char* n = p->field_name;
  int l = p->field_length;
  if (l == 4 && !memcmp(n, "data", 4)) return FIELD_DATA;
  if (l == 5 && !memcmp(n, "event", 5)) return FIELD_EVENT;
  if (l == 2 && !memcmp(n, "id", 2)) return FIELD_ID;
  if (l == 5 && !memcmp(n, "retry", 5)) return FIELD_RETRY;
  return FIELD_OTHER;
}

void append_data(SseParser* p, const char* bytes, int n) {
  if (p->data_over) return;
  if (p->data_length + n > SSE_EVENT_BYTES) {
    p->data_over = 1;
    return;
  }
  memcpy(p->data + p->data_length, bytes, static_cast<size_t>(n));
  p->data_length += n;
}

void append_value(SseParser* p, const char* bytes, int n) {
  for (int i = 0; i < n; i++) {
    if (bytes[i] == 0) p->value_has_nul = 1;
    if (p->value_length < SSE_NAME_BYTES - 1) p->value[p->value_length] = bytes[i];
    p->value_length++;
  }
}

// The value of the current field is complete.
void end_field(SseParser* p) {
  int kept = p->value_length < SSE_NAME_BYTES - 1 ? p->value_length : SSE_NAME_BYTES - 1;
  switch (p->field) {
    case FIELD_DATA: append_data(p, "\n", 1); break;
    case FIELD_EVENT:
      memcpy(p->type, p->value, static_cast<size_t>(kept));
      p->type[kept] = 0;
      break;
    case FIELD_ID:
      if (!p->value_has_nul) {
        memcpy(p->last_id, p->value, static_cast<size_t>(kept));
        p->last_id[kept] = 0;
      }
      break;
    case FIELD_RETRY: {
      if (p->value_length == 0 || p->value_length > 9) break;
      int32_t v = 0;
      for (int i = 0; i < p->value_length; i++) {
        char c = p->value[i];
        if (c < '0' || c > '9') return;
        v = v * 10 + (c - '0');
      }
      p->retry_ms = v;
      break;
    }
    default: break;
  }
}

void begin_value(SseParser* p) {
  p->field = field_of(p);
  p->value_length = 0;
  p->value_has_nul = 0;
}

// A blank line: the event goes out when it has data.
int dispatch(SseParser* p, SseEventSink sink, void* user) {
  int keep_going = 1;
  if (p->data_over) {
    p->skipped++;
  } else if (p->data_length > 0) {
    int n = p->data_length - 1;  // the last LF goes
    p->data[n] = 0;
    keep_going = sink(p->type[0] ? p->type : "message", p->data, n, user);
  }
  p->data_length = 0;
  p->data_over = 0;
  p->type[0] = 0;
  return keep_going;
}

}  // namespace

void sse_reset(SseParser* p) {
  p->state = LINE_START;
  p->after_cr = 0;
  p->bom_seen = 0;
  p->field = FIELD_OTHER;
  p->field_length = 0;
  p->value_length = 0;
  p->value_has_nul = 0;
  p->type[0] = 0;
  p->last_id[0] = 0;
  p->retry_ms = -1;
  p->data_over = 0;
  p->data_length = 0;
  p->skipped = 0;
  p->data[0] = 0;
}

int sse_feed(SseParser* p, const char* bytes, int length, SseEventSink sink, void* user) {
  int i = 0;
  // The BOM, possibly split over chunks; bytes that only began one are
  // read as text.
  while (p->bom_seen < 3 && i < length) {
    if (static_cast<unsigned char>(bytes[i]) == kBom[p->bom_seen]) {
      p->bom_seen++;
      i++;
      continue;
    }
    int matched = p->bom_seen;
    p->bom_seen = 3;
    if (matched > 0 && !sse_feed(p, reinterpret_cast<const char*>(kBom), matched, sink, user)) return 0;
  }
  if (p->bom_seen < 3) return 1;

  while (i < length) {
    char c = bytes[i];
    if (c == '\n' && p->after_cr) {
      p->after_cr = 0;
      i++;
      continue;
    }
    p->after_cr = 0;
    if (c == '\r' || c == '\n') {
      p->after_cr = c == '\r';
      i++;
      switch (p->state) {
        case LINE_START:
          if (!dispatch(p, sink, user)) return 0;
          break;
        case FIELD_NAME:  // a name alone: the field with an empty value
          begin_value(p);
          end_field(p);
          break;
        case VALUE_START:
        case VALUE: end_field(p); break;
        default: break;
      }
      p->state = LINE_START;
      continue;
    }
    switch (p->state) {
      case LINE_START:
        if (c == ':') {
          p->state = COMMENT;
          i++;
          continue;
        }
        p->field_length = 0;
        p->state = FIELD_NAME;
        continue;  // the byte is the name's first
      case FIELD_NAME:
        if (c == ':') {
          begin_value(p);
          p->state = VALUE_START;
        } else {
          if (p->field_length < SSE_FIELD_BYTES) p->field_name[p->field_length] = c;
          if (p->field_length < SSE_FIELD_BYTES) p->field_length++;
        }
        i++;
        continue;
      case VALUE_START:
        p->state = VALUE;
        if (c == ' ') {
          i++;
          continue;
        }
        continue;
      case VALUE: {
        // The run of value bytes up to the line end, in one step.
        int end = i;
        while (end < length && bytes[end] != '\r' && bytes[end] != '\n') end++;
        if (p->field == FIELD_DATA) append_data(p, bytes + i, end - i);
        else if (p->field != FIELD_OTHER) append_value(p, bytes + i, end - i);
        i = end;
        continue;
      }
      default: {  // COMMENT
        int end = i;
        while (end < length && bytes[end] != '\r' && bytes[end] != '\n') end++;
        i = end;
        continue;
      }
    }
  }
  return 1;
}
