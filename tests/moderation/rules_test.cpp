/*
 * Checks moderation rules from the text of a rules file to the verdict on an entry. The first
 * tests parse a rule set, match it directly and free it, with no shared state, and the fold is
 * tested on its own beside them. Later tests install rules for the whole process and judge entries
 * through the publishing calls and moderation_allows. The fixture removes installed rules after
 * each of its tests. The last test covers the file on disk and ends by loading a missing one, so
 * its own rule does not stay in force.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <direct.h>
#endif

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/tweet_ring.h"
#include "moderation/fold.h"
#include "moderation/moderation.h"
#include "moderation/regex.h"
#include "platform/text_file.h"
#include "sources/entry.h"
#include "support/ring_helpers.h"

namespace {

// Turns UTF-8 into the UTF-16 units that the matcher takes. decode_utf8 moves the pointer forward,
// and the loop stops at the first zero byte, so text with an embedded zero would be cut there.
std::u16string u16(const std::string& s) {
  std::u16string out;
  const char* p = s.c_str();
  while (*p) {
    unsigned cp = decode_utf8(&p);
    // Code points past 0xFFFF need a surrogate pair. For 0x1F600 the remainder is 0xF600; its
    // upper bits give 0x3D and so 0xD83D, its lower ten bits give 0x200 and so 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

// Parses a fresh rule set for each call, so no case can affect the next. No report is asked for,
// so a rejected line shows only as text that is not hidden. The verdict is kept in a local because
// the rules are freed before the return.
bool hidden(const std::string& file, const std::string& author, const std::string& text) {
  ModerationRules* r = moderation_parse(file.data(), static_cast<int>(file.size()), nullptr);
  std::u16string t = u16(text);
  const int m = moderation_rules_match(r, author.c_str(), t.data(), static_cast<int>(t.size()));
  moderation_free(r);
  return m != 0;
}

// Returns an empty string on failure. The template must be a writable array because both calls
// replace the X characters in place. _mktemp only chooses a name and needs _mkdir after it, while
// mkdtemp also creates the folder.
std::string temp_folder() {
#ifdef _WIN32
  char name[] = "qm-moderation-XXXXXX";
  if (!_mktemp(name) || _mkdir(name) != 0) return "";
  return name;
#else
  char name[] = "/tmp/qm-moderation-XXXXXX";
  const char* d = mkdtemp(name);
  return d ? d : "";
#endif
}

// Returns 0 on success on both platforms.
int make_folder(const std::string& path) {
#ifdef _WIN32
  return _mkdir(path.c_str());
#else
  return mkdir(path.c_str(), 0700);
#endif
}

// Binary mode keeps line ends as they are on disk, so the comparisons with "\n" are exact on
// Windows too.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(ModerationRules, ByTheTable) {
  struct Case {
    const char* name;
    std::string file;
    std::string author;
    std::string text;
    bool hidden;
  };
  // Some rows aim at one step of the matcher. In "xxbcd" the word "bcx" matches as far as "bc",
  // then "d" breaks it, and only the fallback to the suffix "c" finds "cd". In "abc" the word "bc"
  // ends while "abcd" is still being followed. The sharp s folds to "ss" and the plus repeats the
  // pair, so "xssssy" holds two pairs and matches, while "xsssy" holds one and a half and does
  // not.
  const Case cases[] = {
      // Words
      {"a word anywhere", "spam\n", "a", "buy spam now", true},
      {"a word without regard to case", "spam\n", "a", "BUY SPAM", true},
      {"a word that is not there", "spam\n", "a", "buy spa m", false},
      {"inside another word too", "spam\n", "a", "antispammer", true},
      {"a Japanese word", "荒らし\n", "a", "これは荒らしです", true},
      {"one of many words, overlapping", "abcd\nbcx\ncd\n", "a", "xxbcd", true},
      {"a suffix through the fail links", "abcd\nbc\n", "a", "abc", true},
      {"no near miss through the fail links", "abcd\nbce\n", "a", "abcf", false},
      // NFKC forms
      {"full-width text, half-width word", "spam\n", "a", "ＳＰＡＭ", true},
      {"half-width text, full-width word", "ｓｐａｍ\n", "a", "Spam", true},
      {"half-width kana text, full-width word", "カタカナ\n", "a", "ｶﾀｶﾅ", true},
      {"a voiced half-width kana joins its mark", "ガード\n", "a", "ｶﾞｰﾄﾞ", true},
      {"a semi-voiced half-width kana", "パン\n", "a", "ﾊﾟﾝ", true},
      {"a decomposed mark in the text", "café\n", "a", "CAFE\u0301", true},
      {"a decomposed mark in the word", "cafe\u0301\n", "a", "Café", true},
      {"a ligature in the text", "fish\n", "a", "ﬁsh", true},
      {"sharp s", "strasse\n", "a", "STRAẞE", true},
      {"Cyrillic beyond the basic letters", "ґанок\n", "a", "ҐАНОК", true},
      {"Armenian capitals", "բարեւ\n", "a", "ԲԱՐԵՒ", true},
      {"a squared word", "株式会社\n", "a", "㍿", true},
      {"an expression's letter that folds to two", "/straße/\n", "a", "STRASSE", true},
      {"a repeated letter that folds to two", "/xß+y/\n", "a", "xssssy", true},
      {"... repeated as a whole", "/xß+y/\n", "a", "xsssy", false},
      {"an expression's ligature", "/^ﬁsh$/\n", "a", "FISH", true},
      {"the voiced kana is not the plain one", "ガ\n", "a", "ｶ", false},
      {"a combining voiced mark joins", "ガ\n", "a", "カ\u3099", true},
      {"the ideographic space is a space", "a b\n", "a", "a\u3000b", true},
      {"Cyrillic case", "спам\n", "a", "СПАМ", true},
      // Expressions
      {"an expression", "/b[aeiou]d/\n", "a", "so bod it", true},
      {"an expression that does not match", "/b[aeiou]d/\n", "a", "so bxd it", false},
      {"an expression without regard to case", "/^free +money$/\n", "a", "FREE  Money", true},
      {"anchors hold", "/^money/\n", "a", "free money", false},
      {"alternation and groups", "/(?:cheap|free) (pills|coins)/\n", "a", "get free coins", true},
      {"a class escape", "/\\d{3}-\\d{4}/\n", "a", "call 555-1234", true},
      {"a count that is not reached", "/\\d{3}-\\d{4}/\n", "a", "call 555-123", false},
      {"a count with a range", "/^a{2,3}$/\n", "a", "aaaa", false},
      {"a count with a range met", "/^a{2,3}$/\n", "a", "aaa", true},
      {"an open count", "/^xa{2,}y$/\n", "a", "xaaaaay", true},
      {"a negated class", "/^[^a-z]+$/\n", "a", "12 34", true},
      {"a negated class that fails", "/^[^a-z]+$/\n", "a", "12 3x4", false},
      {"a full-width text against an expression", "/win\\s+big/\n", "a", "ＷＩＮ　ＢＩＧ", true},
      {"an optional piece", "/colou?r/\n", "a", "color", true},
      {"a plus", "/go+gle/\n", "a", "gooogle", true},
      {"a plus needs one", "/go+gle/\n", "a", "ggle", false},
      {"a dot", "/a.c/\n", "a", "a😀c", true},
      // Authors, as each source names them
      {"a classic screen_name", "author:Troll_01\n", "troll_01", "hi", true},
      {"a Mastodon remote acct", "author:troll@bad.example\n", "troll@bad.example", "hi", true},
      {"a Mastodon acct of another host", "author:troll@bad.example\n", "troll@good.example", "hi", false},
      {"a Mastodon local acct is not the remote one", "author:troll@bad.example\n", "troll", "hi", false},
      {"an @ before the name is the name's", "author: @troll\n", "troll", "hi", true},
      {"no author", "author:troll\n", "", "hi", false},
      // The file's form
      {"a comment is no rule", "# spam\n", "a", "# spam", false},
      {"a backslash lets a word begin with #", "\\#spam\n", "a", "buy #spam", true},
      {"CR LF lines and blanks around", "  spam \r\n", "a", "spam", true},
      {"a line with only blanks", "   \n\t\n", "a", "anything", false},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the row's name tells which one
  // failed.
  for (const Case& c : cases) EXPECT_EQ(hidden(c.file, c.author, c.text), c.hidden) << c.name;
}

TEST(ModerationRules, ABadExpressionIsReportedWithItsLineAndTheRestStillCount) {
  const std::string file = "# rules\nspam\n/(unclosed/\n/ok+/\n/a{2,1}/\nrate: many\n/\\1/\nauthor:\n";
  ModerationReport report;
  ModerationRules* r = moderation_parse(file.data(), static_cast<int>(file.size()), &report);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(report.words, 1);
  EXPECT_EQ(report.expressions, 1);
  ASSERT_EQ(report.error_count, 5);
  EXPECT_STREQ(report.errors[0], "line 3: an unclosed group");
  EXPECT_STREQ(report.errors[1], "line 5: a bad {count}");
  EXPECT_STREQ(report.errors[2], "line 6: rate: needs a number of entries a minute");
  EXPECT_STREQ(report.errors[3], "line 7: back references are not supported");
  EXPECT_STREQ(report.errors[4], "line 8: author: without a name");
  std::u16string t = u"okkk";
  EXPECT_EQ(moderation_rules_match(r, "", t.data(), static_cast<int>(t.size())), 1);
  moderation_free(r);
}

TEST(ModerationRules, APathologicalExpressionAnswersWithoutBacktracking) {
  // (a+)+$ and (a|a)*b against a long run of a's: exponential for a
  // backtracking engine, one step per code point per instruction here.
  for (const char* e : {"/(a+)+$b/\n", "/(a|a)*b/\n", "/(a*)*(a*)*c/\n"}) {
    // Each expression needs a "b" or "c" that the text lacks, so no early match can cut the work
    // short.
    std::string text(150, 'a');
    EXPECT_FALSE(hidden(e, "", text + "!")) << e;
  }
  // A program too long to compile is refused, not run.
  ModerationReport report;
  // The nested counts multiply to a million copies of one letter, from an expression of only a few
  // characters.
  std::string huge = "/(a{1000}){1000}/\n";
  // The report is a separate object and can still be read once the rules are freed.
  moderation_free(moderation_parse(huge.data(), static_cast<int>(huge.size()), &report));
  ASSERT_EQ(report.error_count, 1);
  EXPECT_STREQ(report.errors[0], "line 1: too long");
}

TEST(ModerationRules, TheFoldMakesWidthFormsOne) {
  struct Case {
    std::string text;
    std::vector<uint32_t> folded;
  };
  // The number of code points can change either way. A half-width kana and its voiced mark become
  // one, as with 0x30F4, while the ligature becomes three. A mark with nothing before it stays, as
  // the combining form 0x3099. The multiplication sign sits among the accented capitals but has no
  // lower case, so it must come out unchanged. Both sigmas fold to 0x3C3, whatever their place in
  // the word.
  const Case cases[] = {
      {"ＡＢｃ１！", {'a', 'b', 'c', '1', '!'}},
      {"ｱｲｳ", {0x30A2, 0x30A4, 0x30A6}},
      {"ｳﾞ", {0x30F4}},
      {"ﾎﾟ", {0x30DD}},
      {"ﾞ", {0x3099}},
      {"ÀÉ", {0xE0, 0xE9}},
      {"×", {0xD7}},
      {"ﬃ", {'f', 'f', 'i'}},
      {"e\xCC\x81", {0xE9}},
      {"ΣΑΣ", {0x3C3, 0x3B1, 0x3C3}},
  };
  for (const Case& c : cases) {
    uint32_t out[16];
    // The 16 is the room in the output, counted in code points, and n is how many were written.
    // Building the vector from n makes the comparison cover the length as well.
    const int n = fold_utf8(c.text.data(), static_cast<int>(c.text.size()), out, 16);
    EXPECT_EQ(std::vector<uint32_t>(out, out + n), c.folded) << c.text;
  }
}

// For tests that put rules in force for the whole process. Emptying the ring first means that
// later takes see only the test's own entries, and installing null afterwards keeps the rules away
// from other tests.
class ModerationInForce : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_tweet_ring();
    set_filters(0, 0, 0, 0);
  }
  void TearDown() override { moderation_install(nullptr); }
  // The parsed rules are handed to moderation_install and, unlike in hidden(), not freed here.
  void install(const std::string& file) {
    moderation_install(moderation_parse(file.data(), static_cast<int>(file.size()), nullptr));
  }
};

TEST_F(ModerationInForce, EverySourceLeavesOutWhatTheRulesHide) {
  install("spam\nauthor:troll\nauthor:bad@mastodon.example\n");
  // ingest hands back the entries that its JSON led to, so an empty result means the post was left
  // out. The cases cover a full-width spelling of the word and an author name in other case.
  EXPECT_EQ(ingest(R"({"text":"fine","user":{"screen_name":"alice"}})"), (std::vector<std::u16string>{u"fine"}));
  EXPECT_TRUE(ingest(R"({"text":"ｓｐａｍ here","user":{"screen_name":"alice"}})").empty());
  EXPECT_TRUE(ingest(R"({"text":"fine","user":{"screen_name":"TROLL"}})").empty());
  EXPECT_EQ(publish_text_entry("fine", "good@mastodon.example"), 1);
  EXPECT_EQ(publish_text_entry("fine", "bad@mastodon.example"), 0);
  EXPECT_EQ(publish_text_entry("SPAM", "good@mastodon.example"), 0);
  // Only the one accepted publish is left in the ring. The two that returned 0 put nothing there.
  EXPECT_EQ(take_entries(), (std::vector<std::u16string>{u"fine"}));
}

TEST_F(ModerationInForce, TheRateLimitDropsAnAuthorsEntriesPastNAMinute) {
  install("rate:2\n");
  const TimeMs t = 4000000000u;  // near the wrap of the 32-bit clock
  std::u16string x = u"x";
  // Passes the time in, so a minute can go by without sleeping, and asks for the verdict alone
  // without publishing.
  auto allows = [&](const char* author, TimeMs now) {
    return moderation_allows(author, x.data(), 1, now);
  };
  // With a limit of two, the calls at t and t + 1000 use up the allowance of "a", and the next is
  // refused. "A" is refused too, because names are compared without regard to case. At t + 60000
  // the first entry is a full minute old and "a" is let through again.
  EXPECT_EQ(allows("a", t), 1);
  EXPECT_EQ(allows("a", t + 1000), 1);
  EXPECT_EQ(allows("a", t + 2000), 0);      // third in the minute
  EXPECT_EQ(allows("b", t + 2000), 1);      // another author counts alone
  EXPECT_EQ(allows("A", t + 3000), 0);      // the same author in other case
  EXPECT_EQ(allows("a", t + 60000), 1);     // a new minute, past the wrap
  EXPECT_EQ(allows("", t + 60000), 1);      // no author: no count
  install("");                               // no limit: the default
  // A hundred calls at one and the same time would soon be refused if the earlier limit of two
  // still held.
  for (int i = 0; i < 100; i++) EXPECT_EQ(allows("a", t + 61000), 1);
}

TEST(ModerationFile, BesideTheSettingsFileAndSavedInOneStep) {
  char path[MODERATION_PATH_BYTES];
  // Only the last part of the path is replaced. Both slash styles must work on every platform,
  // since neither check is conditional.
  ASSERT_EQ(moderation_file_path("/home/u/.config/quillmere/quillmere.ini", path, sizeof path), 1);
  EXPECT_STREQ(path, "/home/u/.config/quillmere/moderation.txt");
  ASSERT_EQ(moderation_file_path("C:\\Apps\\quillmere.ini", path, sizeof path), 1);
  EXPECT_STREQ(path, "C:\\Apps\\moderation.txt");

  const std::string dir = temp_folder();
  ASSERT_FALSE(dir.empty());
  // The folder "sub" does not exist yet, so the first added rule must create it as well as the
  // file.
  const std::string file = dir + "/sub/moderation.txt";
  ASSERT_EQ(moderation_add_rule(file.c_str(), "spam"), 1);
  ASSERT_EQ(moderation_add_rule(file.c_str(), "author:troll"), 1);
  // Each rule is added at the end with its own line break, so the order of adding is kept.
  EXPECT_EQ(read_all(file), "spam\nauthor:troll\n");
#ifndef _WIN32
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // Only the owner may read or write the file. Windows has no matching mode bits to check.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
  // A line break inside the text would turn one rule into two, so it is refused. The later read of
  // the file shows that nothing of it was written.
  EXPECT_EQ(moderation_add_rule(file.c_str(), "two\nlines"), 0);

  // The new file cannot be written beside it: the old one stays whole.
  ASSERT_EQ(make_folder(file + ".new"), 0);
  // The folder made above has the name that the new file needs, so that file cannot be created and
  // the call must return 0.
  EXPECT_EQ(moderation_add_rule(file.c_str(), "eggs"), 0);
  EXPECT_EQ(read_all(file), "spam\nauthor:troll\n");
  // Has to go here, or "sub" would not be empty when it is removed at the end.
  rmdir((file + ".new").c_str());

  ModerationReport report;
  // Loading also puts the rules in force: moderation_allows below is given no rule set and still
  // refuses the text.
  ASSERT_EQ(moderation_load_file(file.c_str(), &report), 1);
  EXPECT_EQ(report.words, 1);
  EXPECT_EQ(report.authors, 1);
  std::u16string t = u"spam";
  EXPECT_EQ(moderation_allows("", t.data(), 4, 0), 0);
  // A missing file: no rules.
  ASSERT_EQ(moderation_load_file((dir + "/none.txt").c_str(), &report), 1);
  // Loading a missing file counts as success and replaces the earlier rules, so the same text is
  // now allowed.
  EXPECT_EQ(moderation_allows("", t.data(), 4, 0), 1);
  // Removed from the inside out, because rmdir takes only empty folders.
  unlink(file.c_str());
  rmdir((dir + "/sub").c_str());
  rmdir(dir.c_str());
}
