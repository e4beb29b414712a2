// The Windows settings store under the system's profile functions.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/profile.h"
#include "settings/config.h"
#include "settings/settings_files.h"

using settings_test::file_lines;
using settings_test::fs::path;

TEST(WindowsStore, FileSitsBesideTheProgramWithItsName) {
  set_config_file_override(nullptr);
  char exe[CONFIG_PATH_BYTES], ini[CONFIG_PATH_BYTES];
  ASSERT_EQ(1, platform_module_path(exe, sizeof exe));
  ASSERT_EQ(1, config_file_path(ini, sizeof ini));
  std::string e = exe, i = ini;
  ASSERT_GT(e.size(), 4u);
  EXPECT_EQ(e.substr(0, e.size() - 4) + ".ini", i);
  EXPECT_EQ("test_settings.ini", path(i).filename().string());

  std::error_code ec;
  settings_test::fs::remove(i, ec);
  Config c;
  config_set_defaults(c);
  std::strcpy(c.name, "wine");
  std::strcpy(c.oauth_token, "tok");
  std::strcpy(c.oauth_token_secret, "S3cret&x");
  c.window_x = -1280;
  ASSERT_EQ(1, save_config(c));
  EXPECT_TRUE(settings_test::fs::exists(i));
  Config back;
  load_config(back);
  EXPECT_STREQ("wine", back.name);
  EXPECT_STREQ("tok", back.oauth_token);
  EXPECT_STREQ("S3cret&x", back.oauth_token_secret);
  EXPECT_EQ(-1280, back.window_x);
  EXPECT_EQ(540, back.window_h);
  std::vector<std::string> lines = file_lines(i);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ("[config]", lines[0]);
  settings_test::fs::remove(i, ec);
}

TEST(WindowsStore, OldFileSurvivesAFailedReplace) {
  settings_test::ScratchFolder dir;
  std::string file = dir.file("settings.ini");
  settings_test::write_file(file, "[config]\nname=kept\n");
  set_config_file_override(file.c_str());
  Config c;
  load_config(c);
  std::strcpy(c.name, "changed");
  {
    // Held open by another reader that does not share deletion: the new
    // file cannot take the old one's place, so the save fails.
    std::ifstream holder(file, std::ios::binary);
    ASSERT_TRUE(holder.good());
    EXPECT_EQ(0, save_config(c));
  }
  Config back;
  load_config(back);
  EXPECT_STREQ("kept", back.name);
  int entries = 0;
  for (auto& e : settings_test::fs::directory_iterator(dir.path)) {
    if (e.path().string() != file + ".lock") entries++;
  }
  EXPECT_EQ(1, entries);  // no copy left behind (but the lock file saves share)
  EXPECT_EQ(1, save_config(c));
  load_config(back);
  EXPECT_STREQ("changed", back.name);
}

#endif  // _WIN32
