/*
 * Appends a JSON line for an entry to the file of the UTC day while the log is on. shown_log_entry
 * builds the line in a stack buffer through Out and hands it over in one append. The switch, the
 * source name and the folder are shared state: the folder is written before the switch is released
 * as on, and an entry reads the switch first.
 */
#include "moderation/shown_log.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/utf.h"
#include "platform/clock.h"
#include "platform/text_file.h"

namespace {

enum { LINE_BYTES = 4096 };

std::atomic<int> log_on{0};
std::atomic<const char*> source_name{"classic"};
char folder_path[SHOWN_LOG_PATH_BYTES];  // written only while the log is off

struct Civil {
  int year, month, day, hour, minute, second, millisecond;
};

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
Civil civil_of(uint64_t filetime) {
  // Needs a time from 1970 on, as the subtraction is unsigned.
  const uint64_t unix_ms = (filetime - 116444736000000000ull) / 10000ull;
  int64_t days = static_cast<int64_t>(unix_ms / 86400000ull);
  const int64_t rest = static_cast<int64_t>(unix_ms % 86400000ull);
  Civil c;
  c.hour = static_cast<int>(rest / 3600000);
  c.minute = static_cast<int>(rest / 60000 % 60);
  c.second = static_cast<int>(rest / 1000 % 60);
  c.millisecond = static_cast<int>(rest % 1000);
  // Counts from 0000-03-01 instead, so that the leap day ends its year. 1970-01-01 is then day
  // 719468: era 4, day 135080 in it, year 369, day 306, month 10 from March, which gives January 1
  // and, with the one added for January and February, 1970.
  days += 719468;
  const int64_t era = days / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  c.year = static_cast<int>(yoe + era * 400 + (c.month <= 2));
  return c;
}

struct Out {
  char* p;
  char* end;
  void put(char c) {
    // A full buffer drops what follows, so callers need not count.
    if (p < end) *p++ = c;
  }
  void text(const char* s) {
    while (*s) put(*s++);
  }
};

// A JSON string of UTF-8 bytes (already well formed, or passed through).
void put_string(Out& o, const char* s) {
  o.put('"');
  for (; *s; s++) {
    // Unsigned, as UTF-8 bytes from 0x80 up would be negative in a signed char and pass for
    // control characters.
    const unsigned char c = static_cast<unsigned char>(*s);
    if (c == '"' || c == '\\') {
      o.put('\\');
      o.put(static_cast<char>(c));
    } else if (c < 0x20) {
      char e[8];
      std::snprintf(e, sizeof e, "\\u%04x", c);
      o.text(e);
    } else {
      o.put(static_cast<char>(c));
    }
  }
  o.put('"');
}

void put_code_point(Out& o, uint32_t cp) {
  if (cp == '"' || cp == '\\') {
    o.put('\\');
    o.put(static_cast<char>(cp));
  } else if (cp < 0x20) {
    char e[8];
    std::snprintf(e, sizeof e, "\\u%04x", static_cast<unsigned>(cp));
    o.text(e);
  } else if (cp < 0x80) {
    o.put(static_cast<char>(cp));
  } else if (cp < 0x800) {
    o.put(static_cast<char>(0xC0 | (cp >> 6)));
    o.put(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // U+20AC becomes E2 82 AC: its top 4 bits, then 6 and 6.
    o.put(static_cast<char>(0xE0 | (cp >> 12)));
    o.put(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    o.put(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    o.put(static_cast<char>(0xF0 | (cp >> 18)));
    o.put(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    o.put(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    o.put(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

void shown_log_file_name(uint64_t filetime, char* out, int capacity) {
  const Civil c = civil_of(filetime);
  std::snprintf(out, static_cast<size_t>(capacity), "%04d-%02d-%02d.jsonl", c.year, c.month, c.day);
}

void shown_log_configure(int on, const char* folder) {
  if (!on) {
    log_on.store(0, std::memory_order_release);
    return;
  }
  // To change the folder, turn the log off first: entries read the path while it is on.
  if (log_on.load(std::memory_order_acquire)) return;
  if (folder && folder[0]) {
    std::snprintf(folder_path, sizeof folder_path, "%s", folder);
  } else if (!platform_log_folder(folder_path, sizeof folder_path)) {
    return;
  }
  // Comes last, so an entry that reads 1 also sees the finished path.
  log_on.store(1, std::memory_order_release);
}

void shown_log_set_source(const char* source) { source_name.store(source, std::memory_order_release); }

const char* shown_log_source() { return source_name.load(std::memory_order_acquire); }

void shown_log_entry(const char* author, const char16_t* text, int length) {
  if (!log_on.load(std::memory_order_acquire)) return;
  // Read once, so that the stamp and the file name agree at midnight.
  const uint64_t now = platform_utc_filetime();
  const Civil c = civil_of(now);
  char line[LINE_BYTES];
  // The bytes held back leave room for the newline, which is written without Out's check.
  Out o{line, line + sizeof line - 2};
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "{\"time\":\"%04d-%02d-%02dT%02d:%02d:%02d.%03dZ\",\"source\":", c.year, c.month,
                c.day, c.hour, c.minute, c.second, c.millisecond);
  o.text(stamp);
  put_string(o, source_name.load(std::memory_order_acquire));
  o.text(",\"author\":");
  put_string(o, author ? author : "");
  o.text(",\"text\":\"");
  // The loop has no step of its own; utf16_next moves i.
  for (int i = 0; i < length;) put_code_point(o, utf16_next(text, length, &i));
  o.text("\"}");
  *o.p++ = '\n';
  // Holds the longest folder (1023 bytes), the separator and the name's 16 characters.
  char path[SHOWN_LOG_PATH_BYTES + 32];
  char name[32];
  shown_log_file_name(now, name, sizeof name);
#ifdef _WIN32
  const char sep = '\\';
#else
  const char sep = '/';
#endif
  std::snprintf(path, sizeof path, "%s%c%s", folder_path, sep, name);
  // Passed with its length, as the line has no terminating zero.
  platform_file_append(path, line, static_cast<int>(o.p - line));
}
