/*
 * Checks the way from a Mastodon stream event to an entry in the tweet ring. Most tests wrap a
 * status in SSE text, feed it to a fresh parser whose sink hands each event to the ingest call,
 * and then take the texts or authors out of the ring. The last two tests publish plain text
 * directly, to look at filters and cutting alone. The ring and the filters are shared by the whole
 * process, so the fixture resets both before each test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sources/entry.h"
#include "sources/mastodon_event.h"
#include "sources/sse.h"
#include "support/wait.h"
#include "support/ring_helpers.h"

namespace {

std::string fixture(const char* name) { return source_example(name); }

// The documentation shows each event as its lines; on the wire a blank
// line ends it and heartbeats come between.
std::string as_wire(const std::string& shown) {
  // Whatever line ends the example file closes with are removed first, so that exactly one blank
  // line ends the event.
  std::string s = shown;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return ":thump\n" + s + "\n\n";
}

// Returns 1 whatever the ingest call made of the event, so a skipped event does not stop those
// after it.
int ingest_sink(const char* type, char* data, int length, void*) {
  mastodon_ingest_event(type, data, length);
  return 1;
}

// The parser is new for each call, so nothing unfinished carries over from one stream to the next.
std::vector<std::u16string> stream_through(const std::string& wire) {
  std::unique_ptr<SseParser> p(new SseParser);
  sse_reset(p.get());
  sse_feed(p.get(), wire.data(), static_cast<int>(wire.size()), ingest_sink, nullptr);
  return take_entries();
}

// An update event whose Status has these members.
std::vector<std::u16string> update(const std::string& members) {
  // The members must be free of raw line breaks: the whole status travels as one data line.
  std::string data = "{\"id\":\"1\"," + members + "}";
  return stream_through("event: update\ndata: " + data + "\n\n");
}

class MastodonEvent : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_tweet_ring();
    // The arguments are boosts, hashtags, mentions and links, in that order; 1 hides, 0 shows.
    set_filters(1, 1, 1, 1);
  }
};

}  // namespace

TEST_F(MastodonEvent, TheDocumentedUpdateBecomesAnEntry) {
  std::string update_event = fixture("mastodon-sse-hashtag-update.txt");
  // An empty fixture would make the second half of this test pass for the wrong reason.
  ASSERT_FALSE(update_event.empty());
  set_filters(1, 0, 1, 1);
  EXPECT_EQ(stream_through(as_wire(update_event)), (std::vector<std::u16string>{u"#test"}));
  // With hashtags hidden the status says nothing more: no entry.
  set_filters(1, 1, 1, 1);
  EXPECT_TRUE(stream_through(as_wire(update_event)).empty());
}

TEST_F(MastodonEvent, DeleteAndEditChangeNothing) {
  std::string wire = as_wire(fixture("mastodon-sse-hashtag-delete.txt")) +
                     as_wire(fixture("mastodon-sse-hashtag-status-update.txt"));
  // Two missing fixtures would still give 18 bytes of heartbeats and blank lines, and no entries,
  // so the size has to be checked before the empty result means anything.
  ASSERT_GT(wire.size(), 100u);
  EXPECT_TRUE(stream_through(wire).empty());
}

TEST_F(MastodonEvent, TheEditedStatusReadsAsTextWhenItComesAsAnUpdate) {
  std::string edit = fixture("mastodon-sse-hashtag-status-update.txt");
  size_t at = edit.find("event: status.update");
  ASSERT_NE(at, std::string::npos);
  // Only the type line changes; the status itself stays as documented.
  edit.replace(at, strlen("event: status.update"), "event: update");
  // Hashtags and links are shown here and hidden in the second run. There each hidden word takes a
  // space with it, so "solo #piano track" becomes "solo track" and "(#jazz ish)" becomes "(ish)".
  set_filters(1, 0, 1, 0);
  EXPECT_EQ(stream_through(as_wire(edit)),
            (std::vector<std::u16string>{u"#musicTuesday Here's a solo #piano track of mine called Gravity Assist "
                                         u"#neoclassical (#jazz ish) cstudios.bandcamp.com/track/ce…"}));
  set_filters(1, 1, 1, 1);
  EXPECT_EQ(stream_through(as_wire(edit)),
            (std::vector<std::u16string>{u"Here's a solo track of mine called Gravity Assist (ish)"}));
}

TEST_F(MastodonEvent, StatusFieldsByTheTable) {
  struct Case {
    const char* name;
    std::string members;
    int rt;
    std::vector<std::u16string> entries;
  };
  // The outer status of a boost has empty content; the text to show is in the inner one.
  const std::string boost =
      "\"content\":\"\",\"spoiler_text\":\"\",\"reblog\":{\"id\":\"2\",\"content\":\"<p>boosted</p>\","
      "\"spoiler_text\":\"\",\"reblog\":null}";
  // The paragraph break in "escaped html" ends up as a space, since an entry is a single line. A
  // status with no content makes no entry even if it has a spoiler text, and a "content" inside
  // another member, such as the account, does not count.
  const Case cases[] = {
      {"content", "\"content\":\"<p>hello</p>\",\"spoiler_text\":\"\",\"reblog\":null", 1, {u"hello"}},
      {"spoiler instead", "\"content\":\"<p>secret</p>\",\"spoiler_text\":\"CW: food\",\"reblog\":null", 1, {u"CW: food"}},
      {"escaped html", "\"content\":\"\\u003cp\\u003ea\\u003c/p\\u003e\\u003cp\\u003eb\\u003c/p\\u003e\"", 1, {u"a b"}},
      {"json escapes", "\"content\":\"<p>\\\"q\\\" \\ud83d\\ude00 \\u3042</p>\"", 1, {u"\"q\" 😀 あ"}},
      {"boost hidden", boost, 1, {}},
      {"boost shown", boost, 0, {u"boosted"}},
      {"no content", "\"spoiler_text\":\"x\"", 1, {}},
      {"content not a string", "\"content\":5", 1, {}},
      {"empty content", "\"content\":\"<p></p>\"", 1, {}},
      {"nested content is not the status's", "\"account\":{\"content\":\"<p>inner</p>\"}", 1, {}},
  };
  for (const Case& c : cases) {
    set_filters(c.rt, 1, 1, 1);
    EXPECT_EQ(update(c.members), c.entries) << c.name;
  }
}

TEST_F(MastodonEvent, TheAuthorIsTheShownStatussAcctByTheTable) {
  struct Case {
    const char* name;
    std::string members;
    std::string author;
  };
  // The account stands before the content in some rows and after it in others, because the order
  // of JSON members must not matter.
  const Case cases[] = {
      {"local account", "\"account\":{\"acct\":\"alice\",\"username\":\"alice\"},\"content\":\"<p>a</p>\"", "alice"},
      {"remote account", "\"content\":\"<p>a</p>\",\"account\":{\"acct\":\"bob@example.social\"}",
       "bob@example.social"},
      {"a boost shows the boosted author",
       "\"account\":{\"acct\":\"booster\"},\"content\":\"\",\"reblog\":{\"account\":{\"acct\":\"orig@h.example\"},"
       "\"content\":\"<p>b</p>\"}",
       "orig@h.example"},
      {"escaped acct", "\"account\":{\"acct\":\"\\u0063arol\"},\"content\":\"<p>a</p>\"", "carol"},
      {"no account", "\"content\":\"<p>a</p>\"", ""},
      {"spoiler keeps the author", "\"account\":{\"acct\":\"d\"},\"content\":\"x\",\"spoiler_text\":\"cw\"", "d"},
  };
  // Boosts have to be shown, or the boost row would make no entry and so have no author.
  set_filters(0, 1, 1, 1);
  for (const Case& c : cases) {
    std::string data = "{\"id\":\"1\"," + c.members + "}";
    std::string wire = "event: update\ndata: " + data + "\n\n";
    std::unique_ptr<SseParser> p(new SseParser);
    sse_reset(p.get());
    sse_feed(p.get(), wire.data(), static_cast<int>(wire.size()), ingest_sink, nullptr);
    // Exactly one author per event is expected; a status without an account still makes an entry,
    // with an empty author.
    EXPECT_EQ(take_authors(), (std::vector<std::string>{c.author})) << c.name;
  }
  // The documented event's author.
  std::string update_event = fixture("mastodon-sse-hashtag-update.txt");
  ASSERT_FALSE(update_event.empty());
  set_filters(1, 0, 1, 1);
  std::unique_ptr<SseParser> p(new SseParser);
  sse_reset(p.get());
  std::string wire = as_wire(update_event);
  sse_feed(p.get(), wire.data(), static_cast<int>(wire.size()), ingest_sink, nullptr);
  std::vector<std::string> authors = take_authors();
  // An assertion, not an expectation, because the next line reads the first element.
  ASSERT_EQ(authors.size(), 1u);
  EXPECT_EQ(authors[0], "trwnh");
}

TEST_F(MastodonEvent, BrokenEventsAreSkippedWithoutAPartialEntry) {
  // In the second and third rows the content is complete before the fault appears, so an entry may
  // be published only once the whole object has proved valid. The others cover a cut string, a top
  // level that is not an object, a bad escape, a raw control character, a number with a leading
  // zero and no data at all.
  const char* broken[] = {
      "{\"id\":\"1\",\"content\":\"<p>cut",
      "{\"id\":\"1\",\"content\":\"<p>x</p>\",}",
      "{\"id\":\"1\",\"content\":\"<p>x</p>\"} trailing",
      "[\"content\",\"<p>x</p>\"]",
      "\"<p>x</p>\"",
      "{\"id\":1,\"content\":\"bad \\q escape\"}",
      "{\"id\":1,\"content\":\"raw \x01 control\"}",
      "{\"id\":01,\"content\":\"x\"}",
      "",
  };
  for (const char* data : broken) {
    std::string wire = std::string("event: update\ndata: ") + data + "\n\n";
    EXPECT_TRUE(stream_through(wire).empty()) << data;
  }
  // Too big for the event buffer: skipped, and the next event still reads.
  std::string big = "{\"id\":\"1\",\"content\":\"<p>" + std::string(SSE_EVENT_BYTES, 'a') + "</p>\"}";
  EXPECT_EQ(stream_through("event: update\ndata: " + big + "\n\nevent: update\ndata: {\"content\":\"ok\"}\n\n"),
            (std::vector<std::u16string>{u"ok"}));
  // A status nested too deep is not valid here.
  std::string deep = "{\"content\":\"x\",\"a\":" + std::string(300, '[') + std::string(300, ']') + "}";
  EXPECT_TRUE(stream_through("event: update\ndata: " + deep + "\n\n").empty());
}

TEST_F(MastodonEvent, FiltersMeanTheSameAsOnTheClassicStream) {
  struct Case {
    const char* text;
    int hash, user, url;
    const char16_t* entry;  // null: none
  };
  // A hidden word goes together with one of the spaces beside it: "a #t b" gives "a b". The
  // full-width ＃ starts a hashtag too, but a "#" standing alone is kept. The lone byte C3 begins a
  // sequence that never completes and turns into U+FFFD.
  const Case cases[] = {
      {"a #t b", 1, 1, 1, u"a b"},
      {"#t b", 1, 1, 1, u"b"},
      {"a ＃タグ b", 1, 1, 1, u"a b"},
      {"a # b", 1, 1, 1, u"a # b"},
      {"hi @u@m.example there", 1, 1, 1, u"hi there"},
      {"see https://x.example/a now", 1, 1, 1, u"see now"},
      {"see http://x.example/a", 1, 1, 1, u"see"},
      {"see https://x.example/a now", 1, 1, 0, u"see https://x.example/a now"},
      {"a #t b", 0, 1, 1, u"a #t b"},
      {"line\nbreak\tand tab", 1, 1, 1, u"line break and tab"},
      {"#only", 1, 1, 1, nullptr},
      {"bad \xC3 byte", 1, 1, 1, u"bad \uFFFD byte"},
  };
  for (const Case& c : cases) {
    // Boosts play no part here, as the text goes straight to publishing.
    set_filters(1, c.hash, c.user, c.url);
    publish_text_entry(c.text);
    std::vector<std::u16string> got = take_entries();
    if (c.entry) EXPECT_EQ(got, (std::vector<std::u16string>{c.entry})) << c.text;
    else EXPECT_TRUE(got.empty()) << c.text;
  }
}

TEST_F(MastodonEvent, ALongTextIsCutAtACharacterBoundaryWithAnEllipsis) {
  // The longest text an entry can show, in UTF-16 units, with the ellipsis counted in.
  const int room = TWEET_TEXT_UNITS - 1;
  struct Case {
    std::string text;
    std::u16string entry;
  };
  std::string emoji = "\xF0\x9F\x98\x80";  // two units
  // Both emoji rows are room + 1 units long, so room - 1 units may stay in front of the ellipsis.
  // With room - 2 letters, that limit falls inside the pair; the pair goes and the entry has room
  // - 1 units. With room - 3 letters, the pair just fits and the entry has exactly room units.
  std::vector<Case> cases = {
      {std::string(room, 'a'), std::u16string(room, u'a')},
      {std::string(room + 1, 'a'), std::u16string(room - 1, u'a') + u"…"},
      // The unit before the ellipsis would be half of a pair: it goes too.
      {std::string(room - 2, 'a') + emoji + "b", std::u16string(room - 2, u'a') + u"…"},
      {std::string(room - 3, 'a') + emoji + "bb", std::u16string(room - 3, u'a') + u"😀…"},
  };
  for (const Case& c : cases) {
    publish_text_entry(c.text.c_str());
    std::vector<std::u16string> got = take_entries();
    // Stops here if no entry was made, since got[0] is read next.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], c.entry) << c.text.size();
    EXPECT_LE(static_cast<int>(got[0].size()), room);
  }
}
