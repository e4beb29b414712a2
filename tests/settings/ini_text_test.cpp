// The Linux INI text reader and writer.
#ifndef _WIN32

#include "platform/linux/ini_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

struct Found {
  int found;
  std::string value;
};

Found find(const std::string& text, const char* key, const char* section = "config",
           int capacity = 256) {
  // Tests may pass a smaller capacity to see a value cut, but never one above these 1024 bytes,
  // since the reader is told capacity and not the real size.
  char out[1024];
  // The text goes in as pointer and length, so a NUL byte inside it doesn't end it early.
  int f = ini_find_value(text.data(), text.size(), section, key, out, capacity);
  // The buffer is read only when the key was found. A missing key and an empty value both give "",
  // and the found field tells them apart.
  return {f, f ? std::string(out) : std::string()};
}

// Owns an IniText for one test case: filled by the constructor, edited in place through t, and
// freed at scope end, also when an ASSERT leaves the test early.
struct Text {
  IniText t = {};
  // EXPECT and not ASSERT, because ASSERT expands to a return with a value, which a constructor
  // can't have.
  explicit Text(const std::string& s) { EXPECT_EQ(1, ini_text_assign(t, s.data(), s.size())); }
  ~Text() { ini_text_free(t); }
  // Building a std::string from a null pointer is undefined, so a t without data is read as ""
  // with its size.
  std::string str() const { return std::string(t.data ? t.data : "", t.size); }
};

}  // namespace

TEST(IniText, ReadsValuesTheWayProfileFilesDo) {
  struct Case {
    const char* what;
    std::string text;
    const char* key;
    int found;
    const char* value;
  };
  // Each row changes one thing about the text, and c.what names the row when it fails. The NUL row
  // needs its explicit length, as a string made from the literal alone would stop at the NUL: 9
  // bytes for the header line, 8 for the line with the NUL and 7 for the last make 24.
  const Case cases[] = {
      {"plain", "[config]\nname=abc\n", "name", 1, "abc"},
      {"CR LF line ends", "[config]\r\nname=abc\r\nhashtag=x\r\n", "hashtag", 1, "x"},
      {"CR alone ends a line", "[config]\rname=abc\rhashtag=x", "hashtag", 1, "x"},
      {"no line end at the end", "[config]\nname=abc", "name", 1, "abc"},
      {"byte order mark", "\xef\xbb\xbf[config]\nname=abc\n", "name", 1, "abc"},
      {"blanks around", "  [ config ]  \n \t name \t=  a b \t\n", "name", 1, "a b"},
      {"names ignore case", "[CONFIG]\nNaMe=abc\n", "name", 1, "abc"},
      {"empty value", "[config]\nname=\n", "name", 1, ""},
      {"equals in the value", "[config]\nauth=0126a&b=c\n", "auth", 1, "0126a&b=c"},
      {"quotes removed", "[config]\nname=\" a \"\n", "name", 1, " a "},
      {"single quotes removed", "[config]\nname='x'\n", "name", 1, "x"},
      {"unmatched quotes kept", "[config]\nname=\"x'\n", "name", 1, "\"x'"},
      {"lone quote kept", "[config]\nname=\"\n", "name", 1, "\""},
      {"first key wins", "[config]\nname=1\nname=2\n", "name", 1, "1"},
      {"second section of the name", "[config]\na=1\n[other]\nname=x\n[config]\nname=2\n", "name",
       1, "2"},
      {"comment line", "[config]\n;name=1\nname=2\n", "name", 1, "2"},
      {"other section only", "[other]\nname=1\n", "name", 0, ""},
      {"before any section", "name=1\n[config]\n", "name", 0, ""},
      {"line without equals", "[config]\nname\n", "name", 0, ""},
      {"key is a prefix", "[config]\nnames=1\n", "name", 0, ""},
      {"unclosed section header", "[config\nname=1\n", "name", 1, "1"},
      {"empty text", "", "name", 0, ""},
      {"NUL bytes in a line", std::string("[config]\nna\0me=1\nname=2\n", 24), "name", 1, "2"},
  };
  for (const Case& c : cases) {
    Found f = find(c.text, c.key);
    EXPECT_EQ(c.found, f.found) << c.what;
    EXPECT_EQ(c.value, f.value) << c.what;
  }
}

TEST(IniText, CutsValuesToTheBuffer) {
  // 300 characters are more than the default capacity of 256, which leaves room for 255 and the
  // terminator. In the same way a capacity of 4 keeps 3 characters, and 1 keeps none.
  std::string text = "[config]\nname=" + std::string(300, 'v') + "\n";
  EXPECT_EQ(std::string(255, 'v'), find(text, "name").value);
  EXPECT_EQ("vvv", find(text, "name", "config", 4).value);
  EXPECT_EQ("", find(text, "name", "config", 1).value);
}

TEST(IniText, WrittenValuesReadBackUnchanged) {
  // Most of these would change if written as they are: the reader trims blanks at both ends and
  // removes a matching pair of quotes. The writer has to wrap such values, so that removing the
  // outer pair gives back the inner text, as with a value that already has quotes of its own.
  const std::string values[] = {
      "", "plain", " leading", "trailing\t", "\"quoted\"", "'q'", "\"", "'", "\"a'", "x=y;z",
      "[notsection]", ";not a comment", "\xe3\x81\x82\xe3\x81\x84", " \"both\" ", "\v\f"};
  for (const std::string& v : values) {
    // The text starts with the same key in another section, so the first write has to add [config]
    // and must leave zz alone.
    Text t("[other]\nname=zz\n");
    ASSERT_EQ(1, ini_set_value(t.t, "config", "name", v.c_str()));
    EXPECT_EQ(v, find(t.str(), "name").value) << v;
    EXPECT_EQ("zz", find(t.str(), "name", "other").value);
    // And again, now rewriting the line in place.
    ASSERT_EQ(1, ini_set_value(t.t, "config", "name", ("#" + v).c_str()));
    EXPECT_EQ("#" + v, find(t.str(), "name").value) << v;
  }
}

TEST(IniText, EditsKeepTheRestOfTheText) {
  struct Case {
    const char* what;
    std::string before;
    const char* key;
    const char* value;
    std::string after;
  };
  // The expected texts are compared byte for byte. A rewritten line keeps its CR LF, a new key
  // goes before the blank line that ends its section, and a last line without a line end gets one
  // first, or the new key would join it. A value stops at its first CR or LF, so "a\r\nauth=b"
  // can't bring in a second key.
  const Case cases[] = {
      {"new file", "", "name", "a", "[config]\nname=a\n"},
      {"rewrite in place", "; top\n[config]\r\nname=old\r\nx=1\r\n", "name", "new",
       "; top\n[config]\r\nname=new\r\nx=1\r\n"},
      {"append to the section", "[config]\nx=1\n\n[other]\ny=2\n", "name", "a",
       "[config]\nx=1\nname=a\n\n[other]\ny=2\n"},
      {"last line without line end", "[config]\nx=1", "name", "a", "[config]\nx=1\nname=a\n"},
      {"new section after the text", "[other]\ny=2", "name", "a", "[other]\ny=2\n[config]\nname=a\n"},
      {"line end cuts the value", "", "name", "a\r\nauth=b", "[config]\nname=a\n"},
      {"quoted when blanks would be lost", "", "name", " a", "[config]\nname=\" a\"\n"},
  };
  for (const Case& c : cases) {
    Text t(c.before);
    ASSERT_EQ(1, ini_set_value(t.t, "config", c.key, c.value));
    EXPECT_EQ(c.after, t.str()) << c.what;
  }
}

// Arbitrary bytes: reading never fails or overruns, and a value set in any
// text reads back.
TEST(IniText, ArbitraryBytes) {
  // The fixed seed gives the same 3000 texts on each run, so a failure can be repeated.
  std::mt19937 rng(12345);
  const char alphabet[] = "[]=;\"' \t\r\n\x01\xefnameconfig";
  for (int round = 0; round < 3000; round++) {
    std::string text;
    int len = static_cast<int>(rng() % 200);
    for (int i = 0; i < len; i++)
      text += (rng() % 3) ? alphabet[rng() % (sizeof alphabet - 1)] : static_cast<char>(rng() & 0xff);
    // A heap block of exactly the text's size has no terminator behind it, so a memory checker can
    // catch a read one byte too far. An empty text still asks for 1 byte, because malloc(0) may
    // return null.
    char* copy = static_cast<char*>(std::malloc(text.size() ? text.size() : 1));
    std::memcpy(copy, text.data(), text.size());
    char out[64];
    // The result isn't looked at, as random text may or may not hold the key. The strlen below
    // needs out to be terminated in both cases.
    ini_find_value(copy, text.size(), "config", "name", out, sizeof out);
    ASSERT_LT(std::strlen(out), sizeof out);
    std::free(copy);

    std::string value;
    int vlen = static_cast<int>(rng() % 20);
    for (int i = 0; i < vlen; i++) {
      char c = alphabet[rng() % (sizeof alphabet - 1)];
      // The writer cuts a value at a line end, so one with CR or LF couldn't read back whole.
      if (c == '\r' || c == '\n') c = 'x';
      value += c;
    }
    Text t(text);
    ASSERT_EQ(1, ini_set_value(t.t, "config", "name", value.c_str()));
    // The random text may already have a [config] header or a name line. The new value must still
    // be the one found, although the reader takes the first match.
    Found f = find(t.str(), "name");
    ASSERT_EQ(1, f.found) << text;
    ASSERT_EQ(value, f.value) << text;
  }
}

#endif  // _WIN32
