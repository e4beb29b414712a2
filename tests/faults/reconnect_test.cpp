// Reconnection against the bundled service: with `reconnect` on, a stream
// that the service closes (at once, or after a stall) or that cannot reach
// a restarted service comes back by itself after the backoff pause, with
// the usual status texts; a refusal (401, 403) ends the worker and says so;
// with it off, the worker ends as before.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "faults/fault_support.h"
#include "service/deployment.h"
#include "support/ring_helpers.h"

using namespace faults;

namespace {

// What the status line and the connection state went through, in order,
// each change noted once.
struct Trace {
  std::vector<std::string> texts;
  std::vector<int32_t> states;
  int entries = 0;
  TimeMs disconnected_at = 0;
  int32_t longest_pause_ms = -1;  // "disconnected" to the next "now connecting ..."

  void poll() {
    entries += drain_ring();
    std::string t = status_line();
    if (texts.empty() || texts.back() != t) {
      if (t == "disconnected" || t.rfind("connect failed", 0) == 0) disconnected_at = now_ms();
      if (t == "now connecting ..." && disconnected_at) {
        int32_t pause = static_cast<int32_t>(elapsed_ms(now_ms(), disconnected_at));
        if (pause > longest_pause_ms) longest_pause_ms = pause;
        disconnected_at = 0;
      }
      texts.push_back(t);
    }
    int32_t s = stream_state();
    if (states.empty() || states.back() != s) states.push_back(s);
  }
  int count(const std::string& t) const {
    int n = 0;
    for (const std::string& x : texts) n += x == t;
    return n;
  }
  bool saw_state(int32_t s) const {
    for (int32_t x : states)
      if (x == s) return true;
    return false;
  }
  std::string all() const {
    std::string out;
    for (const std::string& x : texts) out += "[" + x + "] ";
    return out;
  }
};

class Reconnect : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_display_state();
    reset_tweet_ring();
    display_lock_create();
    set_filters(0, 0, 0, 0);
    threads_ = platform_thread_count();
    stream_set_reconnect(1);
  }
  void TearDown() override {
    stop_stream_worker();
    stream_set_reconnect(0);
    clear_ring();
    display_lock_close();
    reset_deployment();
  }
  void connect() { stream_connect(token(), token_secret(), hashtag()); }
  bool watch(const std::function<bool()>& done, int ms) {
    return wait_for(done, ms, [this] { trace_.poll(); });
  }
  Trace trace_;
  int threads_ = 0;
};

}  // namespace

// The service closes every stream after three posts, at once or after a
// stall of a second: each time the worker shows "disconnected", pauses about
// a second, shows "now connecting ..." and "connected" and the posts come
// again.
TEST_F(Reconnect, ClosedStreamsConnectAgainAfterThePause) {
  struct Case {
    const char* what;
    std::vector<std::string> flags;
  } const cases[] = {
      {"close", {"--close-after", "3", "--feed-interval-ms", "20"}},
      {"stall then close",
       {"--stall-after", "2", "--stall-seconds", "1", "--close-after", "3", "--feed-interval-ms", "20"}},
  };
  for (const Case& c : cases) {
    trace_ = Trace{};
    reset_display_state();
    BundledService s;
    seed_token(s);
    ASSERT_TRUE(s.start(c.flags)) << c.what;
    const int32_t accepted_before = stream_accepted_count();
    connect();
    EXPECT_TRUE(watch([&] { return stream_accepted_count() - accepted_before >= 3; }, 30000))
        << c.what << ": " << trace_.all();
    EXPECT_TRUE(watch([&] { return trace_.entries >= 7; }, 20000)) << c.what << ": " << trace_.all();
    EXPECT_TRUE(stream_worker_running()) << c.what;
    EXPECT_GE(trace_.count("disconnected"), 2) << c.what << ": " << trace_.all();
    EXPECT_GE(trace_.count("connected"), 3) << c.what << ": " << trace_.all();
    EXPECT_TRUE(trace_.saw_state(STREAM_STATE_WAITING)) << c.what;
    // A stream that was accepted restarts the pauses from the first: about
    // a second (less a fifth of jitter), never the doubled ones.
    EXPECT_GE(trace_.longest_pause_ms, 800) << c.what;
    EXPECT_LT(trace_.longest_pause_ms, 1900) << c.what;
    EXPECT_NE(timed_stop(threads_), -1) << c.what << ": no prompt stop";
    EXPECT_EQ(stream_state(), STREAM_STATE_NONE) << c.what;
  }
}

// The service goes away and comes back on the same port: the attempts in
// between fail ("connect failed"), and the stream returns on its own.
TEST_F(Reconnect, RestartedServiceIsFoundAgain) {
  BundledService s;
  seed_token(s);
  ASSERT_TRUE(s.start({"--feed-interval-ms", "20"}));
  const int port = s.tls_port;
  connect();
  ASSERT_TRUE(watch([&] { return trace_.entries >= 2; }, 20000)) << trace_.all();
  const int32_t accepted = stream_accepted_count();
  s.stop();
  ASSERT_TRUE(watch([&] { return trace_.count("connect failed") >= 1; }, 20000)) << trace_.all();
  // The same state (credentials, authority) and port: the client's
  // deployment settings stand as they are.
  ASSERT_TRUE(s.start({"--feed-interval-ms", "20", "--tls-port", std::to_string(port)}, "state", false));
  EXPECT_TRUE(watch([&] { return stream_accepted_count() > accepted && trace_.entries >= 4; }, 30000))
      << trace_.all();
  EXPECT_EQ(status_line(), "connected") << trace_.all();
  EXPECT_NE(timed_stop(threads_), -1);
}

// 401 and 403 end the worker with the reason phrase and no new attempt;
// 500 is no refusal: the worker tries again.
TEST_F(Reconnect, RefusalsStopAndOtherFailuresTryAgain) {
  struct Case {
    const char* status;
    const char* text;
    bool retries;
  } const cases[] = {
      {"401", "connect failed : Unauthorized", false},
      {"403", "connect failed : Forbidden", false},
      {"500", "connect failed : Internal Server Error", true},
  };
  for (const Case& c : cases) {
    trace_ = Trace{};
    reset_display_state();
    BundledService s;
    seed_token(s);
    ASSERT_TRUE(s.start({"--fail-status", c.status, "--fail-endpoint", "stream"})) << c.status;
    const int32_t attempts = stream_attempt_count();
    connect();
    if (c.retries) {
      EXPECT_TRUE(watch([&] { return stream_attempt_count() - attempts >= 2; }, 20000))
          << c.status << ": " << trace_.all();
      EXPECT_TRUE(stream_worker_running()) << c.status;
      EXPECT_TRUE(trace_.saw_state(STREAM_STATE_WAITING)) << c.status;
    } else {
      EXPECT_TRUE(watch([] { return !stream_worker_running(); }, 20000)) << c.status;
      // Long enough for a second attempt, were one made.
      watch([] { return false; }, 1500);
      EXPECT_EQ(stream_attempt_count() - attempts, 1) << c.status << ": " << trace_.all();
      EXPECT_EQ(status_line(), c.text) << c.status;
      EXPECT_EQ(stream_state(), STREAM_STATE_REFUSED) << c.status;
    }
    EXPECT_EQ(trace_.entries, 0) << c.status;
    EXPECT_NE(timed_stop(threads_), -1) << c.status;
  }
}

// `reconnect` = 0: a closed stream stays closed, as it always did.
TEST_F(Reconnect, OffLeavesAClosedStreamClosed) {
  stream_set_reconnect(0);
  BundledService s;
  seed_token(s);
  ASSERT_TRUE(s.start({"--close-after", "3", "--feed-interval-ms", "20"}));
  const int32_t accepted = stream_accepted_count();
  const int32_t attempts = stream_attempt_count();
  connect();
  EXPECT_TRUE(watch([] { return !stream_worker_running(); }, 20000));
  watch([] { return false; }, 2000);
  EXPECT_EQ(stream_accepted_count() - accepted, 1) << trace_.all();
  EXPECT_EQ(stream_attempt_count() - attempts, 1) << trace_.all();
  EXPECT_EQ(status_line(), "disconnected");
  EXPECT_EQ(stream_state(), STREAM_STATE_ENDED);
  EXPECT_EQ(trace_.entries, 3);
}

// A stop during the pause ends the worker at once.
TEST_F(Reconnect, StopDuringThePauseIsPrompt) {
  BundledService s;
  seed_token(s);
  ASSERT_TRUE(s.start({"--close-after", "1", "--feed-interval-ms", "20"}));
  connect();
  ASSERT_TRUE(watch([] { return stream_state() == STREAM_STATE_WAITING; }, 20000)) << trace_.all();
  TimeMs start = now_ms();
  EXPECT_NE(timed_stop(threads_), -1);
  std::printf("[ figure ] stop during the reconnection pause: %d ms\n",
              static_cast<int>(elapsed_ms(now_ms(), start)));
  EXPECT_EQ(stream_state(), STREAM_STATE_NONE);
}

#endif
