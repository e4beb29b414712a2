// A settings save cut short by SIGKILL at a random moment leaves the old file
// or the new one, whole, never a mixture or a torn file. A child process
// saves two different records in turn as fast as it can; the parent kills it
// after a random delay (the moment is random on purpose) and then loads the
// file. The child counts its saves begun and ended where the parent reads
// them: the kills that landed inside a save are counted, not hoped for.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <random>
#include <string>

#include "settings/config.h"

namespace {

namespace fs = std::filesystem;

void fill(Config& c, char tag) {
  config_set_defaults(c);
  std::snprintf(c.name, sizeof c.name, "user_%c", tag);
  std::snprintf(c.oauth_token, sizeof c.oauth_token, "12345-token%cABCdef", tag);
  std::snprintf(c.oauth_token_secret, sizeof c.oauth_token_secret, "Secret%c0123456789xyzXYZ", tag);
  std::snprintf(c.hashtag, sizeof c.hashtag, "#tag_%c", tag);
  std::snprintf(c.text_color, sizeof c.text_color, "%c0%c0%c0", tag, tag, tag);
  std::snprintf(c.font_name, sizeof c.font_name, "Font %c", tag);
  c.scroll_mode = tag & 1;
  c.tweet_type = tag % 4;
  c.window_x = static_cast<int16_t>(-100 - tag);
  c.window_w = static_cast<int16_t>(800 + tag);
  // Long history entries make the file large enough that a write takes a
  // while and a kill can land in its middle.
  for (int k = 0; k < HASHTAG_HISTORY_COUNT; k++) {
    std::memset(c.hashtag_history[k], 'a' + (k + tag) % 26, 250);
    c.hashtag_history[k][250] = 0;
    c.hashtag_history[k][0] = tag;
    c.hashtag_history[k][1] = static_cast<char>('A' + k);  // each once, as the history keeps them
  }
}

bool same(const Config& a, const Config& b) {
  const char* const fields_a[] = {a.name, a.oauth_token, a.oauth_token_secret, a.hashtag,
                                  a.scroll_time, a.draw_interval, a.text_color, a.back_color,
                                  a.edge_color, a.text_trans, a.back_trans, a.font_name,
                                  a.font_size};
  const char* const fields_b[] = {b.name, b.oauth_token, b.oauth_token_secret, b.hashtag,
                                  b.scroll_time, b.draw_interval, b.text_color, b.back_color,
                                  b.edge_color, b.text_trans, b.back_trans, b.font_name,
                                  b.font_size};
  for (size_t i = 0; i < sizeof fields_a / sizeof fields_a[0]; i++)
    if (std::strcmp(fields_a[i], fields_b[i])) return false;
  for (int k = 0; k < HASHTAG_HISTORY_COUNT; k++)
    if (std::strcmp(a.hashtag_history[k], b.hashtag_history[k])) return false;
  return a.scroll_mode == b.scroll_mode && a.edge_mode == b.edge_mode &&
         a.hide_over == b.hide_over && a.hide_rtweet == b.hide_rtweet &&
         a.hide_hashtag == b.hide_hashtag && a.hide_userid == b.hide_userid &&
         a.hide_url == b.hide_url && a.tweet_form == b.tweet_form &&
         a.tweet_hash == b.tweet_hash && a.tweet_type == b.tweet_type &&
         a.window_x == b.window_x && a.window_y == b.window_y && a.window_w == b.window_w &&
         a.window_h == b.window_h;
}

}  // namespace

TEST(SaveKill, KilledSavesLeaveTheOldOrTheNewFileWhole) {
  std::random_device rd;
  fs::path dir = fs::temp_directory_path() / ("qm-savekill-" + std::to_string(rd()));
  ASSERT_TRUE(fs::create_directory(dir));
  std::string file = (dir / "quillmere.ini").string();
  set_config_file_override(file.c_str());

  static Config a, b, loaded;
  fill(a, 'A');
  fill(b, 'B');
  ASSERT_EQ(1, save_config(a));

  struct Progress {
    std::atomic<unsigned> begun, ended;
  };
  void* shared = mmap(nullptr, sizeof(Progress), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  Progress* progress = new (shared) Progress;
  ASSERT_TRUE(progress->begun.is_lock_free());

  std::mt19937 rng(rd());
  const int rounds = 200;
  int saw_a = 0, saw_b = 0, stray_temps = 0, inside_a_save = 0;
  for (int round = 0; round < rounds; round++) {
    progress->begun.store(0);
    progress->ended.store(0);
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      close(ready[0]);
      char one = 1;
      if (write(ready[1], &one, 1) != 1) _exit(2);
      for (unsigned n = 0;; n++) {
        progress->begun.store(n + 1, std::memory_order_seq_cst);
        save_config(n & 1 ? a : b);
        progress->ended.store(n + 1, std::memory_order_seq_cst);
      }
    }
    close(ready[1]);
    char one;
    ASSERT_EQ(1, read(ready[0], &one, 1));
    close(ready[0]);
    usleep(std::uniform_int_distribution<int>(0, 4000)(rng));
    kill(child, SIGKILL);
    int st = 0;
    ASSERT_EQ(child, waitpid(child, &st, 0));
    ASSERT_TRUE(WIFSIGNALED(st));
    inside_a_save += progress->begun.load() != progress->ended.load();

    config_set_defaults(loaded);
    ASSERT_EQ(1, load_config(loaded));
    bool is_a = same(loaded, a), is_b = same(loaded, b);
    ASSERT_TRUE(is_a || is_b) << "round " << round << ": the file is neither version";
    saw_a += is_a;
    saw_b += is_b;
    // A save that was cut short may leave its unfinished copy beside the
    // file; it never takes the file's place.
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().filename() == "quillmere.ini" || e.path().filename() == "quillmere.ini.lock") continue;
      stray_temps++;
      fs::remove(e.path());
    }
  }
  std::printf("kill rounds %d (%d inside a save): old/new version A %d, B %d; unfinished copies left %d\n",
              rounds, inside_a_save, saw_a, saw_b, stray_temps);
  EXPECT_GT(saw_a + saw_b, 0);
  EXPECT_GT(inside_a_save, rounds / 2) << "the kills did not land inside saves";
  munmap(shared, sizeof(Progress));
  set_config_file_override(nullptr);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

#endif
