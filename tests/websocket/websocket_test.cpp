// The platform's WebSocket client against the local WebSocket double over
// real TLS on loopback: messages, headers, sending, pings, binary and
// oversized messages, close codes, a refused or unanswered upgrade, an
// untrusted certificate, the proxy from the environment, and a stop from
// another thread in every state.
#ifndef _WIN32
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/websocket.h"
#include "support/ws_double.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace wd = ws_double;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

HttpTarget target_of(const wd::Server& s, const char* object) {
  return HttpTarget{1, "localhost", s.port(), object, s.ca_file().c_str()};
}

template <class F>
bool wait_until(F pred, int timeout_ms = 8000) {
  auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

// One connection used by the test thread, closed and released at the end.
struct Conn {
  WebSocket* ws = platform_ws_open();
  ~Conn() {
    platform_ws_close(ws);
    platform_ws_release(ws);
  }
};

std::vector<char> buffer(1 << 20);

TEST(WebSocket, TextMessagesHeadersAndSending) {
  wd::Server s;
  ASSERT_TRUE(s.ok());
  s.script = [](const wd::Upgrade&) {
    return std::vector<wd::Step>{wd::text("{\"a\":1}"), wd::text("二つ目 ＃タグ"), wd::receive(),
                                 wd::text("")};
  };
  Conn c;
  HttpTarget t = target_of(s, "/subscribe?wantedCollections=app.bsky.feed.post");
  ASSERT_EQ(platform_ws_connect(c.ws, &t, "User-Agent: Quillmere\r\nX-Extra: yes"), 1);
  EXPECT_EQ(platform_ws_status(c.ws), 101);
  int n = 0;
  ASSERT_EQ(platform_ws_receive(c.ws, buffer.data(), 4096, &n), WS_TEXT);
  EXPECT_EQ(std::string(buffer.data(), n), "{\"a\":1}");
  ASSERT_EQ(platform_ws_receive(c.ws, buffer.data(), 4096, &n), WS_TEXT);
  EXPECT_EQ(std::string(buffer.data()), "二つ目 ＃タグ");
  const char hello[] = "{\"type\":\"connect\"}";
  EXPECT_EQ(platform_ws_send_text(c.ws, hello, sizeof hello - 1), 1);
  ASSERT_EQ(platform_ws_receive(c.ws, buffer.data(), 4096, &n), WS_TEXT);
  EXPECT_EQ(n, 0);  // an empty message is a message
  // The script's end closes normally.
  EXPECT_EQ(platform_ws_receive(c.ws, buffer.data(), 4096, &n), WS_ENDED);
  EXPECT_EQ(platform_ws_close_code(c.ws), 1000);
  auto ups = s.upgrades();
  ASSERT_EQ(ups.size(), 1u);
  EXPECT_EQ(ups[0].target, "/subscribe?wantedCollections=app.bsky.feed.post");
  EXPECT_EQ(ups[0].headers["user-agent"], "Quillmere");
  EXPECT_EQ(ups[0].headers["x-extra"], "yes");
  EXPECT_EQ(ups[0].headers["host"], "localhost:" + std::to_string(s.port()));
  auto got = s.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], hello);
}

// Binary messages and messages longer than the buffer are dropped whole; the
// message after them reads as it was sent.
TEST(WebSocket, BinaryAndOversizedMessagesAreSkippedWhole) {
  wd::Server s;
  ASSERT_TRUE(s.ok());
  std::string big(1024 * 1024 + 1, 'x');
  std::string exact(4095, 'y');
  s.script = [&](const wd::Upgrade&) {
    return std::vector<wd::Step>{wd::binary("\x28\xb5\x2f\xfd"), wd::text(big), wd::text(exact),
                                 wd::text(std::string(4096, 'z')), wd::text("after"), wd::stall()};
  };
  Conn c;
  HttpTarget t = target_of(s, "/");
  ASSERT_EQ(platform_ws_connect(c.ws, &t, nullptr), 1);
  int n = 0;
  EXPECT_EQ(platform_ws_receive(c.ws, buffer.data(), 1024 * 1024 + 1, &n), WS_SKIPPED);  // binary
  EXPECT_EQ(platform_ws_receive(c.ws, buffer.data(), 1024 * 1024 + 1, &n), WS_SKIPPED);  // 1 MiB + 1
  EXPECT_EQ(platform_ws_receive(c.ws, buffer.data(), 4096, &n), WS_TEXT);  // fits exactly
  EXPECT_EQ(n, 4095);
  EXPECT_EQ(platform_ws_receive(c.ws, buffer.data(), 4096, &n), WS_SKIPPED);  // one byte over
  ASSERT_EQ(platform_ws_receive(c.ws, buffer.data(), 4096, &n), WS_TEXT);
  EXPECT_EQ(std::string(buffer.data(), n), "after");
}

// A ping is answered with a pong carrying the ping's data, as RFC 6455 asks
// and as Jetstream checks (it matches its pongs by their data). The Windows
// client cannot be given this test under Wine 8: Wine's WinHTTP answers a
// ping that has data with an empty pong and its next receive fails, so the
// doubles the Windows build meets send pings without data (the empty case
// below).
TEST(WebSocket, PingsAreAnsweredWithTheirData) {
  wd::Server s;
  ASSERT_TRUE(s.ok());
  s.script = [](const wd::Upgrade&) {
    return std::vector<wd::Step>{wd::ping("1785931157"), wd::ping(""), wd::text("after"), wd::stall()};
  };
  {
    Conn c;
    HttpTarget t = target_of(s, "/");
    ASSERT_EQ(platform_ws_connect(c.ws, &t, nullptr), 1);
    int n = 0;
    ASSERT_EQ(platform_ws_receive(c.ws, buffer.data(), 4096, &n), WS_TEXT);
    EXPECT_EQ(std::string(buffer.data(), n), "after");
    ASSERT_TRUE(wait_until([&] { return s.pongs().size() == 2; }));
  }
  auto pongs = s.pongs();
  ASSERT_EQ(pongs.size(), 2u);
  EXPECT_EQ(pongs[0], "1785931157");
  EXPECT_EQ(pongs[1], "");
}

TEST(WebSocket, CloseCodesAreReported) {
  struct Case {
    int code;
  } cases[] = {{1000}, {1001}, {1008}, {1011}, {4000}};
  for (const Case& k : cases) {
    wd::Server s;
    ASSERT_TRUE(s.ok());
    s.script = [&](const wd::Upgrade&) { return std::vector<wd::Step>{wd::text("one"), wd::close(k.code)}; };
    Conn c;
    HttpTarget t = target_of(s, "/");
    ASSERT_EQ(platform_ws_connect(c.ws, &t, nullptr), 1);
    int n = 0;
    EXPECT_EQ(platform_ws_receive(c.ws, buffer.data(), 4096, &n), WS_TEXT);
    EXPECT_EQ(platform_ws_receive(c.ws, buffer.data(), 4096, &n), WS_ENDED);
    EXPECT_EQ(platform_ws_close_code(c.ws), k.code) << k.code;
  }
}

TEST(WebSocket, RefusedUpgradeGivesItsStatus) {
  wd::Server s;
  ASSERT_TRUE(s.ok());
  s.script = [](const wd::Upgrade&) { return std::vector<wd::Step>{wd::refuse(400)}; };
  Conn c;
  HttpTarget t = target_of(s, "/");
  EXPECT_EQ(platform_ws_connect(c.ws, &t, nullptr), 0);
  EXPECT_EQ(platform_ws_status(c.ws), 400);
  int n = 0;
  EXPECT_EQ(platform_ws_receive(c.ws, buffer.data(), 4096, &n), WS_ENDED);
}

TEST(WebSocket, CertificateNotTrustedIsRefused) {
  wd::Server s;
  ASSERT_TRUE(s.ok());
  s.script = [](const wd::Upgrade&) { return std::vector<wd::Step>{wd::text("never")}; };
  Conn c;
  HttpTarget t = target_of(s, "/");
  t.ca_file = nullptr;  // the system store alone does not know the double
  EXPECT_EQ(platform_ws_connect(c.ws, &t, nullptr), 0);
  EXPECT_EQ(platform_ws_status(c.ws), 0);
  EXPECT_TRUE(s.upgrades().empty());
  // The certificate names localhost, not this address.
  Conn d;
  HttpTarget u = target_of(s, "/");
  u.host = "127.0.0.1";
  EXPECT_EQ(platform_ws_connect(d.ws, &u, nullptr), 0);
  EXPECT_TRUE(s.upgrades().empty());
}

// A stop from another thread ends the client within 3000 ms wherever it
// waits: in an upgrade never answered, in a receive on a connection that
// has only pings and nothing else, and before it connects at all.
TEST(WebSocket, StopFromAnotherThreadEndsEveryWait) {
  struct Case {
    const char* name;
    std::vector<wd::Step> steps;
    int connects;
    size_t pongs;  // the client is in its wait once the double has these
  } cases[] = {
      {"upgrade never answered", {wd::no_answer()}, 0, 0},
      {"pings and nothing else", {wd::ping(""), wd::sleep_ms(100), wd::ping(""), wd::stall()}, 1, 2},
  };
  for (const Case& k : cases) {
    wd::Server s;
    ASSERT_TRUE(s.ok());
    s.script = [&](const wd::Upgrade&) { return k.steps; };
    WebSocket* ws = platform_ws_open();
    HttpTarget t = target_of(s, "/");
    std::atomic<int> result{-1};
    std::atomic<int> connected{-1};
    std::thread worker([&] {
      connected = platform_ws_connect(ws, &t, nullptr);
      int n = 0;
      result = platform_ws_receive(ws, buffer.data(), 4096, &n);
      platform_ws_release(ws);
    });
    // The upgrade came (the connect waits for its answer), and every ping
    // was answered (the receive waits for a message).
    ASSERT_TRUE(wait_until([&] { return !s.upgrades().empty() && s.pongs().size() >= k.pongs; })) << k.name;
    auto t0 = Clock::now();
    platform_ws_close(ws);
    worker.join();
    double ms = ms_since(t0);
    std::printf("[ figure ] platform_ws_close, %s: %.2f ms\n", k.name, ms);
    EXPECT_LT(ms, 3000.0) << k.name;
    EXPECT_EQ(connected.load(), k.connects) << k.name;
    EXPECT_EQ(result.load(), WS_ENDED) << k.name;
  }
  // Closed before the worker starts: connect answers 0 without connecting.
  wd::Server s;
  WebSocket* ws = platform_ws_open();
  platform_ws_close(ws);
  HttpTarget t = target_of(s, "/");
  EXPECT_EQ(platform_ws_connect(ws, &t, nullptr), 0);
  platform_ws_release(ws);
  EXPECT_TRUE(s.upgrades().empty());
}

// A CONNECT proxy on loopback that relays one connection, for the proxy
// taken from the environment.
struct Proxy {
  int listener = -1, port = 0;
  std::string request;
  std::thread thread;
  Proxy() {
    listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener, 4);
    socklen_t l = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &l);
    port = ntohs(a.sin_port);
    thread = std::thread([this] { relay(); });
  }
  ~Proxy() {
    thread.join();
    close(listener);
  }
  void relay() {
    int c = accept(listener, nullptr, nullptr);
    if (c < 0) return;
    char b[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = read(c, b, sizeof b);
      if (n <= 0) {
        close(c);
        return;
      }
      request.append(b, n);
    }
    // "CONNECT localhost:PORT HTTP/1.1"
    size_t colon = request.find(':');
    int target_port = atoi(request.c_str() + colon + 1);
    int up = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(target_port));
    connect(up, reinterpret_cast<sockaddr*>(&a), sizeof a);
    const char ok[] = "HTTP/1.1 200 Connection established\r\n\r\n";
    (void)!write(c, ok, sizeof ok - 1);
    std::thread back([c, up] {
      char d[4096];
      ssize_t n;
      while ((n = read(up, d, sizeof d)) > 0) (void)!write(c, d, n);
      shutdown(c, SHUT_WR);
    });
    ssize_t n;
    while ((n = read(c, b, sizeof b)) > 0) (void)!write(up, b, n);
    shutdown(up, SHUT_WR);
    back.join();
    close(up);
    close(c);
  }
};

TEST(WebSocket, ProxyFromTheEnvironment) {
  wd::Server s;
  ASSERT_TRUE(s.ok());
  s.script = [](const wd::Upgrade&) { return std::vector<wd::Step>{wd::text("through")}; };
  Proxy p;
  std::string url = "http://127.0.0.1:" + std::to_string(p.port);
  setenv("https_proxy", url.c_str(), 1);
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  {
    Conn c;
    HttpTarget t = target_of(s, "/");
    EXPECT_EQ(platform_ws_connect(c.ws, &t, nullptr), 1);
    int n = 0;
    EXPECT_EQ(platform_ws_receive(c.ws, buffer.data(), 4096, &n), WS_TEXT);
    EXPECT_EQ(std::string(buffer.data(), n), "through");
    EXPECT_EQ(platform_ws_receive(c.ws, buffer.data(), 4096, &n), WS_ENDED);
  }
  unsetenv("https_proxy");
  EXPECT_EQ(p.request.rfind("CONNECT localhost:" + std::to_string(s.port()) + " HTTP/1.1\r\n", 0), 0u)
      << p.request;
  // no_proxy naming the host goes direct (the proxy would take only one).
  setenv("https_proxy", "http://127.0.0.1:9", 1);
  setenv("no_proxy", "example.org,localhost", 1);
  {
    Conn c;
    HttpTarget t = target_of(s, "/");
    EXPECT_EQ(platform_ws_connect(c.ws, &t, nullptr), 1);
  }
  unsetenv("https_proxy");
  unsetenv("no_proxy");
}

}  // namespace
#endif
