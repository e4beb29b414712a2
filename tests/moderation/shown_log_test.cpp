/*
 * Checks the log of shown entries from outside: the file name it derives from a clock value, then
 * the lines it writes while entries pass through the ring. The log, its source, the filters and
 * the moderation rules are state shared across calls, so the order of the steps in the second test
 * decides which entries are logged and under which source.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#ifdef _WIN32
#include <direct.h>
#include <io.h>
#endif

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "moderation/moderation.h"
#include "moderation/shown_log.h"
#include "platform/clock.h"
#include "sources/entry.h"
#include "support/ring_helpers.h"

namespace {

// FILETIME counts 100 ns ticks from 1601, so a millisecond is 10000 ticks and the constant is the
// Unix epoch: 0 ms gives 116444736000000000.
uint64_t filetime_of_unix_ms(uint64_t ms) { return ms * 10000ull + 116444736000000000ull; }

std::vector<std::string> lines_of(const std::string& path) {
  // Binary mode keeps a carriage return in the line on Windows, so a CRLF ending would fail the
  // comparison.
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// The line without its time, which the clock decides.
std::string without_time(const std::string& line) {
  const std::string head = "{\"time\":\"";
  // A malformed line comes back as a message, so the caller's EXPECT_EQ fails and prints it.
  if (line.compare(0, head.size(), head) != 0) return "no time: " + line;
  const size_t end = line.find('"', head.size());
  const std::string stamp = line.substr(head.size(), end - head.size());
  // A stamp such as 2024-02-29T23:59:59.999Z has 24 characters, with the T at index 10.
  if (stamp.size() != 24 || stamp[10] != 'T' || stamp.back() != 'Z') return "bad time: " + stamp;
  // Skips the closing quote and the comma, then restores the brace.
  return "{" + line.substr(end + 2);
}

}  // namespace

TEST(ShownLog, TheDailyFileIsNamedForTheUtcDate) {
  struct Case {
    uint64_t unix_ms;
    const char* name;
  };
  const Case cases[] = {
      {0, "1970-01-01.jsonl"},
      {1709251199999ull, "2024-02-29.jsonl"},  // the last millisecond of a leap day
      {1709251200000ull, "2024-03-01.jsonl"},
      {1798156800000ull, "2026-12-25.jsonl"},
  };
  for (const Case& c : cases) {
    char name[32];
    shown_log_file_name(filetime_of_unix_ms(c.unix_ms), name, sizeof name);
    EXPECT_STREQ(name, c.name) << c.unix_ms;
  }
}

TEST(ShownLog, OneJsonLineForEachEntryShownAndNothingWhenOff) {
#ifdef _WIN32
  // A writable array, since the X characters are replaced in place.
  char folder[] = "qm-log-XXXXXX";
  ASSERT_NE(_mktemp(folder), nullptr);
  ASSERT_EQ(_mkdir(folder), 0);
  const char sep = '\\';
#else
  char folder[] = "/tmp/qm-log-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const char sep = '/';
#endif
  reset_tweet_ring();
  set_filters(0, 0, 0, 0);
  moderation_install(nullptr);
  char name[32];
  shown_log_file_name(platform_utc_filetime(), name, sizeof name);
  const std::string file = std::string(folder) + sep + name;

  publish_text_entry("before the log is on", "a");
  shown_log_configure(1, folder);
  shown_log_set_source("mastodon");
  publish_text_entry("say \"hi\" \\ 😀 あ", "alice@example.social");
  const std::string rules = "blocked\n";
  moderation_install(moderation_parse(rules.data(), static_cast<int>(rules.size()), nullptr));
  publish_text_entry("a blocked post", "bob");  // hidden: not shown, not logged
  moderation_install(nullptr);
  shown_log_set_source("classic");
  // The token in this input must not reach the log; the exact match on the second line proves it.
  ingest(R"({"text":"classic","user":{"screen_name":"carol"},"oauth_token":"secret-token"})");
  shown_log_configure(0, nullptr);
  publish_text_entry("after the log is off", "a");
  take_entries();

  const std::vector<std::string> lines = lines_of(file);
  // Five entries go in and two are logged; the assertion also guards the indexing below.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(without_time(lines[0]),
            "{\"source\":\"mastodon\",\"author\":\"alice@example.social\",\"text\":\"say \\\"hi\\\" \\\\ 😀 あ\"}");
  EXPECT_EQ(without_time(lines[1]), "{\"source\":\"classic\",\"author\":\"carol\",\"text\":\"classic\"}");
  // The file goes first, because rmdir removes only an empty folder.
  unlink(file.c_str());
  rmdir(folder);
}
