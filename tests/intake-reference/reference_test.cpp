// The scanner against a plain byte-at-a-time rendering of its rules, on the
// real stream samples and on many random lines made of the bytes that
// matter (quotes, brackets, escapes, entities, filter triggers, blanks,
// raw UTF-8, well-formed and not), with every combination of the four
// filters: the same
// entries, the same positions from json_skip_value and json_find_key, and
// the same bytes left in the line.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/ring_helpers.h"

namespace {

// ------------------------------------------------------ the rules, plainly

bool ref_blank(unsigned char c) { return c >= 0x01 && c <= 0x20; }
// The zero terminator is no blank, so the walk stops at the line's end at the latest.
char* ref_skip_blanks(char* p) {
  while (ref_blank(static_cast<unsigned char>(*p))) p++;
  return p;
}
// A line that ends inside lit mismatches on its zero byte, so nothing past the terminator is read.
bool ref_starts(const char* p, const char* lit) {
  for (; *lit; lit++, p++)
    if (*p != *lit) return false;
  return true;
}

// Returns the position just after the colon. The key may be quoted or bare, with blanks before it
// and before the colon, but a quoted key must fill its quotes: "texts": fails for text because an
// s stands where the closing quote must be.
char* ref_match_key(const char* key, char* p) {
  p = ref_skip_blanks(p);
  bool quoted = *p == '"';
  if (quoted) p++;
  for (const char* k = key; *k; k++, p++)
    if (*p != *k) return nullptr;
  if (quoted) {
    if (*p != '"') return nullptr;
    p++;
  }
  p = ref_skip_blanks(p);
  return *p == ':' ? p + 1 : nullptr;
}

// On 1 the cursor stands on the comma or colon itself, not after it; on 0 it is left where it was.
// Separators inside strings or nested brackets do not count.
int ref_skip_value(char** cursor) {
  int depth = 0;
  bool in_string = false;
  for (char* p = *cursor; *p; p++) {
    char c = *p;
    if (in_string) {
      if (c == '\\') {
        // A backslash as the last byte has nothing to skip; stepping over the terminator here
        // would send the loop past the end of the line.
        if (p[1]) p++;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      depth++;
    } else if (c == ']' || c == '}') {
      if (depth == 0) return 0;
      depth--;
    } else if ((c == ',' || c == ':') && depth == 0) {
      *cursor = p;
      return 1;
    }
  }
  return 0;
}

// Walks the members of the outermost object in turn. For {"id":1,"text":"a"} the brace is skipped,
// id does not match, the first skip stops at its colon and the second at the comma after 1, then
// text matches and the result points at the quote before a. A key inside a nested object is passed
// over as part of a value.
char* ref_find_key(const char* key, char* line) {
  char* p = line;
  while (ref_blank(static_cast<unsigned char>(*p)) || *p == '{') p++;
  for (;;) {
    char* found = ref_match_key(key, p);
    if (found) return found;
    // A name must end at a colon and its value at a comma; the other separator, or none, ends the
    // search with null.
    if (!ref_skip_value(&p) || *p != ':') return nullptr;
    p++;
    if (!ref_skip_value(&p) || *p != ',') return nullptr;
    p++;
  }
}

// The value's end: the "," or ":" at depth 0 after it, or the "}" that
// closes its object; null when the line ends first or a "]" closes.
char* ref_value_end(char* p) {
  int depth = 0;
  bool in_string = false;
  for (; *p; p++) {
    char c = *p;
    if (in_string) {
      if (c == '\\') {
        if (!p[1]) return nullptr;
        p++;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      depth++;
    } else if (c == ']' || c == '}') {
      if (depth == 0) return c == '}' ? p : nullptr;
      depth--;
    } else if ((c == ',' || c == ':') && depth == 0) {
      return p;
    }
  }
  return nullptr;
}

// A well-formed UTF-8 sequence at p, by the table of well-formed byte
// sequences: its length and code point, or 0.
int ref_utf8(const unsigned char* p, uint32_t* cp) {
  // Only the second byte has ranges that differ by row: they keep out overlong forms (E0, F0),
  // surrogates (ED) and code points above 10FFFF (F4).
  struct Row {
    unsigned first_lo, first_hi, second_lo, second_hi;
    int length;
  };
  const Row rows[] = {
      {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3}, {0xE1, 0xEC, 0x80, 0xBF, 3},
      {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3}, {0xF0, 0xF0, 0x90, 0xBF, 4},
      {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
  };
  for (const Row& r : rows) {
    if (p[0] < r.first_lo || p[0] > r.first_hi) continue;
    // The rows' first-byte ranges do not overlap, so no later row could match. A terminator here
    // fails the range too, before any byte beyond it is read.
    if (p[1] < r.second_lo || p[1] > r.second_hi) return 0;
    for (int i = 2; i < r.length; i++)
      if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    // The lead byte gives its low 5, 4 or 3 bits and each later byte 6 more: E3 81 82 goes from 3
    // to C1 to 3042.
    uint32_t v = p[0] & (r.length == 2 ? 0x1F : r.length == 3 ? 0x0F : 0x07);
    for (int i = 1; i < r.length; i++) v = (v << 6) | (p[i] & 0x3F);
    *cp = v;
    return r.length;
  }
  return 0;
}

struct Filters {
  int rt, hash, user, url;
};

// The entry a line gives, or false for none.
bool ref_ingest(char* line, Filters f, std::u16string* entry) {
  char* p = ref_find_key("text", line);
  if (!p) return false;
  char* end = ref_value_end(p);
  if (!end) return false;
  *end = 0;
  p = ref_skip_blanks(p);
  bool quoted = *p == '"';
  if (quoted) p++;
  std::u16string out;
  while (out.size() < 159) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == 0) break;
    if (c == '\\') {
      if (p[1] == 'u') {
        int present = 0;
        while (present < 4 && p[2 + present]) present++;
        if (present == 0) break;
        unsigned unit = 0;
        for (int i = 0; i < present; i++)
          unit |= static_cast<unsigned>(hex_digit_value(static_cast<unsigned char>(p[2 + i]))) << (12 - 4 * i);
        out += static_cast<char16_t>(unit);
        if (present < 4) break;
        p += 6;
        continue;
      }
      // A lone backslash at the end stops the text. Any other escape becomes one space, so an
      // escaped quote does not close the value.
      if (p[1] == 0) break;
      out += u' ';
      p += 2;
      continue;
    }
    if (c == '&') {
      if (ref_starts(p, "&nbsp;")) { out += u' '; p += 6; continue; }
      if (ref_starts(p, "&lt;")) { out += u'<'; p += 4; continue; }
      if (ref_starts(p, "&gt;")) { out += u'>'; p += 4; continue; }
      if (ref_starts(p, "&amp;")) { out += u'&'; p += 5; continue; }
      if (ref_starts(p, "&quot;")) { out += u'"'; p += 6; continue; }
      out += u'&';
      p++;
      continue;
    }
    if (c >= 0x80) {
      uint32_t cp;
      int length = ref_utf8(reinterpret_cast<const unsigned char*>(p), &cp);
      // Only one byte is dropped, so a sequence cut after two bytes gives two spaces.
      if (!length) {
        out += u' ';
        p++;
        continue;
      }
      if (cp >= 0x10000) {
        // A pair is written whole or not at all: with 158 units in place the text ends here.
        // U+1F600 gives D83D and DE00.
        if (out.size() + 2 > 159) break;
        out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
        out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        out += static_cast<char16_t>(cp);
      }
      p += length;
      continue;
    }
    if (c < 0x20) {
      out += u' ';
      p++;
      continue;
    }
    if (c == '"') {
      if (quoted) break;
      out += u'"';
      p++;
      continue;
    }
    // At the very start the trigger drops the whole line; further on it cuts the text there, less
    // one space before it. The letters need not begin a word.
    if ((c == 'R' || c == 'Q') && p[1] == 'T' && p[2] == ' ' && f.rt) {
      if (out.empty()) return false;
      if (out.back() == u' ') out.pop_back();
      break;
    }
    bool token = (c == '#' && p[1] != ' ' && f.hash) || (c == '@' && p[1] != ' ' && f.user) ||
                 (c == 'h' && (ref_starts(p + 1, "ttp:") || ref_starts(p + 1, "ttps:")) && f.url);
    // One of the two spaces around a removed token goes as well: "hi #t there" loses the one
    // before and gives "hi there", while "#t there" loses the one after and gives "there".
    if (token) {
      while (*p && *p != ' ') p++;
      if (!out.empty() && out.back() == u' ') {
        out.pop_back();
      } else if (*p == ' ') {
        p++;
      }
      continue;
    }
    out += static_cast<char16_t>(c);
    p++;
  }
  // Also reached when filtering took everything, as with a single space before a repost trigger.
  if (out.empty()) return false;
  *entry = out;
  return true;
}

// ------------------------------------------------------------------ checks

void expect_same(const std::string& line, const char* what) {
  // Every position of json_skip_value, and json_find_key of two keys.
  {
    std::string a = line, b = line;
    // The last round starts on the terminator itself.
    for (size_t i = 0; i <= line.size(); i++) {
      char* pa = &a[i];
      char* pb = &b[i];
      int ra = json_skip_value(&pa);
      int rb = ref_skip_value(&pb);
      ASSERT_EQ(ra, rb) << what << " skip from " << i << ": " << line;
      ASSERT_EQ(pa - &a[0], pb - &b[0]) << what << " skip from " << i << ": " << line;
    }
    for (const char* key : {"text", "x"}) {
      char* fa = json_find_key(key, &a[0]);
      char* fb = ref_find_key(key, &b[0]);
      ASSERT_EQ(fa ? fa - &a[0] : -1, fb ? fb - &b[0] : -1) << what << " find " << key << ": " << line;
    }
  }
  for (int flags = 0; flags < 16; flags++) {
    Filters f = {flags & 1, (flags >> 1) & 1, (flags >> 2) & 1, (flags >> 3) & 1};
    set_filters(f.rt, f.hash, f.user, f.url);
    // Fresh copies for each combination, since both sides may write a zero into the line at the
    // value's end.
    std::string a = line, b = line;
    // The slot's whole text as written (a "\u0000" escape may put a zero
    // unit inside it): filled with a mark first, the terminator is the
    // last unit before the marks.
    TweetSlot* slot = &tweet_ring.slots[tweet_ring.write_index];
    for (char16_t& u : slot->text) u = 0xFFFF;
    const int before = tweet_ring.write_index;
    ingest_stream_line(&a[0]);
    const bool published = tweet_ring.write_index != before;
    std::u16string got;
    if (published) {
      int end = TWEET_TEXT_UNITS - 1;
      while (end > 0 && slot->text[end] == 0xFFFF) end--;
      ASSERT_EQ(slot->text[end], 0) << what << ": " << line;
      got.assign(slot->text, static_cast<size_t>(end));
    }
    take_entries();
    std::u16string want;
    bool has = ref_ingest(&b[0], f, &want);
    ASSERT_EQ(published, has) << what << " flags " << flags << ": " << line;
    if (has) {
      ASSERT_EQ(got, want) << what << " flags " << flags << ": " << line;
    }
    // Compares the full length, past any zero written, so a terminator put in another place shows
    // up.
    ASSERT_EQ(a, b) << what << " flags " << flags << " line bytes: " << line;
  }
}

TEST(StreamLineReference, RealSamplesGiveTheSameResults) {
  std::ifstream in(QM_SHARED_TESTDATA "/stream_samples.jsonl", std::ios::binary);
  if (!in) GTEST_SKIP() << "shared samples not present";
  reset_tweet_ring();
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    expect_same(line, "sample");
    // A failed ASSERT leaves only expect_same, so the loop has to stop by itself.
    if (HasFatalFailure()) return;
    n++;
  }
  EXPECT_GT(n, 0);
}

TEST(StreamLineReference, RandomLinesGiveTheSameResults) {
  const char* const pieces[] = {
      "\"", "\\", "\\u", "\\u30", "\\u3042", "\\\"", "\\n", "{", "}", "[", "]", ",", ":", " ", "\t",
      "&", "&amp;", "&lt;", "&gt;", "&quot;", "&nbsp;", "&am", "&LT;", "RT ", "QT ", "R", "T", "#", "#t",
      "@", "@u", "h", "http:", "https:", "htt", "ttp:", "\xe3\x81\x82", "\xe3\x81", "\xc3\xa9", "\xf0\x9f\x98\x80", "\xf4\x90\x80\x80",
      "\xed\xa0\x80", "\xc0\xaf", "\x80", "\xbf", "\xff", "\x7f", "\x01", "a", "b", "text",
      "\"text\":", "\"text\" :", "text:", "\"x\":", "1", "null", "hi there ",
  };
  const int count = sizeof pieces / sizeof pieces[0];
  // The fixed seed, used with a plain remainder, gives the same lines on each run, so a failure
  // can be repeated.
  std::mt19937 rng(99);
  reset_tweet_ring();
  for (int n = 0; n < 4000; n++) {
    std::string line;
    // Half the lines start as a stream object would, so that "text" is found.
    if (n % 2 == 0) line = n % 4 == 0 ? "{\"id\":1,\"text\":\"" : "{\"text\":\"";
    const int length = static_cast<int>(rng() % 40);
    for (int i = 0; i < length; i++) line += pieces[rng() % count];
    // The lines that get neither ending stop wherever their pieces do, which tests values that
    // never close.
    if (n % 3 == 0) line += "\",\"x\":1}";
    else if (n % 3 == 1 && n % 2 == 0) line += "\"}";  // "text" as the last member
    expect_same(line, "random");
    if (HasFatalFailure()) return;
  }
}

}  // namespace
