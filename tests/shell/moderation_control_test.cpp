/*
 * Runs the moderation controls against a real rules file in a temporary folder and checks three
 * results together: the text written to disk, the state of posts already received, and the
 * filtering of posts published afterwards. The settings path override decides where the rules file
 * lies, so the fixture sets it before any rule is loaded or added. Rules and queue outlive a
 * single test, so they are reset both before and after each one.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "moderation/moderation.h"
#include "moderation/queue.h"
#include "shell/fake_platform.h"
#include "shell/moderation_control.h"
#include "sources/entry.h"
#include "support/ring_helpers.h"

namespace {

// A folder of this test's own: the moderation file lies beside the settings file.
std::filesystem::path folder() {
  // The process id keeps test processes running at the same time out of each other's folder.
  return std::filesystem::temp_directory_path() /
         ("quillmere-moderation-test-" + std::to_string(static_cast<long>(getpid())));
}

std::string settings_file() { return (folder() / "quillmere.ini").string(); }

std::string rules_file() {
  char path[MODERATION_PATH_BYTES];
  moderation_file_path(settings_file().c_str(), path, sizeof path);
  return path;
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class ModerationControl : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    start();
    std::filesystem::create_directories(folder());
    set_config_file_override(settings_file().c_str());
    // A rules file left by an earlier run would add lines to the exact file contents compared
    // below.
    std::remove(rules_file().c_str());
    set_filters(0, 0, 0, 0);
    moderation_queue_reset();
    moderation_install(nullptr);
  }
  void TearDown() override {
    moderation_install(nullptr);
    moderation_queue_reset();
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::filesystem::remove_all(folder(), ignored);
    ShellFixture::TearDown();
  }
};

}  // namespace

TEST_F(ModerationControl, BlockingAnAuthorHidesThemOnScreenAndInTheFileFromThenOn) {
  publish_text_entry("first", "troll@bad.example");
  {
    DisplayLockHold hold;
    // The pump runs under the display lock and must come before moderation_recent_at(0), which
    // supplies the id to block.
    moderation_pump(now_ms());
  }
  const uint32_t id = moderation_recent_at(0)->id;
  ASSERT_EQ(shell_moderation_block_author(id), 1);
  EXPECT_EQ(read_all(rules_file()), "author:troll@bad.example\n");
  EXPECT_EQ(ring_walk_slot(0)->text_width, 0);  // the entry on screen is finished
  EXPECT_EQ(moderation_recent_at(0)->state, POST_HIDDEN);
  // Drains what is already in the ring, so the emptiness check below concerns only the second
  // post. That post's author differs in case from the stored rule and must still match.
  take_entries();
  publish_text_entry("again", "TROLL@bad.example");
  EXPECT_TRUE(take_entries().empty());
}

TEST_F(ModerationControl, AWordAddedKeepsItsMeaningAndCountsAtOnce) {
  ASSERT_EQ(shell_moderation_add_word("#spam"), 1);
  ASSERT_EQ(shell_moderation_add_word("author:x"), 1);
  // The backslash keeps a leading # or author: as part of the word. Without it the second line
  // would read as an author rule, like the one written by the blocking test; the post by author x
  // getting through shows that it does not.
  EXPECT_EQ(read_all(rules_file()), "\\#spam\n\\author:x\n");
  publish_text_entry("buy #SPAM", "a");
  publish_text_entry("author:x is a word here", "b");
  publish_text_entry("fine", "x");
  EXPECT_EQ(take_entries(), (std::vector<std::u16string>{u"fine"}));
}

TEST_F(ModerationControl, ABadLineIsReportedAsAnInfoTextWithItsNumber) {
  {
    std::ofstream out(rules_file(), std::ios::binary);
    out << "ok\n/(x/\n";
  }
  ASSERT_EQ(shell_load_moderation(), 1);
  DisplayLockHold hold;
  char text[INFO_TEXT_UNITS * 3];
  utf16_to_utf8(display_state.info_text, text, sizeof text);
  EXPECT_STREQ(text, "moderation.txt の 1 行を無視しました: line 2: an unclosed group;");
}
