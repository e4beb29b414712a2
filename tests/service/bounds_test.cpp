// One-shot exchanges end by their bounds whatever the peer does: a peer
// that takes the connection and never answers, and peers that answer a
// byte a second (from the status line on, or after a whole head). The
// test sets short bounds; the program keeps HTTP_CONNECT_BOUND_MS and
// HTTP_EXCHANGE_BOUND_MS.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/http.h"
#include "service/http_exchange.h"
#include "support/service_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using test_service::close_socket;
using test_service::kNoSocket;
using test_service::Socket;

// A loopback peer, plain TCP, that is slow on purpose.
class SlowPeer {
 public:
  enum Mode { Silent, DripFromTheStart, DripAfterTheHead };

  explicit SlowPeer(Mode mode) : mode_(mode) {
#ifdef _WIN32
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
#else
    signal(SIGPIPE, SIG_IGN);
#endif
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 8) != 0) return;
    socklen_t len = sizeof a;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~SlowPeer() {
    stopping_.store(true);
    if (thread_.joinable()) thread_.join();
    if (listener_ != kNoSocket) close_socket(listener_);
  }
  SlowPeer(const SlowPeer&) = delete;
  SlowPeer& operator=(const SlowPeer&) = delete;

  int port() const { return port_; }
  int accepted() const { return accepted_.load(); }
  int sent() const { return sent_.load(); }

 private:
  Mode mode_;
  Socket listener_ = kNoSocket;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::atomic<int> sent_{0};

  static bool readable(Socket s, int ms) {
    fd_set r;
    FD_ZERO(&r);
    FD_SET(s, &r);
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    return select(static_cast<int>(s + 1), &r, nullptr, nullptr, &tv) > 0;
  }

  // One connection at a time, held until the client goes or the peer ends.
  void run() {
    while (!stopping_.load()) {
      if (!readable(listener_, 20)) continue;
      Socket c = accept(listener_, nullptr, nullptr);
      if (c == kNoSocket) continue;
      accepted_.fetch_add(1);
      serve(c);
      close_socket(c);
    }
  }

  void serve(Socket c) {
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 200\r\n\r\n";
    size_t at = 0;
    if (mode_ == DripAfterTheHead) {
      at = answer.size();
      if (send(c, answer.data(), static_cast<int>(answer.size()), 0) > 0) sent_.fetch_add(static_cast<int>(at));
    }
    answer += std::string(200, 'x');
    Clock::time_point next = Clock::now();
    while (!stopping_.load()) {
      if (readable(c, 10)) {
        char b[4096];
        if (recv(c, b, sizeof b, 0) <= 0) return;  // the client has gone
      }
      if (mode_ == Silent || at >= answer.size() || Clock::now() < next) continue;
      if (send(c, answer.data() + at, 1, 0) != 1) return;
      at++;
      sent_.fetch_add(1);
      next += std::chrono::seconds(1);
    }
  }
};

// The bounds of the test.
const int kConnectMs = 1000;
const int kTotalMs = 2500;

struct BoundCase {
  const char* what;
  SlowPeer::Mode mode;
  int secure;  // the TLS handshake is never answered
};

class OneShotBounds : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_deployment();
    platform_http_set_bounds(kConnectMs, kTotalMs);
  }
  void TearDown() override { platform_http_set_bounds(HTTP_CONNECT_BOUND_MS, HTTP_EXCHANGE_BOUND_MS); }
};

TEST_F(OneShotBounds, AnExchangeEndsByItsBoundWhateverThePeerDoes) {
  std::vector<BoundCase> cases = {
      {"accepts and never answers (http)", SlowPeer::Silent, 0},
      {"a byte a second from the status line", SlowPeer::DripFromTheStart, 0},
      {"a byte a second after the head", SlowPeer::DripAfterTheHead, 0},
#ifndef _WIN32
      // (Under Wine the TLS side of the in-test services is a front of its
      // own; a peer that never answers the handshake is the plain case's
      // silence as far as the exchange's bound is concerned.)
      {"accepts and never answers the TLS handshake", SlowPeer::Silent, 1},
#endif
  };
  for (const BoundCase& c : cases) {
    auto peer = std::make_unique<SlowPeer>(c.mode);
    ASSERT_NE(peer->port(), 0) << c.what;
    std::string url = std::string(c.secure ? "https" : "http") + "://localhost:" + std::to_string(peer->port()) +
                      "/statuses/update.json";
    std::atomic<int> done{0};
    int result = 0;
    char answer[HTTP_ANSWER_BYTES];
    Clock::time_point start = Clock::now();
    double ms = 0;
    std::thread exchange([&] {
      result = http_exchange(url.c_str(), answer, sizeof answer, nullptr, c.mode == SlowPeer::Silent ? nullptr : "x=1");
      ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      done.store(1);
    });
    // Well past the bound: an exchange still running then has none.
    bool ended = test_service::wait_until([&] { return done.load() == 1; }, kTotalMs + 12000);
    EXPECT_TRUE(ended) << c.what << ": the exchange was still running " << kTotalMs + 12000 << " ms after it began";
    EXPECT_EQ(peer->accepted(), 1) << c.what;
    if (c.mode != SlowPeer::Silent) {
      EXPECT_GT(peer->sent(), 0) << c.what;
    }
    peer.reset();  // the peer goes: an exchange without a bound ends now
    exchange.join();
    EXPECT_EQ(result, -1) << c.what;
    EXPECT_STREQ(answer, "") << c.what;
    // It ended by the bound, not by an early failure.
    EXPECT_GE(ms, (c.secure ? kConnectMs : kTotalMs) - 100) << c.what;
    // The handshake belongs to the connection: its bound ends it.
    if (c.secure) {
      EXPECT_LT(ms, kTotalMs) << c.what;
    }
    std::printf("[ figure ] %-45s ended after %.0f ms (bounds %d / %d ms)\n", c.what, ms, kConnectMs, kTotalMs);
  }
}

}  // namespace
