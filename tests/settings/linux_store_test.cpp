// The Linux settings store: where the file lives, its mode, and saving in
// one step.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/profile.h"
#include "settings/config.h"
#include "settings/settings_files.h"

using settings_test::ScratchFolder;
using settings_test::read_file;
using settings_test::write_file;

namespace {

// Sets an environment variable for a scope.
struct EnvValue {
  std::string name, old;
  // Tells a variable that was unset from one set to "", so that the destructor restores the right
  // one of the two.
  bool had;
  EnvValue(const char* n, const char* value) : name(n) {
    const char* o = getenv(n);
    had = o != nullptr;
    // Copied before the change below, because setenv and unsetenv may invalidate the pointer
    // getenv returned.
    if (had) old = o;
    // Null removes the variable for the scope, while "" leaves it set but empty.
    if (value) setenv(n, value, 1);
    else unsetenv(n);
  }
  ~EnvValue() {
    if (had) setenv(name.c_str(), old.c_str(), 1);
    else unsetenv(name.c_str());
  }
};

std::string config_path() {
  char path[CONFIG_PATH_BYTES];
  EXPECT_EQ(1, config_file_path(path, sizeof path));
  return path;
}

// Gives the permission bits with the set-id and sticky bits, so a comparison with 0600 also
// requires those to be off. A failed stat gives -1, which equals no mode. Links are followed.
int file_mode(const std::string& name) {
  struct stat st;
  if (stat(name.c_str(), &st) != 0) return -1;
  return st.st_mode & 07777;
}

}  // namespace

TEST(LinuxStore, FileLivesUnderTheConfigFolder) {
  ScratchFolder dir;
  // An override wins over the environment, as the end of this test shows, so it has to be off
  // while the folders are worked out.
  set_config_file_override(nullptr);
  {
    // This folder doesn't exist yet, so the save below has to make both it and the one inside it.
    // Each block restores the environment at its closing brace.
    EnvValue xdg("XDG_CONFIG_HOME", dir.file("xdg").c_str());
    EXPECT_EQ(dir.file("xdg") + "/quillmere/quillmere.ini", config_path());
    // The folders are made on the first save, for the owner only.
    Config c;
    config_set_defaults(c);
    ASSERT_EQ(1, save_config(c));
    EXPECT_EQ(0600, file_mode(config_path()));
    EXPECT_EQ(0700, file_mode(dir.file("xdg") + "/quillmere"));
  }
  {
    // An empty variable counts as unset, and the path falls back to .config under HOME.
    EnvValue xdg("XDG_CONFIG_HOME", "");
    EnvValue home("HOME", dir.path.c_str());
    EXPECT_EQ(dir.file(".config/quillmere/quillmere.ini"), config_path());
  }
  {
    // A path that doesn't start at the root is passed over in the same way.
    EnvValue xdg("XDG_CONFIG_HOME", "relative/not/used");
    EnvValue home("HOME", dir.path.c_str());
    EXPECT_EQ(dir.file(".config/quillmere/quillmere.ini"), config_path());
  }
  set_config_file_override(dir.file("given.ini").c_str());
  EXPECT_EQ(dir.file("given.ini"), config_path());
}

TEST(LinuxStore, SavedFileIsOwnerOnly) {
  ScratchFolder dir;
  std::string file = dir.file("settings.ini");
  write_file(file, "[config]\nname=old\n");
  // Set explicitly, since the mode of a newly written file depends on the umask. The save must
  // narrow 0644 to 0600 and not carry the old mode over.
  chmod(file.c_str(), 0644);
  set_config_file_override(file.c_str());
  Config c;
  load_config(c);
  ASSERT_EQ(1, save_config(c));
  EXPECT_EQ(0600, file_mode(file));
}

TEST(LinuxStore, CopiesLeftByAKilledSaveAreClearedOnceStale) {
  ScratchFolder dir;
  std::string file = dir.file("settings.ini");
  write_file(file, "[config]\nname=old\n");
  // The first two names end in a dot and six letters or digits, the third in a dot and four
  // letters.
  std::string stale = file + ".Ab12Cd", fresh = file + ".Zz99Yy", other = file + ".keep";
  for (const std::string& f : {stale, fresh, other}) write_file(f, "[config]\nname=half");
  // Access and modification time, both an hour back. The .keep file is aged too, so only its name
  // can spare it, while the fresh copy has a matching name and only its age can spare it.
  struct timespec times[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, stale.c_str(), times, 0));
  ASSERT_EQ(0, utimensat(AT_FDCWD, other.c_str(), times, 0));
  set_config_file_override(file.c_str());
  Config c;
  load_config(c);
  ASSERT_EQ(1, save_config(c));
  EXPECT_NE(0, access(stale.c_str(), F_OK));  // an old copy of a killed save
  EXPECT_EQ(0, access(fresh.c_str(), F_OK));  // may be a save under way
  EXPECT_EQ(0, access(other.c_str(), F_OK));  // not a name such a save makes
}

TEST(LinuxStore, LinkedFileIsReplacedBehindTheLink) {
  ScratchFolder dir;
  std::string real = dir.file("real.ini"), link = dir.file("link.ini");
  write_file(real, "[config]\nname=old\n");
  ASSERT_EQ(0, symlink(real.c_str(), link.c_str()));
  set_config_file_override(link.c_str());
  Config c;
  load_config(c);
  std::strcpy(c.name, "new");
  ASSERT_EQ(1, save_config(c));
  struct stat st;
  // lstat looks at the link itself, where stat would follow it and report the file behind it. A
  // save that renamed its new file over the link would fail here.
  ASSERT_EQ(0, lstat(link.c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_NE(std::string::npos, read_file(real).find("name=new"));
}

TEST(LinuxStore, OldFileSurvivesAFailedWrite) {
  ScratchFolder dir;
  std::string file = dir.file("settings.ini");
  std::string old = "[config]\nname=kept\nhashtag=#old\n";
  write_file(file, old);
  set_config_file_override(file.c_str());
  Config c;
  load_config(c);
  // At 200 bytes an entry, three of them already go past the 512 byte limit set below.
  for (int k = 0; k < HASHTAG_HISTORY_COUNT; k++) std::memset(c.hashtag_history[k], 'h', 200);

  // A file size limit makes the write fail part-way, as a full disk does.
  struct sigaction ignore = {}, before;
  // By default SIGXFSZ ends the process. With the signal ignored, the write returns an error that
  // save_config can handle.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &before);
  struct rlimit limit, saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  limit = saved;
  // Only the soft limit drops. The hard limit stays, so the process may raise the soft one again
  // afterwards.
  limit.rlim_cur = 512;
  setrlimit(RLIMIT_FSIZE, &limit);
  // The answer is kept and checked only after the limit and the signal handling are back, because
  // both hold for the whole process and would also hit test output written to a file.
  int answer = save_config(c);
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &before, nullptr);

  EXPECT_EQ(0, answer);
  EXPECT_EQ(old, read_file(file));
  // Nothing is left behind beside it (but the lock file that saves share).
  int entries = 0;
  for (auto& e : settings_test::fs::directory_iterator(dir.path)) {
    if (e.path().string() != file + ".lock") entries++;
  }
  // The one entry is the settings file itself, so the part-written copy must be gone.
  EXPECT_EQ(1, entries);
  Config back;
  load_config(back);
  EXPECT_STREQ("kept", back.name);
}

TEST(LinuxStore, UnreadableOldFileIsNotOverwritten) {
  ScratchFolder dir;
  std::string folder = dir.file("settings.ini");
  settings_test::fs::create_directory(folder);  // a folder where the file should be
  set_config_file_override(folder.c_str());
  Config c;
  config_set_defaults(c);
  // Failing to read what is there must stop the save. Taking it for a missing file would lead to
  // replacing it.
  EXPECT_EQ(0, save_config(c));
  EXPECT_TRUE(settings_test::fs::is_directory(folder));
}

TEST(LinuxStore, ModulePathIsThisProgram) {
  char path[CONFIG_PATH_BYTES];
  ASSERT_EQ(1, platform_module_path(path, sizeof path));
  std::string p = path;
  // The name must match that of the test program as built. Without a slash, rfind gives npos, and
  // adding 1 wraps to 0, which keeps the whole string.
  EXPECT_EQ("test_settings", p.substr(p.rfind('/') + 1));
  // Three bytes can't hold the path. The buffer still has the full path from the first call, so
  // the empty string below shows that a failure clears it and leaves no cut path.
  EXPECT_EQ(0, platform_module_path(path, 3));
  EXPECT_STREQ("", path);
}

#endif  // _WIN32
