// The Windows build's Mastodon stream (WinInet) against the Linux build's
// Mastodon double, started as a host program under Wine: entries arrive,
// and the stop's time on a quiet stream.
#ifdef _WIN32
#include <gtest/gtest.h>
#include <windows.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/display_state.h"
#include "core/tweet_ring.h"
#include "service/deployment.h"
#include "service/http_exchange.h"
#include "settings/source_settings.h"
#include "sources/mastodon_api.h"
#include "sources/mastodon_stream.h"
#include "support/wait.h"
#include "support/loopback.h"
#include "support/ring_helpers.h"

namespace {

// Under Wine a worker takes longer to start and to answer.
const int kWineWaitMs = 20000;

using Clock = std::chrono::steady_clock;

bool run_host(const std::string& command) { return loopback::run_host_program(command, false); }

// A file that cannot be opened gives an empty string, the same as an empty file. The wait for the
// ready file depends on this, because it polls before the double has written anything.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(MastodonWindows, StreamsThroughWinInetAndStopsPromptly) {
  std::string dbl = QM_HOST_DOUBLE;
  if (GetFileAttributesA(dbl.c_str()) == INVALID_FILE_ATTRIBUTES)
    GTEST_SKIP() << dbl << " is not built (build the linux preset first)";
  // The process id in the name keeps the ready, pid and log files of two runs apart.
  std::string dir = std::string(QM_BINARY_DIR) + "/test-mastodon-win-" + std::to_string(GetCurrentProcessId());
  CreateDirectoryA(dir.c_str(), nullptr);
  std::string ready = dir + "/ready", pid = dir + "/pid";
  // The shell writes its own pid and then uses exec, so that pid stays valid for the timeout
  // command that replaces it. Killing it later ends timeout, which passes the signal on to the
  // double. The limit of 300 seconds ends the double even if this process dies before its cleanup.
  ASSERT_TRUE(run_host("/bin/sh -c \"echo $$ > '" + pid + "'; exec timeout 300 '" + dbl + "' '" + ready + "' '" +
                       dir + "/log'\""));
  // The double and the trust go however the test ends.
  std::string trusted;
  // A failed ASSERT returns from the test, so the undoing sits in a destructor. The registry key
  // name is held by pointer because it is filled in only later; an empty name means that nothing
  // was trusted. The worker is stopped before the display lock is closed.
  struct Cleanup {
    std::string* trusted;
    std::string pid, dir;
    ~Cleanup() {
      stop_mastodon_worker();
      display_lock_close();
      if (!trusted->empty()) RegDeleteKeyA(HKEY_LOCAL_MACHINE, trusted->c_str());
      run_host("/bin/sh -c \"kill $(cat '" + pid + "'); rm -rf '" + dir + "'\"");
    }
  } cleanup{&trusted, pid, dir};
  ASSERT_TRUE(wait_until([&] { return !read_all(ready).empty(); }, kWineWaitMs));
  std::string line = read_all(ready);
  // Only the first space splits the line, so any later space stays part of the second value.
  std::string host = line.substr(0, line.find(' '));
  std::string ca = line.substr(line.find(' ') + 1);
  while (!ca.empty() && (ca.back() == '\n' || ca.back() == '\r')) ca.pop_back();
  ASSERT_TRUE(loopback::trust_as_root(ca, &trusted));

  reset_deployment();
  reset_display_state();
  reset_tweet_ring();
  display_lock_create();
  set_filters(1, 1, 1, 1);
  // The code flow, as 認証 runs it, with the page read here.
  char id[SOURCE_TEXT_BYTES], secret[SOURCE_TEXT_BYTES], token[SOURCE_TEXT_BYTES];
  ASSERT_EQ(mastodon_register_app(host.c_str(), id, secret), 1);
  char verifier[PKCE_VERIFIER_BYTES], challenge[PKCE_CHALLENGE_BYTES], url[4096];
  // The challenge goes out in the authorize URL while the verifier stays here until the code is
  // exchanged, so both calls must use the same pair.
  ASSERT_EQ(make_pkce(verifier, challenge), 1);
  ASSERT_EQ(mastodon_authorize_url(url, sizeof url, host.c_str(), id, challenge), 1);
  static char page[8192];
  ASSERT_EQ(http_exchange(url, page, sizeof page, nullptr, nullptr), 200);
  const char* key = "class=\"oauth-code\" readonly type=\"text\" value=\"";
  const char* v = strstr(page, key);
  ASSERT_NE(v, nullptr);
  v += strlen(key);
  std::string code(v, strchr(v, '"') - v);
  ASSERT_EQ(mastodon_exchange_code(host.c_str(), id, secret, code.c_str(), verifier, token), 200);

  std::vector<double> stops;
  for (int i = 0; i < 5; i++) {
    mastodon_connect(host.c_str(), token, "quillmere");
    std::vector<std::u16string> got;
    // The lock is held for each take because the worker publishes from another thread. It is
    // released between polls, so the worker can get in.
    ASSERT_TRUE(wait_until([&] {
      DisplayLockHold hold;
      for (auto& e : take_entries()) got.push_back(e);
      return !got.empty();
    }, kWineWaitMs)) << "no entry, status " << display_state.status_code.load();
    EXPECT_EQ(got[0], u"WWWWWWWWWWWWWWWWWWWWWWWWWWWWWW");
    // Between the double's events (one every 300 ms) the stream is quiet.
    auto t0 = Clock::now();
    stop_mastodon_worker();
    stops.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    EXPECT_EQ(mastodon_last_stop_joined(), 1);
  }
  // With five sorted samples, index 5 / 2 = 2 is the median. The times are printed and not checked
  // against a limit.
  std::sort(stops.begin(), stops.end());
  std::printf("[ figure ] stop_mastodon_worker under Wine (WinInet): min %.2f ms, median %.2f ms, max %.2f ms\n",
              stops.front(), stops[stops.size() / 2], stops.back());
}
#endif
