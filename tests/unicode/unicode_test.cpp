// NFKC, the folding form and grapheme clusters against the Unicode
// Character Database's own conformance files, read at run time from
// /usr/share/unicode (Debian's unicode-data; NormalizationTest.txt is
// shipped compressed, and the build puts a decompressed copy beside the
// tests): every line of NormalizationTest.txt (c4 = NFKC of each column,
// and the code points it does not list unchanged), every line of
// GraphemeBreakTest.txt, then a table of the folds the hashtags and the
// moderation rules rely on.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "base/utf.h"

namespace {

using Points = std::vector<uint32_t>;

std::string version_in(FILE* f) {
  char line[256];
  if (!std::fgets(line, sizeof line, f)) return "";
  const char* dash = std::strchr(line, '-');
  const char* end = dash ? std::strstr(dash, ".txt") : nullptr;
  return dash && end ? std::string(dash + 1, end) : "";
}

// Opens the first of the paths that exists; the database version it names
// must be the tables' own (a newer one assigns characters they lack).
FILE* open_conformance(const std::vector<std::string>& paths, std::string* why) {
  for (const std::string& p : paths) {
    FILE* f = std::fopen(p.c_str(), "rb");
    if (!f) continue;
    std::string v = version_in(f);
    if (v != unicode_tables_version()) {
      std::fclose(f);
      *why = p + " is of Unicode " + v + ", the tables of " + unicode_tables_version() +
             " (run scripts/make-unicode-tables.py)";
      return nullptr;
    }
    return f;
  }
  *why = "none of these is present (install unicode-data):";
  for (const std::string& p : paths) *why += " " + p;
  return nullptr;
}

Points hex_points(const char* text) {
  Points out;
  const char* p = text;
  while (*p) {
    char* end;
    unsigned long v = std::strtoul(p, &end, 16);
    if (end == p) break;
    out.push_back(static_cast<uint32_t>(v));
    p = end;
    while (*p == ' ') p++;
  }
  return out;
}

Points nfkc(const Points& in) {
  uint32_t out[256];
  int n = unicode_nfkc(in.data(), static_cast<int>(in.size()), out, 256);
  return Points(out, out + n);
}

std::string hex(const Points& p) {
  std::string s;
  char b[16];
  for (uint32_t c : p) {
    std::snprintf(b, sizeof b, "%s%04X", s.empty() ? "" : " ", c);
    s += b;
  }
  return s;
}

Points fold8(const std::string& s) {
  uint32_t out[64];
  int n = unicode_nfkc_fold_utf8(s.data(), static_cast<int>(s.size()), out, 64);
  return Points(out, out + n);
}

Points utf32(const std::u32string& s) { return Points(s.begin(), s.end()); }

TEST(Unicode, NormalizationTestNfkc) {
  std::string why;
  FILE* f = open_conformance({"/usr/share/unicode/NormalizationTest.txt",
                              std::string(QM_BINARY_DIR) + "/unicode/NormalizationTest.txt"},
                             &why);
  if (!f) GTEST_SKIP() << why;
  std::vector<char> listed(0x110000, 0);
  char line[4096];
  int part = -1, lines = 0, failures = 0;
  while (std::fgets(line, sizeof line, f)) {
    if (line[0] == '#' || line[0] == '\n') continue;
    if (line[0] == '@') {
      part = std::atoi(line + 5);
      continue;
    }
    // c1;c2;c3;c4;c5;
    Points c[5];
    char* p = line;
    for (int i = 0; i < 5; i++) {
      char* semi = std::strchr(p, ';');
      if (!semi) break;
      *semi = 0;
      c[i] = hex_points(p);
      p = semi + 1;
    }
    if (part == 1 && c[0].size() == 1) listed[c[0][0]] = 1;
    lines++;
    for (int i = 0; i < 5; i++) {
      Points got = nfkc(c[i]);
      if (got != c[3] && failures++ < 20)
        ADD_FAILURE() << "NFKC(c" << i + 1 << " = " << hex(c[i]) << ") = " << hex(got) << ", not " << hex(c[3]);
    }
  }
  std::fclose(f);
  EXPECT_GT(lines, 15000);
  // What part 1 does not list is its own NFKC.
  for (uint32_t cp = 0; cp < 0x110000; cp++) {
    if ((cp >= 0xD800 && cp < 0xE000) || listed[cp]) continue;
    Points got = nfkc({cp});
    if (got != Points{cp} && failures++ < 20) ADD_FAILURE() << "NFKC(" << hex({cp}) << ") = " << hex(got);
  }
  EXPECT_EQ(failures, 0);
}

TEST(Unicode, GraphemeBreakTest) {
  std::string why;
  FILE* f = open_conformance({"/usr/share/unicode/auxiliary/GraphemeBreakTest.txt"}, &why);
  if (!f) GTEST_SKIP() << why;
  char line[4096];
  int lines = 0, failures = 0;
  while (std::fgets(line, sizeof line, f)) {
    char* hash = std::strchr(line, '#');
    if (hash) *hash = 0;
    // "÷ 0020 × 0308 ÷": a mark before each code point and one at the end.
    Points cps;
    std::vector<int> expected;
    std::string text;
    for (char* t = std::strtok(line, " \t\n"); t; t = std::strtok(nullptr, " \t\n")) {
      if (!std::strcmp(t, "\xC3\xB7")) expected.push_back(1);       // ÷
      else if (!std::strcmp(t, "\xC3\x97")) expected.push_back(0);  // ×
      else {
        uint32_t cp = static_cast<uint32_t>(std::strtoul(t, nullptr, 16));
        cps.push_back(cp);
        char b[4];
        text.append(b, utf8_put(b, cp));
      }
    }
    if (cps.empty()) continue;
    lines++;
    GraphemeCursor cursor;
    grapheme_cursor_reset(&cursor);
    std::vector<int> got;
    int clusters = 0;
    for (uint32_t cp : cps) {
      got.push_back(grapheme_cursor_next(&cursor, cp));
      clusters += got.back();
    }
    got.push_back(1);
    if (got != expected && failures++ < 20) {
      std::string g, e;
      for (int b : got) g += b ? "÷" : "×";
      for (int b : expected) e += b ? "÷" : "×";
      ADD_FAILURE() << hex(cps) << ": " << g << ", not " << e;
    }
    EXPECT_EQ(unicode_graphemes_utf8(text.data(), static_cast<int>(text.size())), clusters) << hex(cps);
  }
  std::fclose(f);
  EXPECT_GT(lines, 500);
  EXPECT_EQ(failures, 0);
}

// The compare form: width, compatibility and case folded, marks composed.
TEST(Unicode, FoldingForm) {
  struct Case {
    const char* text;
    std::u32string folded;
  } cases[] = {
      {"ＡＢｃ１！", U"abc1!"},
      {"QuillMere", U"quillmere"},
      {"e\xCC\x81", U"é"},             // e + combining acute composes
      {"É", U"é"},
      {"ﬁ", U"fi"},                    // ligature
      {"Straße", U"strasse"},
      {"ẞ", U"ss"},
      {"Ⅻ", U"xii"},                   // roman numeral
      {"①", U"1"},
      {"㍿", U"株式会社"},
      {"ｶﾞｷﾞ", U"ガギ"},               // half-width kana and sound marks
      {"ｳﾞ", U"ヴ"},
      {"ﾞ", U"\u3099"},                // a lone sound mark stays one
      {"か\xE3\x82\x99", U"が"},
      {"ΣΊΣΥΦΟΣ", U"σίσυφοσ"},         // final sigma folds as sigma
      {"\u212A", U"k"},                // Kelvin sign
      {"İ", U"i\u0307"},               // dotted capital I: i and the dot
      {"한국어", U"한국어"},
      {"\u1112\u1161\u11AB", U"한"},   // conjoining jamo compose
      {"a\u0323\u0302", U"ậ"},         // marks reordered, then composed
      {"a\u0302\u0323", U"ậ"},
      {"\u3000x", U" x"},              // ideographic space
      {"\xFF", U"\uFFFD"},             // a bad byte
      {"Ω", U"ω"},                     // ohm sign: omega, folded
  };
  for (const Case& k : cases) EXPECT_EQ(fold8(k.text), utf32(k.folded)) << k.text;
}

// The folding form of any code point is its own folding form, as NFKC is
// its own NFKC: folding twice changes nothing.
TEST(Unicode, FoldingIsIdempotent) {
  int failures = 0;
  for (uint32_t cp = 0; cp < 0x110000; cp++) {
    if (cp >= 0xD800 && cp < 0xE000) continue;
    uint32_t once[64], twice[64 * 18];
    int n = unicode_nfkc_fold(&cp, 1, once, 64);
    int m = unicode_nfkc_fold(once, n, twice, 64 * 18);
    if ((m != n || !std::equal(once, once + n, twice)) && failures++ < 20)
      ADD_FAILURE() << "fold(" << hex({cp}) << ") = " << hex(Points(once, once + n)) << ", folded again "
                    << hex(Points(twice, twice + m));
  }
  EXPECT_EQ(failures, 0);
}

// Fixed buffers: a mapping that does not fit is left out whole.
TEST(Unicode, CutAtCapacity) {
  uint32_t out[8] = {0, 0, 0, 0, 0, 0, 0, 0x55};
  uint32_t text[] = {'a', 0xFDFA, 'b'};  // U+FDFA decomposes into 18 code points
  int n = unicode_nfkc(text, 3, out, 7);
  EXPECT_EQ(Points(out, out + n), Points{'a'});
  EXPECT_EQ(out[7], 0x55u);
  n = unicode_nfkc(text, 3, out, 0);
  EXPECT_EQ(n, 0);
  uint32_t big[24];
  n = unicode_nfkc(text, 3, big, 24);
  EXPECT_EQ(n, 1 + 18 + 1);
}

}  // namespace
