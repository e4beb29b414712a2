// Jetstream events and Misskey streaming messages into the ring: the
// shared fixtures, the hashtag match, the facets' byte ranges under the
// filters, the cursor's duplicates, and bad input.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sources/ws_event.h"
#include "support/ring_helpers.h"

namespace {

// Binary mode keeps the file's bytes, line endings included, exactly as stored. A file that cannot
// be opened gives an empty string, not an error, so callers check the number of lines or entries
// they get.
std::string fixture(const char* name) {
  std::ifstream in(std::string(QM_SHARED_TESTDATA) + "/sources/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Splits JSON Lines text into one event per string, in file order, so tests can address events by
// index. Empty lines are left out: a blank line does not become an event.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(line);
  return out;
}

// The ingest calls take the wanted tag already folded, so every test passes its setting through
// here first. The result ends at the terminating NUL that tag_fold writes into the buffer.
std::string folded(const char* tag) {
  char out[TAG_FOLD_BYTES];
  tag_fold(tag, out, sizeof out);
  return out;
}

// The cursor that jetstream() hands to each ingest call by address: the time_us of the newest
// event taken. It outlives a call, so a test that feeds the same or an older time again must set
// it back to 0 first.
int64_t g_last = 0;

// Feeds one event and returns the entries it put in the ring. The ingest call wants a writable
// buffer, so it gets a copy and the caller's event can be fed again unchanged. The entries are
// taken out, so the next call's result holds only its own.
std::vector<std::u16string> jetstream(const std::string& event, const char* tag) {
  std::string copy = event;
  std::string t = folded(tag);
  jetstream_ingest_event(&copy[0], static_cast<int>(copy.size()), t.c_str(), &g_last);
  return take_entries();
}

// A post create event with this record body (members inside the record).
std::string post(int64_t time_us, const std::string& record_members) {
  // record_members follows a comma and closes the record, so it must be at least one JSON member
  // with no comma before or after it. time_us is the value compared with g_last.
  return "{\"did\":\"did:plc:x\",\"time_us\":" + std::to_string(time_us) +
         ",\"kind\":\"commit\",\"commit\":{\"rev\":\"r\",\"operation\":\"create\",\"collection\":"
         "\"app.bsky.feed.post\",\"rkey\":\"k\",\"record\":{\"$type\":\"app.bsky.feed.post\","
         "\"createdAt\":\"2026-07-04T14:38:07.323Z\"," +
         record_members + "},\"cid\":\"c\"}}";
}

// start and end are UTF-8 byte offsets into the post's text, with end exclusive: "#quillmere" at
// the start of a text is 0 to 10. Nothing is checked here, so tests can also build ranges that are
// negative, empty or past the text.
std::string tag_facet(int start, int end, const std::string& tag) {
  return "{\"features\":[{\"$type\":\"app.bsky.richtext.facet#tag\",\"tag\":\"" + tag +
         "\"}],\"index\":{\"byteEnd\":" + std::to_string(end) + ",\"byteStart\":" + std::to_string(start) + "}}";
}

class WsEvent : public ::testing::Test {
 protected:
  // The ring, the filters and the cursor outlive a test. Without this reset, entries or a high
  // cursor left by one test would change what the next one sees.
  void SetUp() override {
    reset_tweet_ring();
    set_filters(0, 0, 0, 0);
    g_last = 0;
  }
};

}  // namespace

TEST_F(WsEvent, JetstreamFixturesBecomeEntriesForTheirTags) {
  auto posts = lines_of(fixture("jetstream-v1-post-create-tag-facets.jsonl"));
  // An assertion that ends the test, since posts[0] and posts[1] are indexed below.
  ASSERT_EQ(posts.size(), 2u);
  auto got = jetstream(posts[0], "#indierebellion");
  ASSERT_EQ(got.size(), 1u);
  // The entry opens with a different tag from the one asked for: a match on one of the post's tags
  // is enough, and the whole text is kept. The 22 units are the 21 of "#HowToTellAiToShutUp!" and
  // a space.
  EXPECT_EQ(got[0].substr(0, 22), u"#HowToTellAiToShutUp! ");
  // The cursor is not reset between the two posts, so this relies on the second having the later
  // time. The setting is written with a full-width sign and capitals to go through the fold as
  // well.
  got = jetstream(posts[1], "＃TalesAtWonderworld");
  ASSERT_EQ(got.size(), 1u);
  // The link's shortened text is in the entry while links are shown.
  EXPECT_NE(got[0].find(u"www.tumblr.com/tempo-tales/..."), std::u16string::npos);
  // Another tag: nothing.
  g_last = 0;
  // With the cursor back at 0 the post is refused for its tag. Otherwise it would be dropped as
  // already seen and the check would prove nothing.
  EXPECT_TRUE(jetstream(posts[0], "quillmere").empty());
  // Deletes, identity and account events, a like (another collection)
  // and the v2 subscribeEvents frame change nothing.
  std::vector<std::string> others = lines_of(fixture("jetstream-v1-post-delete.jsonl"));
  for (auto& l : lines_of(fixture("jetstream-v1-identity-account.jsonl"))) others.push_back(l);
  // The two v2 examples are each read whole as one event, not split into lines.
  others.push_back(fixture("jetstream-v2-docs-legacy-subscribe-commit-example.json"));
  others.push_back(fixture("jetstream-v2-docs-subscribeEvents-frame-example.json"));
  for (auto& e : others) {
    g_last = 0;
    // The tag is one that the first post fixture carries, and the cursor is reset for each event,
    // so an empty result comes from the event's kind and not from its age. The message shows only
    // the first 80 bytes.
    EXPECT_TRUE(jetstream(e, "HowToTellAiToShutUp").empty()) << e.substr(0, 80);
  }
}

// The match goes by the tags that the facets or the record's "tags" list name, compared after
// folding both sides; the text itself is not searched.
TEST_F(WsEvent, HashtagMatchTable) {
  struct Case {
    const char* name;
    // Members for post(), so they sit inside the record. Offsets count bytes: ten full-width
    // characters of three bytes each make the range 0 to 30.
    std::string members;
    // The tag as a user might type it, before folding.
    const char* tag;
    bool shown;
  } cases[] = {
      {"same case", "\"facets\":[" + tag_facet(0, 10, "quillmere") + "],\"text\":\"#quillmere hi\"", "quillmere", true},
      {"other case", "\"facets\":[" + tag_facet(0, 10, "QuillMere") + "],\"text\":\"#QuillMere hi\"", "#quillmere", true},
      {"full-width tag in the setting", "\"facets\":[" + tag_facet(0, 10, "quillmere") + "],\"text\":\"#quillmere hi\"",
       "＃ｑｕｉｌｌｍｅｒｅ", true},
      {"full-width letters in the facet", "\"facets\":[" + tag_facet(0, 30, "ＱＵＩＬＬＭＥＲＥ") + "],\"text\":\"＃ＱＵＩＬＬＭＥＲＥ\"",
       "quillmere", true},
      {"Japanese tag", "\"facets\":[" + tag_facet(0, 18, "日本語タグ") + "],\"text\":\"#日本語タグ\"", "＃日本語タグ", true},
      {"tags without facets", "\"tags\":[\"Other\",\"QUILLMERE\"],\"text\":\"no facet here\"", "quillmere", true},
      {"text alone does not count", "\"text\":\"#quillmere without a facet\"", "quillmere", false},
      {"a longer tag is another tag", "\"facets\":[" + tag_facet(0, 11, "quillmeres") + "],\"text\":\"#quillmeres\"",
       "quillmere", false},
      {"a facet with a bad range still names its tag",
       "\"facets\":[" + tag_facet(90, 4000, "quillmere") + "],\"text\":\"short\"", "quillmere", true},
      // The rest of NFKC and full case folding.
      {"composed and decomposed marks", "\"facets\":[" + tag_facet(0, 7, "cafe\u0301") + "],\"text\":\"#cafe\u0301\"",
       "#Café", true},
      {"sharp s folds to ss", "\"tags\":[\"Straße\"],\"text\":\"x\"", "strasse", true},
      {"Greek capitals and the final sigma", "\"tags\":[\"ΣΊΣΥΦΟΣ\"],\"text\":\"x\"", "σίσυφος", true},
      {"half-width kana and sound mark", "\"tags\":[\"ｶﾞﾝﾊﾞﾚ\"],\"text\":\"x\"", "＃ガンバレ", true},
      {"a ligature", "\"tags\":[\"ﬁsh\"],\"text\":\"x\"", "fish", true},
      {"a link facet is not a tag",
       "\"facets\":[{\"features\":[{\"$type\":\"app.bsky.richtext.facet#link\",\"uri\":\"https://quillmere\"}],"
       "\"index\":{\"byteStart\":0,\"byteEnd\":5}}],\"text\":\"quillmere\"",
       "quillmere", false},
  };
  for (const Case& k : cases) {
    reset_tweet_ring();
    // Every case uses the same time_us, so without this reset all cases after the first matching
    // one would be dropped as already seen.
    g_last = 0;
    auto got = jetstream(post(1783175888172335, k.members), k.tag);
    EXPECT_EQ(got.size(), k.shown ? 1u : 0u) << k.name;
  }
}

// The filters cut the facets' UTF-8 byte ranges: the shortened link text
// that the text filter cannot know, mentions, tags; ranges outside the text
// or splitting a character are clamped to whole characters; overlaps go.
TEST_F(WsEvent, FacetRangesUnderTheFilters) {
  const std::string text = "テスト投稿 #quillmere ＃日本語タグ";  // tags at bytes 16..26 and 27..45
  // Guards the offsets used in the table: five characters of 3 bytes and a space make 16,
  // "#quillmere" ends at 26, and after another space six characters of 3 bytes end at 45. Change
  // the text and every range has to be recounted.
  ASSERT_EQ(text.size(), 45u);
  struct Case {
    const char* name;
    // The facets' JSON, joined by commas. Range 1 to 4 splits two characters and is widened to 0
    // to 6, so both go. Of 16 to 26 and 20 to 45 only the first is cut; the overlapping one is
    // ignored whole. A negative start also voids the facet.
    std::string facets;
    int flags;
    std::string expected;
  } cases[] = {
      {"tags kept", tag_facet(16, 26, "quillmere") + "," + tag_facet(27, 45, "日本語タグ"), 0, text},
      {"tags dropped", tag_facet(16, 26, "quillmere") + "," + tag_facet(27, 45, "日本語タグ"), FACET_DROP_TAGS,
       "テスト投稿  "},
      {"out of order", tag_facet(27, 45, "日本語タグ") + "," + tag_facet(16, 26, "quillmere"), FACET_DROP_TAGS,
       "テスト投稿  "},
      {"end past the text", tag_facet(27, 4000, "日本語タグ"), FACET_DROP_TAGS, "テスト投稿 #quillmere "},
      {"start past the text", tag_facet(900, 4000, "x"), FACET_DROP_TAGS, text},
      {"splitting characters", tag_facet(1, 4, "x"), FACET_DROP_TAGS, "ト投稿 #quillmere ＃日本語タグ"},
      {"overlap dropped", tag_facet(16, 26, "quillmere") + "," + tag_facet(20, 45, "x"), FACET_DROP_TAGS,
       "テスト投稿  ＃日本語タグ"},
      {"empty range", tag_facet(16, 16, "quillmere"), FACET_DROP_TAGS, text},
      {"negative start", tag_facet(-3, 5, "quillmere"), FACET_DROP_TAGS, text},
      {"mention",
       "{\"features\":[{\"$type\":\"app.bsky.richtext.facet#mention\",\"did\":\"did:plc:x\"}],\"index\":{\"byteStart\":0,"
       "\"byteEnd\":15}}",
       FACET_DROP_MENTIONS, " #quillmere ＃日本語タグ"},
      {"mention kept with only links dropped",
       "{\"features\":[{\"$type\":\"app.bsky.richtext.facet#mention\",\"did\":\"did:plc:x\"}],\"index\":{\"byteStart\":0,"
       "\"byteEnd\":15}}",
       FACET_DROP_LINKS, text},
  };
  for (const Case& k : cases) {
    // Built anew for each case because the call takes the record through a writable pointer. This
    // is the bare record, not an event, so neither the cursor nor the ring is involved.
    std::string record = "{\"facets\":[" + k.facets + "],\"text\":\"" + text + "\"}";
    char out[256];
    // The filler makes a stray write visible: the byte after the terminating NUL must still be
    // 'Z'.
    memset(out, 'Z', sizeof out);
    int has_tag = 0;
    std::string t = folded("quillmere");
    // The answer is 1 for every row, including those whose facets do not name the wanted tag; the
    // match is reported apart, through has_tag.
    ASSERT_EQ(jetstream_entry_text(&record[0], t.c_str(), k.flags, out, sizeof out, &has_tag), 1) << k.name;
    EXPECT_EQ(std::string(out), k.expected) << k.name;
    // Nothing is written past the text's end.
    EXPECT_EQ(out[k.expected.size() + 1], 'Z') << k.name;
  }
  // The fixture's shortened link text goes with hide_url, through its facet.
  auto posts = lines_of(fixture("jetstream-v1-post-create-tag-facets.jsonl"));
  set_filters(0, 0, 0, 1);
  // Now the whole path, from event to ring, with the filter set globally instead of passed as
  // flags.
  auto got = jetstream(posts[1], "talesatwonderworld");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].find(u"tumblr"), std::u16string::npos);
  // Only links are hidden, so the hashtag stays in the text.
  EXPECT_NE(got[0].find(u"#talesatwonderworld"), std::u16string::npos);
}

// After a reconnection with a cursor a few seconds back, events already seen
// come again: they are dropped.
TEST_F(WsEvent, EventsAlreadySeenAreDropped) {
  std::string members = "\"facets\":[" + tag_facet(0, 10, "quillmere") + "],\"text\":\"#quillmere hi\"";
  EXPECT_EQ(jetstream(post(1000, members), "quillmere").size(), 1u);
  EXPECT_EQ(g_last, 1000);
  // An equal time counts as seen: with the cursor at 1000, both 1000 and 999 are dropped, and 1001
  // is the first to pass.
  EXPECT_EQ(jetstream(post(1000, members), "quillmere").size(), 0u);
  EXPECT_EQ(jetstream(post(999, members), "quillmere").size(), 0u);
  EXPECT_EQ(jetstream(post(1001, members), "quillmere").size(), 1u);
  EXPECT_EQ(g_last, 1001);
}

TEST_F(WsEvent, BadJetstreamInputIsSkipped) {
  std::string members = "\"facets\":[" + tag_facet(0, 10, "quillmere") + "],\"text\":\"#quillmere hi\"";
  std::string good = post(5000, members);
  // The times rise from case to case and stay above 0, so no case can be refused merely as already
  // seen. The first lacks just its last brace. In the one at 8000 no element of the facets array
  // names a tag.
  const std::string cases[] = {
      good.substr(0, good.size() - 1),                    // cut short
      "not json",                                          //
      "[1,2,3]",                                           // not an object
      "{\"kind\":\"commit\"}",                             // no time
      post(6000, "\"facets\":[" + tag_facet(0, 10, "quillmere") + "]"),  // no text
      post(7000, "\"facets\":\"x\",\"text\":\"#quillmere\""),            // facets not an array
      post(8000, "\"facets\":[1,\"a\",{\"index\":7}],\"text\":\"#quillmere\""),
      "{\"did\":\"d\",\"time_us\":9000,\"kind\":\"surprise\",\"surprise\":{}}",
  };
  for (const std::string& c : cases) EXPECT_TRUE(jetstream(c, "quillmere").empty()) << c;
  // Later than all the cases above, so it passes whether or not a refused event moved the cursor.
  // It shows that bad input does not stop the good event after it.
  EXPECT_EQ(jetstream(post(10000, members), "quillmere").size(), 1u);
}

TEST_F(WsEvent, MisskeyNotes) {
  std::string event = fixture("misskey-hashtag-note-event.ASSEMBLED.json");
  const char* id = "3f1c2a90-quillmere-1";
  // The message is taken by value, which gives the ingest call a writable buffer of its own.
  auto misskey = [&](std::string m, const char* channel) {
    misskey_ingest_message(&m[0], static_cast<int>(m.size()), channel);
    return take_entries();
  };
  auto got = misskey(event, id);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], u"こんにちは #quillmere");
  // The same message under another subscription's id: the id in the message's body must equal the
  // channel asked for.
  EXPECT_TRUE(misskey(event, "another-channel").empty());
  // "c1" is the channel's id and "n" the note's own. The members follow a comma, so they must not
  // be empty.
  auto note = [](const std::string& members) {
    return "{\"type\":\"channel\",\"body\":{\"id\":\"c1\",\"type\":\"note\",\"body\":{\"id\":\"n\"," + members + "}}}";
  };
  struct Case {
    const char* name;
    // The invalid message is a good one without its first five bytes, so it starts in the middle
    // of the "type" key.
    std::string message;
    int hide_rt;
    std::u16string expected;  // empty: no entry
  } cases[] = {
      {"cw instead of the text", note("\"text\":\"見せない #quillmere\",\"cw\":\"ネタバレ\""), 0, u"ネタバレ"},
      {"empty cw is no cw", note("\"text\":\"本文\",\"cw\":\"\""), 0, u"本文"},
      {"null cw", note("\"text\":\"本文\",\"cw\":null"), 0, u"本文"},
      {"MFM kept as text", note("\"text\":\"$[flip 逆さ] :emoji:\",\"cw\":null"), 0, u"$[flip 逆さ] :emoji:"},
      {"pure renote shown", note("\"text\":null,\"renoteId\":\"r\",\"renote\":{\"text\":\"元の投稿\",\"cw\":null}"), 0,
       u"元の投稿"},
      {"pure renote hidden", note("\"text\":null,\"renoteId\":\"r\",\"renote\":{\"text\":\"元の投稿\",\"cw\":null}"), 1,
       u""},
      {"quote renote is a note", note("\"text\":\"引用\",\"renoteId\":\"r\",\"renote\":{\"text\":\"元\"}"), 1, u"引用"},
      {"no text", note("\"text\":null,\"cw\":null"), 0, u""},
      {"other message", "{\"type\":\"connected\",\"body\":{\"id\":\"c1\"}}", 0, u""},
      {"other channel message", "{\"type\":\"channel\",\"body\":{\"id\":\"c1\",\"type\":\"unknown\",\"body\":{}}}", 0,
       u""},
      {"invalid JSON", note("\"text\":\"x\"").substr(5), 0, u""},
  };
  for (const Case& k : cases) {
    // Set for each case, so that hiding renotes in one does not carry over to the next. A quote
    // renote has a text of its own and stays even when renotes are hidden.
    set_filters(k.hide_rt, 0, 0, 0);
    got = misskey(k.message, "c1");
    if (k.expected.empty()) {
      EXPECT_TRUE(got.empty()) << k.name;
    } else {
      ASSERT_EQ(got.size(), 1u) << k.name;
      EXPECT_EQ(got[0], k.expected) << k.name;
    }
  }
  // The shared filters act on a note's text.
  set_filters(0, 1, 1, 1);
  got = misskey(note("\"text\":\"@alice こんにちは #quillmere https://misskey.example/x\""), "c1");
  ASSERT_EQ(got.size(), 1u);
  // The mention, the tag and the link are cut, and the spaces around them do not remain at the
  // ends of the entry. The text from jetstream_entry_text, by contrast, keeps such spaces.
  EXPECT_EQ(got[0], u"こんにちは");
}

// Checks the fold by itself, as the other tests rely on it for their settings. Just one leading
// sign is removed, so "##x" gives "#x", and an empty tag stays empty.
TEST_F(WsEvent, TagFold) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"#Quillmere", "quillmere"}, {"＃ＱｕｉｌｌＭｅｒｅ", "quillmere"}, {"日本語タグ", "日本語タグ"},
               {"#ÉTÉ", "été"},         {"##x", "#x"},                {"", ""},
               {"#E\xCC\x81te\xCC\x81", "été"},  // the marks composed
               {"＃Ⅻ", "xii"},          {"#ﾊﾟﾝ", "パン"},              {"#ǅ", "dž"}};
  for (const Case& k : cases) EXPECT_EQ(folded(k.in), k.out) << k.in;
}

// Each entry carries its author: the DID on Bluesky (the handle is not in
// the event), username@host on Misskey (the name alone for the server's
// own users; a renote's author is the renoted note's).
TEST_F(WsEvent, EntriesCarryTheirAuthors) {
  auto posts = lines_of(fixture("jetstream-v1-post-create-tag-facets.jsonl"));
  ASSERT_FALSE(posts.empty());
  // jetstream() is not used here because it takes the entries' texts; this test needs to read the
  // authors from the ring instead.
  std::string copy = posts[0];
  std::string t = folded("#indierebellion");
  jetstream_ingest_event(&copy[0], static_cast<int>(copy.size()), t.c_str(), &g_last);
  EXPECT_EQ(take_authors(), (std::vector<std::string>{"did:plc:tn3hni2jpphsgl6amfbb7ja6"}));

  auto misskey_authors = [](std::string m, const char* channel) {
    misskey_ingest_message(&m[0], static_cast<int>(m.size()), channel);
    return take_authors();
  };
  EXPECT_EQ(misskey_authors(fixture("misskey-hashtag-note-event.ASSEMBLED.json"), "3f1c2a90-quillmere-1"),
            (std::vector<std::string>{"alice@misskey.example"}));
  auto note = [](const std::string& members) {
    return "{\"type\":\"channel\",\"body\":{\"id\":\"c1\",\"type\":\"note\",\"body\":{\"id\":\"n\"," + members + "}}}";
  };
  EXPECT_EQ(misskey_authors(note("\"user\":{\"username\":\"bob\",\"host\":null},\"text\":\"本文\""), "c1"),
            (std::vector<std::string>{"bob"}));
  // The outer note has no text, so the entry is the renoted note's, and so is its author: carol
  // with her host, not bob. The renote is shown because SetUp left the filters off, and it is
  // recognised without a renoteId.
  EXPECT_EQ(misskey_authors(note("\"user\":{\"username\":\"bob\",\"host\":null},\"text\":null,"
                                 "\"renote\":{\"user\":{\"username\":\"carol\",\"host\":\"other.example\"},"
                                 "\"text\":\"元の投稿\"}"),
                            "c1"),
            (std::vector<std::string>{"carol@other.example"}));
}
