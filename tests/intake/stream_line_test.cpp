/*
 * Feeds single JSON lines of the stream to the intake code and checks what ends up in the tweet
 * ring. Most tests go through ingest, which hands back the entries a line produced, or call
 * ingest_stream_line and then look at the ring or take from it. The ring and the filter switches
 * are shared by all tests, so a test that uses the ring resets it first, and one whose result
 * depends on the switches sets them before a line goes in. Two tests need neither, as they call
 * the hex digit and value skipping helpers directly.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "support/ring_helpers.h"

namespace {

// One row of the table: the line, the four switches in the order set_filters takes them, and the
// entry expected. The same "RT @someone: hi" gives nothing with 1,1,1,1, stays whole with 0,1,0,1
// and becomes "RT hi" with 0,1,1,1.
struct Case {
  const char* line;
  int rt, hash, user, url;
  const char16_t* entry;  // null: no entry
};

// text_json is put in as it stands, so a caller that wants a string brings its own quotes. The
// user object after it holds a second "text", which must never win.
std::string wrap(const char* text_json) {
  return std::string("{\"id\":1,\"text\":") + text_json + ",\"user\":{\"text\":\"inner\"}}";
}

}  // namespace

TEST(StreamLine, DecodesAndFiltersByTheTable) {
  const Case cases[] = {
      {"{\"created_at\":\"x\",\"text\":\"hello \\u3042 &amp; bye\",\"source\":\"y\"}", 1, 1, 1, 1, u"hello あ & bye"},
      {"", 1, 1, 1, 1, nullptr},
      {"   ", 1, 1, 1, 1, nullptr},
      {"{\"delete\":{\"status\":{\"id\":1,\"user_id\":3}}}", 1, 1, 1, 1, nullptr},
      {"{\"limit\":{\"track\":121564}} ", 1, 1, 1, 1, nullptr},
      // "text" as the last member of its object is found too (it used to
      // give nothing); a value cut off by the end of the line still gives
      // nothing, and so does a "]" where the object should close.
      {"{\"text\":\"a\"}", 1, 1, 1, 1, u"a"},
      {"{\"id\":1,\"text\":\"last\" }", 1, 1, 1, 1, u"last"},
      {"{\"id\":1,\"text\":\"a}b{c\"}", 1, 1, 1, 1, u"a}b{c"},
      {"{\"id\":1,\"text\":{\"k\":[1,2]}}", 1, 1, 1, 1, u"{\"k\":[1,2]}"},
      {"{\"id\":1,\"text\":12}", 1, 1, 1, 1, u"12"},
      {"{\"id\":1,\"text\":\"x\"]", 1, 1, 1, 1, nullptr},
      {"{\"id\":1,\"text\":\"x\"", 1, 1, 1, 1, nullptr},
      {"{\"a\":{\"text\":\"inner\"}}", 1, 1, 1, 1, nullptr},
      {"{\"text\":\"say \\\"hi\\\"\",\"x\":1}", 1, 1, 1, 1, u"say  hi "},
      {"{\"text\":\"RT @someone: hi\",\"x\":1}", 1, 1, 1, 1, nullptr},
      {"{\"text\":\"RT @someone: hi\",\"x\":1}", 0, 1, 0, 1, u"RT @someone: hi"},
      {"{\"text\":\"RT @someone: hi\",\"x\":1}", 0, 1, 1, 1, u"RT hi"},
      {"{\"text\":\"nice RT @someone: hi\",\"x\":1}", 1, 1, 1, 1, u"nice"},
      {"{\"text\":\"SMART move\",\"x\":1}", 1, 1, 1, 1, u"SMA"},
      {"{\"text\":\"QT x\",\"x\":1}", 1, 1, 1, 1, nullptr},
      {"{\"text\":\"a #t b\",\"x\":1}", 1, 1, 1, 1, u"a b"},
      {"{\"text\":\"#t b\",\"x\":1}", 1, 1, 1, 1, u"b"},
      {"{\"text\":\"a#t b\",\"x\":1}", 1, 1, 1, 1, u"ab"},
      {"{\"text\":\"a #t\",\"x\":1}", 1, 1, 1, 1, u"a"},
      {"{\"text\":\"# b\",\"x\":1}", 1, 1, 1, 1, u"# b"},
      {"{\"text\":\"#a #b #c d\",\"x\":1}", 1, 1, 1, 1, u"d"},
      {"{\"text\":\"C#x y\",\"x\":1}", 1, 1, 1, 1, u"Cy"},
      {"{\"text\":\"a #t\\\"q r\",\"x\":1}", 1, 1, 1, 1, u"a r"},  // a quote inside a token does not end the text
      {"{\"text\":\"see http:\\/\\/abc now\",\"x\":1}", 1, 1, 1, 1, u"see now"},
      {"{\"text\":\"see http:\\/\\/abc now\",\"x\":1}", 1, 1, 1, 0, u"see http:  abc now"},
      {"{\"text\":\"go https:\\/\\/t.co\\/x\",\"x\":1}", 1, 1, 1, 1, u"go"},
      {"{\"text\":\"hi @bob yo\",\"x\":1}", 1, 1, 1, 1, u"hi yo"},
      {"{\"text\":\"hi @bob yo\",\"x\":1}", 1, 1, 0, 1, u"hi @bob yo"},
      {"{\"text\":\"&LT; &foo &lt;&gt;&quot;&nbsp;\",\"x\":1}", 1, 1, 1, 1, u"&LT; &foo <>\" "},
      {"{\"text\":null,\"x\":1}", 1, 1, 1, 1, u"null"},
      {"{\"text\" : 12 , \"x\":1}", 1, 1, 1, 1, u"12 "},
      {"{text:\"bare\",\"x\":1}", 1, 1, 1, 1, u"bare"},
      {"{\"texts\":\"no\",\"x\":1}", 1, 1, 1, 1, nullptr},
      {"{\"a\":{\"text\":\"nested\"},\"b\":[1,{\"text\":\"x\"}],\"text\":\"top\",\"z\":0}", 1, 1, 1, 1, u"top"},
      // Raw UTF-8 is decoded as the characters it encodes (it used to give
      // one space per byte); every byte of an ill-formed sequence is still
      // one space.
      {"{\"text\":\"raw \xe3\x81\x82!\",\"x\":1}", 1, 1, 1, 1, u"raw あ!"},
      {"{\"text\":\"\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac\",\"x\":1}", 1, 1, 1, 1, u"été 日本"},
      {"{\"text\":\"a\xf0\x9f\x98\x80""b\xf4\x8f\xbf\xbf\",\"x\":1}", 1, 1, 1, 1, u"a\U0001F600b\U0010FFFF"},
      {"{\"text\":\"x\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf0\x90\x80\x80\",\"x\":1}", 1, 1, 1, 1,
       u"x\u0080\u07FF\u0800\uFFFF\U00010000"},
      {"{\"text\":\"a\x80""b\xbf""c\",\"x\":1}", 1, 1, 1, 1, u"a b c"},              // stray continuation bytes
      {"{\"text\":\"a\xe3\x81!\",\"x\":1}", 1, 1, 1, 1, u"a  !"},                // cut short
      {"{\"text\":\"a\xe3\x81\",\"x\":1}", 1, 1, 1, 1, u"a  "},                  // cut by the value's end
      {"{\"text\":\"a\xc0\xaf\xc1\xbf""b\",\"x\":1}", 1, 1, 1, 1, u"a    b"},       // overlong
      {"{\"text\":\"a\xe0\x80\xaf""b\",\"x\":1}", 1, 1, 1, 1, u"a   b"},           // overlong, three bytes
      {"{\"text\":\"a\xf0\x8f\xbf\xbf""b\",\"x\":1}", 1, 1, 1, 1, u"a    b"},       // overlong, four bytes
      {"{\"text\":\"a\xed\xa0\x80""b\",\"x\":1}", 1, 1, 1, 1, u"a   b"},           // a surrogate
      {"{\"text\":\"a\xf4\x90\x80\x80""b\",\"x\":1}", 1, 1, 1, 1, u"a    b"},       // past U+10FFFF
      {"{\"text\":\"a\xf5\x80\x80\x80\xff\xfe""b\",\"x\":1}", 1, 1, 1, 1, u"a      b"},
      {"{\"text\":\"a #\xe6\x97\xa5 b\",\"x\":1}", 1, 1, 1, 1, u"a b"},         // a token is skipped raw
      {"{\"text\":\"\xe3\x81\x82RT x\",\"x\":1}", 1, 1, 1, 1, u"あ"},
      {"{\"text\":\"tab\\there\",\"x\":1}", 1, 1, 1, 1, u"tab here"},
      {"{\"text\":\"x\\ud83d\\udc4fy\",\"x\":1}", 1, 1, 1, 1, u"x\U0001F44Fy"},
      {"{\"text\":\"cut \\u30\",\"x\":1}", 1, 1, 1, 1, u"cut \u3000"},
      {"{\"text\":\"end \\u\",\"x\":1}", 1, 1, 1, 1, u"end "},
      {"{\"text\":\"bad \\uzz41x\",\"x\":1}", 1, 1, 1, 1, u"bad \u0041x"},
      {"{\"text\":\"#only\",\"x\":1}", 1, 1, 1, 1, nullptr},
      {"{\"text\":\"\",\"x\":1}", 1, 1, 1, 1, nullptr},
      {"{\"text\":\"unterminated", 1, 1, 1, 1, nullptr},
      {"{\"text\":\"a\\", 1, 1, 1, 1, nullptr},
  };
  // One reset serves the whole table. The size check in the loop asks for exactly one entry, so
  // anything left over from an earlier row would show as a failure of the next.
  reset_tweet_ring();
  for (const Case& c : cases) {
    // The switches must be set before the line goes in, because the text is already filtered when
    // ingest returns it.
    set_filters(c.rt, c.hash, c.user, c.url);
    auto got = ingest(c.line);
    if (!c.entry) {
      EXPECT_TRUE(got.empty()) << c.line;
    } else {
      // Stops the test here, since the next line reads got[0] and an empty vector has no such
      // element.
      ASSERT_EQ(got.size(), 1u) << c.line;
      EXPECT_EQ(got[0], std::u16string(c.entry)) << c.line;
    }
  }
  // The inner "text" of a nested object is never taken.
  auto got = ingest(wrap("\"outer\""));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], u"outer");
}

TEST(StreamLine, LongTextIsCutAfter159Units) {
  reset_tweet_ring();
  set_filters(1, 1, 1, 1);
  std::string text(400, 'k');
  auto got = ingest("{\"text\":\"" + text + "\",\"x\":1}");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], std::u16string(159, u'k'));
  // Each escape is six bytes in the line but one unit in the entry. The 200 escapes are 1200 bytes
  // and still give 159 characters, so the limit counts units written and not bytes read.
  std::string esc;
  for (int i = 0; i < 200; i++) esc += "\\u3042";
  got = ingest("{\"text\":\"" + esc + "\",\"x\":1}");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], std::u16string(159, u'あ'));
}

TEST(StreamLine, ACharacterPastTheBasicPlaneIsCutWholeAtTheLimit) {
  reset_tweet_ring();
  set_filters(1, 1, 1, 1);
  // Raw UTF-8 gives both units of the pair or neither.
  const std::string grin = "\xf0\x9f\x98\x80";
  // 158 units are used and one is free, but the character needs two. It is dropped whole, leaving
  // 158 and not 159 units with half a pair at the end.
  auto got = ingest("{\"text\":\"" + std::string(158, 'k') + grin + "\",\"x\":1}");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], std::u16string(158, u'k'));
  // Here 157 + 2 = 159, so the pair just fits and the "z" behind it is what gets cut.
  got = ingest("{\"text\":\"" + std::string(157, 'k') + grin + "z\",\"x\":1}");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], std::u16string(157, u'k') + u"\U0001F600");
  // Three bytes per character, 600 in all, cut at 159 units just as the escaped form is.
  std::string kana;
  for (int i = 0; i < 200; i++) kana += "\xe3\x81\x82";
  got = ingest("{\"text\":\"" + kana + "\"}");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], std::u16string(159, u'あ'));
}

TEST(StreamLine, FullRingDropsEveryLineUntilASlotIsFree) {
  reset_tweet_ring();
  set_filters(1, 1, 1, 1);
  std::string line = "{\"text\":\"fill\",\"x\":1}";
  // Fills every slot and takes nothing out. ingest_stream_line wants a writable line, so each pass
  // hands it a new copy.
  for (int i = 0; i < TWEET_RING_SLOTS; i++) {
    std::string c = line;
    ingest_stream_line(&c[0]);
  }
  EXPECT_EQ(reserve_slot(), nullptr);
  // Capturing starts after the ring is full, so only the two refused lines below can write to it.
  testing::internal::CaptureStderr();
  std::string c = "{\"text\":\"lost\",\"x\":1}";
  ingest_stream_line(&c[0]);
  // An empty line would give no entry anyway, yet it is reported too, which shows that the check
  // for a free slot comes before any look at the line.
  std::string blank = "";
  ingest_stream_line(&blank[0]);
  std::string err = testing::internal::GetCapturedStderr();
#ifndef _WIN32
  EXPECT_EQ(err, "line buffer over\nline buffer over\n");
#endif
  // The index has gone once round to 0 while filling, and the two dropped lines have not moved it.
  EXPECT_EQ(tweet_ring.write_index, 0);
  // An entry with width 0 counts as finished, so release_finished gives its slot back. As the
  // write index is 0, the next line must land in slots[0].
  ring_walk_slot(0)->text_width = 0;
  release_finished();
  std::string again = "{\"text\":\"back\",\"x\":1}";
  ingest_stream_line(&again[0]);
  EXPECT_EQ(std::u16string(tweet_ring.slots[0].text), u"back");
}

TEST(StreamLine, RealStreamSamples) {
  std::ifstream in(QM_SHARED_TESTDATA "/stream_samples.jsonl", std::ios::binary);
  // The sample file is optional, so its absence skips the test and does not fail it.
  if (!in) GTEST_SKIP() << "shared samples not present";
  reset_tweet_ring();
  set_filters(1, 1, 1, 1);
  std::string line;
  int lines = 0, entries = 0;
  while (std::getline(in, line)) {
    // getline removes only the line feed, and the file is opened in binary mode, so a file with
    // CRLF line ends would leave a carriage return on every line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines++;
    auto got = ingest(line);
    for (auto& e : got) {
      EXPECT_FALSE(e.empty());
      EXPECT_LE(e.size(), 159u);
      for (char16_t u : e) {
        // A zero unit would mean that the entry was read past its terminator.
        EXPECT_NE(u, 0);
      }
    }
    entries += static_cast<int>(got.size());
  }
  // Pins the size of the sample file, so that the bounds on entries below are judged against the
  // same data.
  EXPECT_EQ(lines, 81);
  // Statuses give entries; deletes, limits and the rest do not; retweets that
  // begin with "RT " vanish.
  EXPECT_GT(entries, 30);
  EXPECT_LT(entries, 65);

  // The first sample: Japanese with a retweet tail cut off.
  in.clear();
  // The loop ended by failing at the end of the file, and seekg does nothing while the fail bit is
  // set, so the state has to be cleared first.
  in.seekg(0);
  std::getline(in, line);
  auto got = ingest(line);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].substr(0, 3), u"私も３");
  EXPECT_EQ(got[0].back(), u'★');
}

TEST(StreamLine, HexDigitValue) {
  const char* digits = "0123456789abcdefABCDEF";
  const int values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
  for (int i = 0; digits[i]; i++) EXPECT_EQ(hex_digit_value(digits[i]), values[i]);
  for (int c : {int('g'), int('G'), int('#'), int(' '), 0, 0xFF, int('/'), int(':'), int('@'), int('`')}) EXPECT_EQ(hex_digit_value(c), 0);
}

TEST(StreamLine, SkipValueStopsAtDepthZeroDelimiters) {
  // The comma, the escaped quote and the colon are all inside the string, so the first delimiter
  // that counts is the comma after it.
  char a[] = "\"a,b\\\":c\" , x";
  char* p = a;
  ASSERT_EQ(json_skip_value(&p), 1);
  EXPECT_EQ(*p, ',');
  // The comma at depth one and the colon at depth two are passed over; the stop is at the colon
  // behind the closing bracket.
  char b[] = "[1,{\"k\":2}]: y";
  p = b;
  ASSERT_EQ(json_skip_value(&p), 1);
  EXPECT_EQ(*p, ':');
  // A closing brace with nothing open ends the search with 0, and the caller's pointer stays where
  // it was.
  char c[] = "12}";
  p = c;
  EXPECT_EQ(json_skip_value(&p), 0);
  EXPECT_EQ(p, c);
  char d[] = "\"open";
  p = d;
  EXPECT_EQ(json_skip_value(&p), 0);
}

TEST(StreamLine, TheAuthorIsTheUsersScreenNameByTheTable) {
  struct Case {
    const char* name;
    std::string line;
    std::string author;
  };
  // The last row cuts 200 letters to TWEET_AUTHOR_BYTES - 1, which leaves one byte of the field
  // for the terminator.
  const Case cases[] = {
      {"user after text", R"({"text":"hi","user":{"id":1,"screen_name":"alice_01"}})", "alice_01"},
      {"user before text", R"({"user":{"screen_name":"bob","name":"B"},"text":"hi"})", "bob"},
      {"no user", R"({"text":"hi"})", ""},
      {"user not an object", R"({"text":"hi","user":"carol"})", ""},
      {"screen_name nested deeper is not the user's",
       R"({"text":"hi","user":{"entities":{"screen_name":"x"}}})", ""},
      {"a quoted status's user is not the author",
       R"({"quoted":{"user":{"screen_name":"q"}},"text":"hi","user":{"screen_name":"d"}})", "d"},
      {"an over-long name is cut to the field",
       "{\"text\":\"hi\",\"user\":{\"screen_name\":\"" + std::string(200, 'n') + "\"}}",
       std::string(TWEET_AUTHOR_BYTES - 1, 'n')},
  };
  for (const Case& c : cases) {
    reset_tweet_ring();
    std::string copy = c.line;
    ingest_stream_line(&copy[0]);
    // Comparing the whole vector also checks that the line gave exactly one entry; an entry
    // without an author counts as an empty string.
    EXPECT_EQ(take_authors(), (std::vector<std::string>{c.author})) << c.name;
  }
  // A slot used before keeps no author of its earlier entry.
  reset_tweet_ring();
  // One pass more than there are slots, each emptied at once, so every slot has held "old" before
  // the line without a user reuses one.
  for (int i = 0; i < TWEET_RING_SLOTS + 1; i++) {
    std::string a = R"({"text":"x","user":{"screen_name":"old"}})";
    ingest_stream_line(&a[0]);
    take_entries();
  }
  std::string b = R"({"text":"y"})";
  ingest_stream_line(&b[0]);
  EXPECT_EQ(take_authors(), (std::vector<std::string>{""}));
}
