// Programs that share one settings file, each its own process: an overlay
// open while another program stores a token, two overlays with their own
// hashtags, and loads while another program saves. And the files a save
// must not replace: not a regular file, read-only, a link's target.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "settings/config.h"
#include "settings/settings_files.h"

using settings_test::ScratchFolder;
using settings_test::read_file;
using settings_test::write_file;

namespace {

void fill(char* field, const char* text) { std::snprintf(field, CONFIG_TEXT_BYTES, "%s", text); }

// Runs `body` in a child process (another program on the same file) and
// answers its exit status.
template <class F>
int in_other_program(F body) {
  pid_t child = fork();
  if (child == 0) _exit(body());
  int st = 0;
  if (waitpid(child, &st, 0) != child || !WIFEXITED(st)) return -1;
  return WEXITSTATUS(st);
}

Config loaded() {
  Config c;
  config_set_defaults(c);
  EXPECT_EQ(1, load_config(c));
  return c;
}

}  // namespace

// An overlay is open (it loaded the file without a token) while the cli
// authorises and stores a token; the overlay then ends and saves its own
// change (it was moved): the token stays.
TEST(SharedFile, TokenStoredWhileAnOverlayIsOpenSurvivesItsSave) {
  ScratchFolder dir;
  std::string file = dir.file("quillmere.ini");
  write_file(file, "[config]\nname=\nauth=\nhashtag=#old\nwindow_x=10\n");
  set_config_file_override(file.c_str());
  Config overlay = loaded();
  ASSERT_EQ(0, in_other_program([] {
    Config cli;
    config_set_defaults(cli);
    if (!load_config(cli)) return 1;
    fill(cli.oauth_token, "77-newToken");
    fill(cli.oauth_token_secret, "newSecret42");
    fill(cli.name, "someone");
    return save_config(cli) ? 0 : 2;
  }));
  overlay.window_x = 300;
  ASSERT_EQ(1, save_config(overlay));
  Config back = loaded();
  EXPECT_STREQ("77-newToken", back.oauth_token);
  EXPECT_STREQ("newSecret42", back.oauth_token_secret);
  EXPECT_STREQ("someone", back.name);
  EXPECT_EQ(300, back.window_x);
  EXPECT_STREQ("#old", back.hashtag);

  // A program that authorised anew itself writes its own token over it.
  fill(overlay.oauth_token, "88-ownToken");
  fill(overlay.oauth_token_secret, "ownSecret");
  ASSERT_EQ(1, save_config(overlay));
  EXPECT_STREQ("88-ownToken", loaded().oauth_token);
}

// Two overlays on one file, each connecting to a hashtag of its own: the
// one that ends last keeps the other's hashtag in the history.
TEST(SharedFile, TwoOverlaysKeepEachOthersHashtags) {
  ScratchFolder dir;
  std::string file = dir.file("quillmere.ini");
  write_file(file, "[config]\nhashtag_00=#shared\nhashtag_01=#older\n");
  set_config_file_override(file.c_str());
  Config first = loaded();
  ASSERT_EQ(0, in_other_program([] {
    Config second;
    config_set_defaults(second);
    if (!load_config(second)) return 1;
    remember_hashtag(second, "#second");
    remember_hashtag(second, "#older");  // used again: to the front
    fill(second.hashtag, "#older");
    return save_config(second) ? 0 : 2;
  }));
  remember_hashtag(first, "#first");
  fill(first.hashtag, "#first");
  ASSERT_EQ(1, save_config(first));
  Config back = loaded();
  const char* expected[] = {"#first", "#older", "#second", "#shared", ""};
  for (int k = 0; k < 5; k++) EXPECT_STREQ(expected[k], back.hashtag_history[k]) << k;
  EXPECT_STREQ("#first", back.hashtag);
}

// One program saves two records in turn as fast as it can while this one
// loads again and again: every load is one record or the other, whole.
TEST(SharedFile, LoadsDuringAnotherProgramsSavesSeeOneRecord) {
  ScratchFolder dir;
  std::string file = dir.file("quillmere.ini");
  set_config_file_override(file.c_str());
  static Config a, b;
  config_set_defaults(a);
  config_set_defaults(b);
  for (Config* c : {&a, &b}) {
    const char tag = c == &a ? 'A' : 'B';
    for (int k = 0; k < HASHTAG_HISTORY_COUNT; k++)
      std::snprintf(c->hashtag_history[k], CONFIG_TEXT_BYTES, "#%c%02d", tag, k);
    std::snprintf(c->name, CONFIG_TEXT_BYTES, "user %c", tag);
    std::snprintf(c->font_name, CONFIG_TEXT_BYTES, "Font %c", tag);
    c->window_x = tag;
  }
  ASSERT_EQ(1, save_config(a));
  pid_t saver = fork();
  ASSERT_NE(-1, saver);
  if (saver == 0) {
    for (unsigned n = 0;; n++) save_config(n & 1 ? a : b);
  }
  int loads = 0, as = 0, bs = 0, mixed = 0;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < end) {
    Config c;
    config_set_defaults(c);
    if (!load_config(c)) continue;
    loads++;
    const char tag = c.name[5];
    const Config& which = tag == 'A' ? a : b;
    bool whole = (tag == 'A' || tag == 'B') && !std::strcmp(c.font_name, which.font_name) &&
                 c.window_x == which.window_x;
    for (int k = 0; k < HASHTAG_HISTORY_COUNT && whole; k++)
      whole = !std::strcmp(c.hashtag_history[k], which.hashtag_history[k]);
    if (!whole) {
      mixed++;
    } else if (tag == 'A') {
      as++;
    } else {
      bs++;
    }
  }
  kill(saver, SIGKILL);
  waitpid(saver, nullptr, 0);
  std::printf("[ figure ] %d loads during saves: %d the one record, %d the other, %d mixed\n", loads, as, bs,
              mixed);
  EXPECT_EQ(0, mixed);
  EXPECT_GT(as, 0);
  EXPECT_GT(bs, 0);
}

// A FIFO where the settings file should be: refused at once, never opened
// for a blocking read, and left in place.
TEST(SharedFile, FifoInsteadOfTheFileIsRefusedAtOnce) {
  ScratchFolder dir;
  std::string file = dir.file("quillmere.ini");
  ASSERT_EQ(0, mkfifo(file.c_str(), 0600));
  set_config_file_override(file.c_str());
  // In a child, so that a blocking open cannot hang the test.
  pid_t child = fork();
  if (child == 0) {
    alarm(5);
    Config c;
    config_set_defaults(c);
    if (load_config(c)) _exit(1);
    if (!std::strstr(config_failure(), "not a regular file")) _exit(2);
    if (save_config(c)) _exit(3);
    if (!std::strstr(config_failure(), "not a regular file")) _exit(4);
    _exit(0);
  }
  int st = 0;
  ASSERT_EQ(child, waitpid(child, &st, 0));
  ASSERT_TRUE(WIFEXITED(st)) << "blocked on the FIFO (ended by signal " << WTERMSIG(st) << ")";
  EXPECT_EQ(0, WEXITSTATUS(st));
  struct stat s;
  ASSERT_EQ(0, lstat(file.c_str(), &s));
  EXPECT_TRUE(S_ISFIFO(s.st_mode));
}

// A read-only settings file is reported and kept, not replaced.
TEST(SharedFile, ReadOnlyFileIsReportedAndKept) {
  ScratchFolder dir;
  std::string file = dir.file("quillmere.ini");
  const std::string old = "[config]\nname=kept\n";
  write_file(file, old);
  ASSERT_EQ(0, chmod(file.c_str(), 0444));
  set_config_file_override(file.c_str());
  Config c = loaded();
  EXPECT_STREQ("kept", c.name);
  fill(c.name, "changed");
  EXPECT_EQ(0, save_config(c));
  EXPECT_EQ(file + ": read-only file", std::string(config_failure()));
  EXPECT_EQ(old, read_file(file));
  struct stat s;
  ASSERT_EQ(0, stat(file.c_str(), &s));
  EXPECT_EQ(0444u, s.st_mode & 07777);
}

// Through a link: the target is replaced, keeping its mode and its owner.
TEST(SharedFile, LinkedTargetKeepsItsModeAndOwner) {
  ScratchFolder dir;
  std::string real = dir.file("real.ini"), link = dir.file("link.ini");
  write_file(real, "[config]\nname=old\n");
  ASSERT_EQ(0, chmod(real.c_str(), 0640));
  const bool as_root = geteuid() == 0;
  if (as_root) {
    ASSERT_EQ(0, chown(real.c_str(), 4321, 4321));
  }
  ASSERT_EQ(0, symlink(real.c_str(), link.c_str()));
  set_config_file_override(link.c_str());
  Config c = loaded();
  fill(c.name, "new");
  ASSERT_EQ(1, save_config(c)) << config_failure();
  struct stat s;
  ASSERT_EQ(0, lstat(link.c_str(), &s));
  EXPECT_TRUE(S_ISLNK(s.st_mode));
  ASSERT_EQ(0, stat(real.c_str(), &s));
  EXPECT_EQ(0640u, s.st_mode & 07777);
  if (as_root) {
    EXPECT_EQ(4321u, s.st_uid);
    EXPECT_EQ(4321u, s.st_gid);
  }
  EXPECT_STREQ("new", loaded().name);
}

// A failed save names the file and the reason.
TEST(SharedFile, FailedSaveNamesTheFileAndTheReason) {
  ScratchFolder dir;
  std::string blocker = dir.file("plain-file");
  write_file(blocker, "not a folder");
  std::string file = blocker + "/quillmere.ini";
  set_config_file_override(file.c_str());
  Config c;
  config_set_defaults(c);
  EXPECT_EQ(0, save_config(c));
  EXPECT_EQ(file + ": Not a directory", std::string(config_failure()));
}

#endif  // _WIN32
