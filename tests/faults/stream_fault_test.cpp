// The stream worker against real faults: the bundled service's fault modes
// and a loopback server of the test's own. For each: the status line the
// user sees, no hang, and a stop after which the worker's thread is gone
// within the 3000 ms that stop may wait. Leaks are ASan's to find at exit.
// The Windows build runs the table under Wine against the Linux build's
// service; the cases that need a peer of the test's own or a signal say in
// their skip why they do not run there.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "faults/fault_support.h"
#include "platform/http.h"
#include "platform/http_internal.h"
#include "service/deployment.h"
#include "service/stream_internal.h"
#include "support/ring_helpers.h"
#include "support/service_fixture.h"
#ifndef _WIN32
#include "faults/raw_server.h"
#endif

using namespace faults;

namespace {

struct FaultRun {
  int threads_before;
  bool saw_overflow = false;
  int entries = 0;
};

class StreamFaults : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    if (!BundledService::available())
      GTEST_SKIP() << "needs the Linux build's quillmere-service (" QM_SERVICE_BIN "): build the linux preset first";
#endif
    reset_display_state();
    reset_tweet_ring();
    display_lock_create();
    set_filters(0, 0, 0, 0);
    run_.threads_before = platform_thread_count();
  }
  void TearDown() override {
    stop_stream_worker();
    clear_ring();
    display_lock_close();
    reset_deployment();
  }

  void connect() { stream_connect(token(), token_secret(), hashtag()); }

  // Polls until `done`, draining the ring and noting "read buffer over".
  bool wait(const std::function<bool()>& done, int ms) {
    return wait_for(done, ms, [this] {
      run_.entries += drain_ring();
      if (status() == STATUS_READ_BUFFER_OVER) run_.saw_overflow = true;
    });
  }

  void expect_prompt_stop(const char* what) {
    int ms = timed_stop(run_.threads_before);
    EXPECT_NE(ms, -1) << what << ": the worker did not end within 3000 ms of the stop";
    std::printf("%-28s stop %d ms, status \"%s\", entries %d\n", what, ms, status_line().c_str(),
                run_.entries);
  }

  FaultRun run_;
};

struct ServiceFault {
  const char* what;
  std::vector<std::string> flags;
  const char* status_text;  // what the status line shows once the worker ended
};

#ifndef _WIN32
// Holding one thread where it stands: a signal whose handler waits until
// the test lets it go (the rest of the process runs on).
std::atomic<int> hold_thread_held{0};
std::atomic<int> hold_thread_release{0};

void hold_thread_handler(int) {
  hold_thread_held.store(1);
  timespec pause{0, 1000000};
  while (!hold_thread_release.load()) nanosleep(&pause, nullptr);
  hold_thread_held.store(0);
}

std::vector<int> thread_ids() {
  std::vector<int> ids;
  DIR* d = opendir("/proc/self/task");
  if (!d) return ids;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') ids.push_back(atoi(e->d_name));
  }
  closedir(d);
  std::sort(ids.begin(), ids.end());
  return ids;
}

bool thread_alive(int id) {
  std::vector<int> ids = thread_ids();
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}
#endif

}  // namespace

// A worker that is still running after stop_stream_worker has returned
// (held here, in the middle of its read of a stalled stream, past the 3000
// ms that the stop waits) tries to write when it goes on: on its way out
// it would show "disconnected". It must not: the stop has shut its gate.
TEST_F(StreamFaults, StoppedWorkerThatStillRunsWritesNothing) {
#ifdef _WIN32
  GTEST_SKIP() << "holding the worker's thread where it stands takes a signal to that one thread (Linux)";
#else
  struct sigaction hold {};
  hold.sa_handler = hold_thread_handler;
  sigemptyset(&hold.sa_mask);
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGUSR2, &hold, &old), 0);
  BundledService s;
  seed_token(s);
  ASSERT_TRUE(s.start({"--stall-after", "1", "--stall-seconds", "60", "--feed-interval-ms", "20"}));
  std::vector<int> before = thread_ids();
  connect();
  ASSERT_TRUE(wait([this] { return run_.entries >= 1; }, 20000)) << status_line();
  ASSERT_TRUE(wait([] { return platform_stream_waiting() == 1; }, 20000)) << "the worker never waited in its read";
  ASSERT_EQ(status_line(), "connected");
  std::vector<int> after = thread_ids();
  std::vector<int> added;
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
  ASSERT_EQ(added.size(), 1u) << "the worker's thread is not the only new one";
  int worker = added[0];
  hold_thread_release.store(0);
  ASSERT_EQ(syscall(SYS_tgkill, getpid(), worker, SIGUSR2), 0);
  ASSERT_TRUE(wait([] { return hold_thread_held.load() == 1; }, 5000));

  stop_stream_worker();  // gives up waiting after 3000 ms
  EXPECT_TRUE(thread_alive(worker)) << "the worker ended during the stop: this run shows nothing";
  EXPECT_EQ(display_state.stream_thread, nullptr);
  set_status(STATUS_NONE, 0);
  run_.entries += drain_ring();
  int32_t write_index = tweet_ring.write_index;
  // The worker goes on: its read ends (the request is closed), and it
  // tries to show "disconnected".
  hold_thread_release.store(1);
  // Once its thread is gone it can write nothing more: what it wrote on its
  // way out is there to see.
  EXPECT_TRUE(wait_for([&] { return !thread_alive(worker); }, 10000)) << "the worker did not end by itself";
  EXPECT_EQ(status(), STATUS_NONE) << "the stopped worker wrote the status line: " << status_line();
  EXPECT_EQ(drain_ring(), 0);
  EXPECT_EQ(tweet_ring.write_index, write_index);
  EXPECT_EQ(display_state.stream_request.load(), nullptr);
  sigaction(SIGUSR2, &old, nullptr);
#endif
}

// Refusals: the reason phrase is shown and the worker ends by itself.
TEST_F(StreamFaults, RefusedStatusesShowTheirReasonAndEndTheWorker) {
  const ServiceFault cases[] = {
      {"401", {"--fail-status", "401", "--fail-endpoint", "stream"}, "connect failed : Unauthorized"},
      {"407",
       {"--fail-status", "407", "--fail-endpoint", "stream"},
       "connect failed : Proxy Authentication Required"},
      {"500",
       {"--fail-status", "500", "--fail-endpoint", "stream"},
       "connect failed : Internal Server Error"},
  };
  for (const ServiceFault& c : cases) {
    BundledService s;
    seed_token(s);
    ASSERT_TRUE(s.start(c.flags)) << c.what;
    connect();
    EXPECT_TRUE(wait([] { return !stream_worker_running(); }, 20000)) << c.what;
    EXPECT_EQ(status(), STATUS_FAILURE_TEXT) << c.what;
    EXPECT_EQ(status_line(), c.status_text) << c.what;
    EXPECT_EQ(run_.entries, 0) << c.what;
    expect_prompt_stop(c.what);
  }
}

// The service drops the connection halfway through a line: the lines before
// it arrive, the half line does not, and the worker shows "disconnected".
TEST_F(StreamFaults, StreamClosedMidLineEndsWithDisconnected) {
  BundledService s;
  seed_token(s);
  ASSERT_TRUE(s.start({"--close-after", "3", "--feed-interval-ms", "20"}));
  connect();
  if (test_service::under_wine()) {
    // The lines before the cut arrive and the half line does not; the end
    // itself is not reported there. The stop joins the worker: every line
    // it read is in the ring, and a half line it holds goes with its buffer.
    EXPECT_TRUE(wait([this] { return run_.entries >= 3; }, 20000)) << status_line();
    expect_prompt_stop("closed mid-line");
    run_.entries += drain_ring();
    EXPECT_EQ(run_.entries, 3);
    GTEST_SKIP() << "\"disconnected\" not checked: under Wine the end of a TLS stream closed by the peer "
                    "is not reported to an asynchronous WinInet read (the 3 whole posts arrived)";
  }
  EXPECT_TRUE(wait([] { return !stream_worker_running(); }, 20000));
  run_.entries += drain_ring();
  EXPECT_EQ(status_line(), "disconnected");
  EXPECT_EQ(run_.entries, 3);
  expect_prompt_stop("closed mid-line");
}

// A service that goes quiet for 60 s: the stop ends the blocked read at once.
TEST_F(StreamFaults, StopDuringASixtySecondStallEndsPromptly) {
  BundledService s;
  seed_token(s);
  ASSERT_TRUE(s.start({"--stall-after", "2", "--stall-seconds", "60", "--feed-interval-ms", "20"}));
  connect();
  ASSERT_TRUE(wait([this] { return run_.entries >= 2; }, 20000)) << status_line();
  // The two posts are in: the worker's next read finds nothing and waits.
  ASSERT_TRUE(wait([] { return platform_stream_waiting() == 1; }, 20000)) << "the worker never waited in its read";
  EXPECT_EQ(status_line(), "connected");
  EXPECT_TRUE(stream_worker_running());
  expect_prompt_stop("stall of 60 s");
  EXPECT_EQ(status_line(), "disconnected");
}

// Lines that are no posts, raw bytes and overlong lines between the posts:
// the posts still arrive, an overlong line shows "read buffer over".
TEST_F(StreamFaults, BadLinesBetweenPostsLeaveThePostsComing) {
  struct Case {
    const char* what;
    std::vector<std::string> flags;
    bool overflow;
  } const cases[] = {
      {"garbage lines", {"--garbage-every", "2", "--feed-interval-ms", "10"}, false},
      {"binary lines", {"--binary-every", "2", "--feed-interval-ms", "10"}, false},
      {"lines over 16384 bytes", {"--long-line-every", "2", "--feed-interval-ms", "10"}, true},
  };
  for (const Case& c : cases) {
    run_ = FaultRun{platform_thread_count()};
    BundledService s;
    seed_token(s);
    ASSERT_TRUE(s.start(c.flags)) << c.what;
    connect();
    EXPECT_TRUE(wait([this] { return run_.entries >= 6; }, 30000))
        << c.what << ": " << run_.entries << " entries, status " << status_line();
    EXPECT_TRUE(stream_worker_running()) << c.what;
    if (c.overflow) {
      EXPECT_TRUE(run_.saw_overflow) << c.what;
    }
    expect_prompt_stop(c.what);
  }
}

// One byte every 10 ms: lines still arrive whole, and a stop in the middle
// of a line is prompt.
TEST_F(StreamFaults, DripOfOneByteEveryTenMilliseconds) {
  BundledService s;
  seed_token(s);
  ASSERT_TRUE(s.start({"--drip-ms", "10", "--feed-interval-ms", "20"}));
  connect();
  EXPECT_TRUE(wait([this] { return run_.entries >= 1; }, 30000)) << status_line();
  EXPECT_EQ(status(), STATUS_CONNECTED);
  // Mid-line: every byte is a read that waits for it; once five more reads
  // have begun waiting, the worker holds the start of the next line and
  // waits for the rest.
  const int32_t begun = platform_stream_waits_begun();
  EXPECT_TRUE(wait([&] { return platform_stream_waits_begun() >= begun + 5 && platform_stream_waiting() == 1; },
                   30000));
  EXPECT_EQ(run_.entries + drain_ring(), 1) << "the next line came whole meanwhile";
  expect_prompt_stop("drip, 1 byte / 10 ms");
}

#ifdef _WIN32
// Nothing listens: "connect failed". (Port 1 on loopback: nobody takes it.)
TEST_F(StreamFaults, NoConnectionShowsConnectFailed) {
  reset_deployment();
  std::snprintf(deployment.consumer_key, sizeof deployment.consumer_key, "%s", "qmFaultConsumerKey0001");
  std::snprintf(deployment.consumer_secret, sizeof deployment.consumer_secret, "%s",
                "qmFaultConsumerSecret000000000000000000042");
  std::snprintf(deployment.stream_host, sizeof deployment.stream_host, "localhost:%d", 1);
  int threads = platform_thread_count();
  connect();
  EXPECT_TRUE(wait([] { return !stream_worker_running(); }, 20000));
  EXPECT_EQ(status_line(), "connect failed");
  int ms = timed_stop(threads);
  EXPECT_NE(ms, -1);
  std::printf("%-28s stop %d ms, status \"%s\"\n", "connection refused", ms, status_line().c_str());
}

TEST_F(StreamFaults, NoTlsShowsConnectFailed) {
  GTEST_SKIP() << "closed before TLS, plain HTTP to TLS and a certificate for another name need the "
                  "test's own loopback peer (POSIX sockets and OpenSSL): Linux only";
}

TEST_F(StreamFaults, StopDuringAHandshakeThatNeverEnds) {
  GTEST_SKIP() << "a TLS peer that never answers the handshake is the test's own loopback peer "
                  "(POSIX sockets): Linux only";
}
#else
// Peers that never get as far as an HTTP answer: "connect failed".
TEST_F(StreamFaults, NoConnectionOrNoTlsShowsConnectFailed) {
  using reliability::RawServer;
  std::string certs = std::string(QM_BINARY_DIR) + "/fault-certs";
  std::filesystem::create_directories(certs);
  struct Case {
    const char* what;
    int mode;  // -1: nothing listens
  } const cases[] = {
      {"connection refused", -1},
      {"closed before TLS", RawServer::CloseAtOnce},
      {"plain HTTP to TLS", RawServer::PlainHttp},
      {"certificate for another name", RawServer::TlsWrongName},
  };
  for (const Case& c : cases) {
    std::unique_ptr<RawServer> server;
    int port = reliability::refused_port();
    std::string ca;
    if (c.mode >= 0) {
      server.reset(new RawServer(static_cast<RawServer::Mode>(c.mode), certs));
      ASSERT_NE(server->port(), 0) << c.what;
      port = server->port();
      ca = server->cert_file();
    }
    reset_deployment();
    std::snprintf(deployment.consumer_key, sizeof deployment.consumer_key, "%s", "qmFaultConsumerKey0001");
    std::snprintf(deployment.consumer_secret, sizeof deployment.consumer_secret, "%s",
                  "qmFaultConsumerSecret000000000000000000042");
    std::snprintf(deployment.stream_host, sizeof deployment.stream_host, "localhost:%d", port);
    std::snprintf(deployment.ca_file, sizeof deployment.ca_file, "%s", ca.c_str());
    run_ = FaultRun{platform_thread_count() - (server ? 1 : 0)};
    // The server's own thread stays until the case ends.
    int threads = platform_thread_count();
    connect();
    EXPECT_TRUE(wait([] { return !stream_worker_running(); }, 20000)) << c.what;
    EXPECT_EQ(status_line(), "connect failed") << c.what;
    int ms = timed_stop(threads);
    EXPECT_NE(ms, -1) << c.what;
    std::printf("%-28s stop %d ms, status \"%s\"\n", c.what, ms, status_line().c_str());
  }
}

// A peer that takes the connection and never answers the TLS handshake:
// "now connecting ..." is held, and a stop ends the wait at once.
TEST_F(StreamFaults, StopDuringAHandshakeThatNeverEnds) {
  reliability::RawServer server(reliability::RawServer::Silent);
  ASSERT_NE(server.port(), 0);
  std::snprintf(deployment.stream_host, sizeof deployment.stream_host, "localhost:%d", server.port());
  int threads = platform_thread_count();
  connect();
  // Once its hello has arrived the client can only be waiting for ours.
  ASSERT_TRUE(wait([&] { return server.received() > 0; }, 20000));
  EXPECT_EQ(platform_stream_waiting(), 1) << "the send does not wait for the answer";
  EXPECT_EQ(status_line(), "now connecting ...");
  int ms = timed_stop(threads);
  EXPECT_NE(ms, -1);
  std::printf("%-28s stop %d ms, status \"%s\"\n", "silent peer", ms, status_line().c_str());
}

// A start that never completes, its TLS handshake or its first answer
// missing, ends at the start bound (shortened here from its 15 s) with
// "connect failed" and what never came; the worker ends by itself.
TEST_F(StreamFaults, StartThatNeverCompletesFailsAtTheBound) {
  using reliability::RawServer;
  std::string certs = std::string(QM_BINARY_DIR) + "/fault-certs";
  std::filesystem::create_directories(certs);
  struct Case {
    const char* what;
    RawServer::Mode mode;
    const char* status_text;
  } const cases[] = {
      {"no TLS handshake", RawServer::Silent, "connect failed : no TLS handshake within 2 s"},
      {"no answer after TLS", RawServer::TlsSilent, "connect failed : no answer within 2 s"},
  };
  platform_stream_set_start_bound(2000);
  for (const Case& c : cases) {
    RawServer server(c.mode, certs);
    ASSERT_NE(server.port(), 0) << c.what;
    std::snprintf(deployment.stream_host, sizeof deployment.stream_host, "localhost:%d", server.port());
    std::snprintf(deployment.ca_file, sizeof deployment.ca_file, "%s", server.cert_file().c_str());
    int threads = platform_thread_count();
    TimeMs start = now_ms();
    connect();
    std::string seen;
    EXPECT_TRUE(wait([&] {
      if (status() == STATUS_FAILURE_TEXT) seen = status_line();
      return !stream_worker_running();
    }, 20000)) << c.what;
    int32_t took = elapsed_ms(now_ms(), start);
    EXPECT_EQ(seen, c.status_text) << c.what;
    EXPECT_GE(took, 2000) << c.what << ": failed before the bound";
    if (c.mode == RawServer::TlsSilent) {
      EXPECT_EQ(server.handshakes(), 1) << c.what;
    }
    int ms = timed_stop(threads);
    EXPECT_NE(ms, -1) << c.what;
    std::printf("%-28s ended after %d ms, status \"%s\"\n", c.what, static_cast<int>(took), seen.c_str());
  }
  platform_stream_set_start_bound(STREAM_START_BOUND_MS);
}

#endif
