// The client's own exchange and signing code against the real bundled
// service on loopback: PIN flow, posting on both schemes, refusals, and the
// streaming request.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/http.h"
#include "service/deployment.h"
#include "service/http_exchange.h"
#include "service/oauth.h"
#include "support/bundled_service.h"

namespace {

struct TokenPair {
  char token[HTTP_ANSWER_BYTES] = "";
  char secret[HTTP_ANSWER_BYTES] = "";
};

std::string tls_url(const BundledService& s, const char* path) { return "https://" + s.host() + path; }

int get_request_token(const BundledService& s, TokenPair* out) {
  std::string endpoint = tls_url(s, "/oauth/request_token");
  char url[OAUTH_WORK_BYTES];
  if (!sign_request_token_url(url, sizeof url, endpoint.c_str(), utc_seconds(), oauth_nonce())) return 0;
  char answer[HTTP_ANSWER_BYTES];
  int status = http_exchange(url, answer, sizeof answer, nullptr, nullptr);
  FormField f[] = {{"oauth_token=", out->token, sizeof out->token},
                   {"oauth_token_secret=", out->secret, sizeof out->secret}};
  read_form_answer(answer, f, 2);
  return status;
}

std::string page_pin(const BundledService& s, const char* token) {
  std::string url = tls_url(s, "/oauth/authorize?oauth_token=") + token;
  char page[HTTP_ANSWER_BYTES * 4];
  if (http_exchange(url.c_str(), page, sizeof page, nullptr, nullptr) != 200) return "";
  const char* p = std::strstr(page, "id=\"pin\">");
  if (!p) return "";
  p += 9;
  std::string pin;
  while (*p >= '0' && *p <= '9') pin += *p++;
  return pin;
}

int get_access_token(const BundledService& s, const TokenPair& request, const std::string& pin,
                     TokenPair* out, std::string* name) {
  std::string endpoint = tls_url(s, "/oauth/access_token");
  char body[OAUTH_WORK_BYTES];
  if (!sign_access_token_body(body, sizeof body, endpoint.c_str(), request.token, request.secret, pin.c_str(),
                              utc_seconds(), oauth_nonce())) {
    return 0;
  }
  char answer[HTTP_ANSWER_BYTES];
  char screen[HTTP_ANSWER_BYTES] = "";
  int status = http_exchange(endpoint.c_str(), answer, sizeof answer, nullptr, body);
  FormField f[] = {{"oauth_token=", out->token, sizeof out->token},
                   {"oauth_token_secret=", out->secret, sizeof out->secret},
                   {"screen_name=", screen, sizeof screen}};
  read_form_answer(answer, f, 3);
  if (name) *name = screen;
  return status;
}

int post_status(const std::string& url, const TokenPair& access, const char* text, std::string* answer_out) {
  char body[OAUTH_WORK_BYTES] = "status=";
  percent_encode(body + 7, text);
  char headers[OAUTH_WORK_BYTES];
  if (!sign_post_headers(headers, sizeof headers, url.c_str(), body, access.token, access.secret)) return 0;
  char answer[HTTP_ANSWER_BYTES];
  int status = http_exchange(url.c_str(), answer, sizeof answer, headers, body);
  if (answer_out) *answer_out = answer;
  return status;
}

class BundledServiceTest : public ::testing::Test {
 protected:
  void authorise(TokenPair* access) {
    TokenPair request;
    ASSERT_EQ(get_request_token(service, &request), 200);
    std::string pin = page_pin(service, request.token);
    ASSERT_FALSE(pin.empty());
    ASSERT_EQ(get_access_token(service, request, pin, access, nullptr), 200);
  }
  void TearDown() override { EXPECT_EQ(service.stop(), 0) << "the service did not end cleanly"; }
  BundledService service;
};

TEST_F(BundledServiceTest, PinFlowThenPostOnBothSchemes) {
  ASSERT_TRUE(service.start({"--feed-interval-ms", "0", "--screen-name", "mika"}));
  EXPECT_TRUE(deployment_complete());
  EXPECT_EQ(std::strlen(deployment.consumer_key), 22u);
  EXPECT_EQ(std::strlen(deployment.consumer_secret), 42u);

  TokenPair request, access;
  ASSERT_EQ(get_request_token(service, &request), 200);
  EXPECT_STRNE(request.token, "");
  EXPECT_STRNE(request.secret, "");
  std::string pin = page_pin(service, request.token);
  ASSERT_FALSE(pin.empty());
  std::string name;
  ASSERT_EQ(get_access_token(service, request, pin, &access, &name), 200);
  EXPECT_STRNE(access.token, "");
  EXPECT_STRNE(access.secret, "");
  EXPECT_EQ(name, "mika");

  std::string answer;
  EXPECT_EQ(post_status(tls_url(service, "/statuses/update.json"), access, "hello \xe3\x81\x82 #quillmere", &answer),
            200);
  EXPECT_NE(answer.find("\"text\":\"hello \\u3042 #quillmere\""), std::string::npos) << answer;
  std::string plain = "http://localhost:" + std::to_string(service.http_port) + "/statuses/update.json";
  EXPECT_EQ(post_status(plain, access, "over plain http", nullptr), 200);
  // Two posts within one second carry different nonces and both go through.
  EXPECT_EQ(post_status(plain, access, "again", nullptr), 200);
  EXPECT_EQ(post_status(plain, access, "and again", nullptr), 200);
}

TEST_F(BundledServiceTest, WrongSignaturesAreRefused) {
  ASSERT_TRUE(service.start({"--feed-interval-ms", "0"}));
  TokenPair access;
  authorise(&access);

  TokenPair wrong = access;
  std::strcat(wrong.secret, "x");
  std::string answer;
  EXPECT_EQ(post_status(tls_url(service, "/statuses/update.json"), wrong, "text", &answer), 401);
  EXPECT_NE(answer.find("Could not authenticate you"), std::string::npos) << answer;

  // A wrong PIN is refused, and so is a wrong consumer secret.
  TokenPair request, out;
  ASSERT_EQ(get_request_token(service, &request), 200);
  EXPECT_EQ(get_access_token(service, request, "", &out, nullptr), 401);
  EXPECT_STREQ(out.token, "");
  deployment.consumer_secret[0] ^= 1;
  EXPECT_EQ(get_request_token(service, &request), 401);
  EXPECT_EQ(post_status(tls_url(service, "/statuses/update.json"), access, "text", nullptr), 401);
}

TEST_F(BundledServiceTest, RefusalStatusesReachTheClient) {
  struct Case {
    const char* status;
    int expected;  // what http_exchange answers
  } cases[] = {{"401", 401}, {"407", -1}, {"500", 500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    ASSERT_TRUE(service.start({"--feed-interval-ms", "0", "--fail-status", c.status}));
    TokenPair request;
    EXPECT_EQ(get_request_token(service, &request), c.expected);
    EXPECT_EQ(post_status(tls_url(service, "/statuses/update.json"), request, "x", nullptr), c.expected);
    EXPECT_EQ(service.stop(), 0);
  }
}

// The streaming request of the platform layer: status, reason, then lines.
struct OpenStream {
  StreamRequest* request = nullptr;
  ~OpenStream() {
    if (request) {
      platform_stream_close(request);
      platform_stream_release(request);
    }
  }
};

int open_filter(const BundledService& s, const TokenPair& access, const char* track, OpenStream* out,
                int32_t* code, std::string* reason) {
  std::string url = tls_url(s, "/1/statuses/filter.json");
  char body[OAUTH_WORK_BYTES] = "track=";
  percent_encode(body + 6, track);
  char headers[OAUTH_WORK_BYTES];
  if (!sign_post_headers(headers, sizeof headers, url.c_str(), body, access.token, access.secret)) return 0;
  std::string host = "localhost";
  HttpTarget target{1, host.c_str(), s.tls_port, "/1/statuses/filter.json", deployment.ca_file};
  out->request = platform_stream_open(&target);
  if (!out->request || !platform_stream_send(out->request, headers, body)) return 0;
  if (!platform_stream_status(out->request, code)) return 0;
  char phrase[256] = "";
  platform_stream_reason(out->request, phrase, sizeof phrase);
  *reason = phrase;
  return 1;
}

// Reads until `want` has arrived (bounded by the bytes read, not by time).
int read_until(OpenStream& s, const std::string& want, std::string* got) {
  char buf[16384];
  while (got->size() < (1u << 22)) {
    int n = platform_stream_read(s.request, buf, sizeof buf);
    if (n <= 0) return 0;
    got->append(buf, static_cast<size_t>(n));
    if (got->find(want) != std::string::npos) return 1;
  }
  return 0;
}

TEST_F(BundledServiceTest, StreamCarriesFeedAndPosts) {
  ASSERT_TRUE(service.start({"--feed-interval-ms", "20"}));
  TokenPair access;
  authorise(&access);
  OpenStream stream;
  int32_t code = 0;
  std::string reason, got;
  ASSERT_TRUE(open_filter(service, access, "#quillmere", &stream, &code, &reason));
  ASSERT_EQ(code, 200);
  ASSERT_TRUE(read_until(stream, "#quillmere\"", &got));
  EXPECT_NE(got.find("}\r\n"), std::string::npos);
  ASSERT_EQ(post_status(tls_url(service, "/statuses/update.json"), access, "live from the client #quillmere", nullptr),
            200);
  EXPECT_TRUE(read_until(stream, "live from the client #quillmere", &got));
}

TEST_F(BundledServiceTest, StreamRefusalCarriesItsReason) {
  ASSERT_TRUE(service.start({"--feed-interval-ms", "0"}));
  TokenPair access;
  authorise(&access);
  std::strcat(access.secret, "x");
  OpenStream stream;
  int32_t code = 0;
  std::string reason;
  ASSERT_TRUE(open_filter(service, access, "#quillmere", &stream, &code, &reason));
  EXPECT_EQ(code, 401);
  EXPECT_EQ(reason, "Unauthorized");
}

TEST_F(BundledServiceTest, StreamEndsWhenTheServiceDropsIt) {
  ASSERT_TRUE(service.start({"--feed-interval-ms", "10", "--close-after", "2"}));
  TokenPair access;
  authorise(&access);
  OpenStream stream;
  int32_t code = 0;
  std::string reason, got;
  ASSERT_TRUE(open_filter(service, access, "quillmere", &stream, &code, &reason));
  ASSERT_EQ(code, 200);
  EXPECT_FALSE(read_until(stream, "no such text", &got));  // ends: read gives 0
  size_t lines = 0;
  for (size_t i = got.find("\r\n"); i != std::string::npos; i = got.find("\r\n", i + 2)) lines++;
  EXPECT_EQ(lines, 2u);
}

// IPv6 literals as hosts: the exchanges and the stream over [::1].
TEST_F(BundledServiceTest, IPv6LiteralHostsWork) {
  service.ipv6 = true;
  ASSERT_TRUE(service.start({"--feed-interval-ms", "20"}));
  int probe = socket(AF_INET6, SOCK_STREAM, 0);
  ASSERT_GE(probe, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(static_cast<uint16_t>(service.tls_port));
  a.sin6_addr = in6addr_loopback;
  const int v6 = connect(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(probe);
  if (!v6) GTEST_SKIP() << "no IPv6 loopback here";
  const std::string host = "[::1]:" + std::to_string(service.tls_port);
  for (char* h : {deployment.stream_host, deployment.api_host, deployment.web_host})
    std::snprintf(h, DEPLOYMENT_TEXT_BYTES, "%s", host.c_str());
  char problem[256];
  EXPECT_EQ(deployment_problem(problem, sizeof problem), 0) << problem;
  TokenPair request, access;
  std::string endpoint = "https://" + host + "/oauth/request_token";
  char url[OAUTH_WORK_BYTES];
  ASSERT_TRUE(sign_request_token_url(url, sizeof url, endpoint.c_str(), utc_seconds(), oauth_nonce()));
  char answer[HTTP_ANSWER_BYTES];
  ASSERT_EQ(http_exchange(url, answer, sizeof answer, nullptr, nullptr), 200);
  FormField f[] = {{"oauth_token=", request.token, sizeof request.token},
                   {"oauth_token_secret=", request.secret, sizeof request.secret}};
  read_form_answer(answer, f, 2);
  std::string page_url = "https://" + host + "/oauth/authorize?oauth_token=" + request.token;
  char page[HTTP_ANSWER_BYTES * 4];
  ASSERT_EQ(http_exchange(page_url.c_str(), page, sizeof page, nullptr, nullptr), 200);
  const char* p = std::strstr(page, "id=\"pin\">");
  ASSERT_NE(p, nullptr);
  std::string pin;
  for (p += 9; *p >= '0' && *p <= '9'; p++) pin += *p;
  std::string access_url = "https://" + host + "/oauth/access_token";
  char body[OAUTH_WORK_BYTES];
  ASSERT_TRUE(sign_access_token_body(body, sizeof body, access_url.c_str(), request.token, request.secret,
                                     pin.c_str(), utc_seconds(), oauth_nonce()));
  ASSERT_EQ(http_exchange(access_url.c_str(), answer, sizeof answer, nullptr, body), 200);
  FormField g[] = {{"oauth_token=", access.token, sizeof access.token},
                   {"oauth_token_secret=", access.secret, sizeof access.secret}};
  read_form_answer(answer, g, 2);
  // The stream through the worker the overlay uses, to [::1].
  std::string stream_url = "https://" + host + "/1/statuses/filter.json";
  char track[OAUTH_WORK_BYTES] = "track=quillmere";
  char headers[OAUTH_WORK_BYTES];
  ASSERT_TRUE(sign_post_headers(headers, sizeof headers, stream_url.c_str(), track, access.token, access.secret));
  HttpTarget target{1, "[::1]", service.tls_port, "/1/statuses/filter.json", deployment.ca_file};
  OpenStream stream;
  stream.request = platform_stream_open(&target);
  ASSERT_NE(stream.request, nullptr);
  ASSERT_TRUE(platform_stream_send(stream.request, headers, track));
  int32_t code = 0;
  ASSERT_TRUE(platform_stream_status(stream.request, &code));
  ASSERT_EQ(code, 200);
  std::string got;
  EXPECT_TRUE(read_until(stream, "quillmere", &got));
  EXPECT_EQ(post_status("https://" + host + "/statuses/update.json", access, "over [::1] #quillmere", nullptr), 200);
  EXPECT_TRUE(read_until(stream, "over [::1] #quillmere", &got));
}

// ---- One local user trying to starve the service. Each attack is held
// while a legitimate client opens a stream, reads a line, posts and sees its
// post arrive; the attackers use plain loopback sockets in bounded loops.

// A TCP connection to the loopback address of the family given (the
// service listens on both; "localhost" may reach either).
int raw_connect(int port, bool v6 = false) {
  int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  int r;
  if (v6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    a.sin6_addr = in6addr_loopback;
    r = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    r = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (r != 0) {
    close(fd);
    return v6 ? raw_connect(port, false) : -1;  // no IPv6 here: the one listener
  }
  return fd;
}

// 1 when the service has closed the connection (bounded wait).
int closed_by_peer(int fd, int wait_ms) {
  pollfd p = {fd, POLLIN, 0};
  if (poll(&p, 1, wait_ms) <= 0) return 0;
  char c;
  return recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

// closed_by_peer for a connection the service has answered: what it sent
// before the close is read and dropped.
int closed_after_answer(int fd, int wait_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, left > 0 ? left : 0) <= 0) return 0;
    char c[4096];
    ssize_t n = recv(fd, c, sizeof c, MSG_DONTWAIT);
    if (n == 0) return 1;
    if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
  }
}

// Sends a TLS client hello on fd and waits (bounded) for the service's
// first answer: then the service has taken the connection in. The
// handshake is left where it stands (the connection stays idle).
int hello_answered(int fd, int wait_ms) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) return 0;
  SSL* ssl = SSL_new(ctx);
  int answered = 0;
  int flags = fcntl(fd, F_GETFL);
  if (ssl && flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 && SSL_set_fd(ssl, fd) == 1) {
    int r = SSL_connect(ssl);  // the hello goes out; the answer is not there yet
    if (r != 1 && SSL_get_error(ssl, r) == SSL_ERROR_WANT_READ) {
      pollfd p = {fd, POLLIN, 0};
      answered = poll(&p, 1, wait_ms) == 1;
    }
    fcntl(fd, F_SETFL, flags);
  }
  if (ssl) SSL_free(ssl);  // sends nothing: no close_notify without SSL_shutdown
  SSL_CTX_free(ctx);
  return answered;
}

long rss_kib(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// The legitimate client's round: a stream that delivers, a post over TLS
// that reaches it. Fails the test (with `when`) otherwise.
void legitimate_round(const BundledService& s, const TokenPair& access, const std::string& when) {
  SCOPED_TRACE(when);
  OpenStream stream;
  int32_t code = 0;
  std::string reason, got;
  ASSERT_TRUE(open_filter(s, access, "#quillmere", &stream, &code, &reason));
  ASSERT_EQ(code, 200);
  ASSERT_TRUE(read_until(stream, "#quillmere\"", &got));
  std::string text = "still here " + when + " #quillmere";
  ASSERT_EQ(post_status(tls_url(s, "/statuses/update.json"), access, text.c_str(), nullptr), 200);
  ASSERT_TRUE(read_until(stream, text, &got));
  std::string plain = "http://localhost:" + std::to_string(s.http_port) + "/statuses/update.json";
  ASSERT_EQ(post_status(plain, access, ("plain " + text).c_str(), nullptr), 200);
  ASSERT_TRUE(read_until(stream, "plain " + text, &got));
}

struct Sockets {
  std::vector<int> fds;
  ~Sockets() {
    for (int fd : fds) close(fd);
  }
};

// 60 connections to the TLS port that never start TLS.
TEST_F(BundledServiceTest, SixtyConnectionsWithoutTlsDoNotStarveAStream) {
  ASSERT_TRUE(service.start({"--feed-interval-ms", "20"}));
  TokenPair access;
  authorise(&access);
  Sockets idle;
  for (int i = 0; i < 60; i++) {
    int fd = raw_connect(service.tls_port, i % 2);
    ASSERT_GE(fd, 0);
    idle.fds.push_back(fd);
  }
  for (int round = 0; round < 3; round++) legitimate_round(service, access, "under 60 idle connections " + std::to_string(round));
  // The newest ones the cap left open end at the handshake time-out (10 s).
  int open_at_end = 0;
  for (int fd : idle.fds) open_at_end += !closed_by_peer(fd, 15000);
  EXPECT_EQ(open_at_end, 0);
  legitimate_round(service, access, "after the time-out");
}

// 30 connections that send their header (or their TLS handshake) one byte
// at a time.
TEST_F(BundledServiceTest, ThirtySlowDripConnectionsDoNotStarveAPost) {
  ASSERT_TRUE(service.start({"--feed-interval-ms", "20"}));
  TokenPair access;
  authorise(&access);
  std::atomic<int> stop{0}, dropped{0}, dripping{0};
  std::vector<std::thread> drips;
  for (int i = 0; i < 30; i++) {
    drips.emplace_back([&, i] {
      // A header on the plain port (two in three), a TLS record (a handshake
      // record 16 KiB long) on the TLS port.
      const bool plain = i % 3 != 0;
      int fd = raw_connect(plain ? service.http_port : service.tls_port, (i / 3) % 2);
      if (fd < 0) {
        dripping.fetch_add(1);
        return;
      }
      const std::string header =
          plain ? "POST /1/statuses/update.json HTTP/1.1\r\nHost: localhost\r\nX-Slow: " + std::string(4000, 'a')
                : std::string("\x16\x03\x01\x40\x00", 5) + std::string(4000, 'a');
      // At most 60 s of dripping, a byte every 250 ms.
      for (size_t k = 0; k < 240 && !stop.load(); k++) {
        const bool sent = send(fd, &header[k % header.size()], 1, MSG_NOSIGNAL) == 1;
        if (k == 0) dripping.fetch_add(1);
        if (!sent || closed_by_peer(fd, 250)) {
          dropped.fetch_add(1);
          break;
        }
      }
      close(fd);
    });
  }
  // All of them connected and dripping.
  for (int k = 0; k < 2000 && dripping.load() < 30; k++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(dripping.load(), 30);
  for (int round = 0; round < 3; round++) legitimate_round(service, access, "under 30 drips " + std::to_string(round));
  // The header time-out (10 s) ends every drip the cap left.
  for (int k = 0; k < 4000 && dropped.load() < 30; k++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(dropped.load(), 30);
  stop = 1;
  for (auto& t : drips) t.join();
  legitimate_round(service, access, "after the drips");
}

// Three connections sending 400 MiB of header lines each.
TEST_F(BundledServiceTest, FourHundredMebibytesOfHeadersAreCutAndTheMemoryReturns) {
  ASSERT_TRUE(service.start({"--feed-interval-ms", "20"}));
  TokenPair access;
  authorise(&access);
  legitimate_round(service, access, "before");
  const long before = rss_kib(service.pid);
  ASSERT_GT(before, 0);
  std::atomic<long> peak{before};
  std::atomic<int> done{0};
  std::atomic<long long> sent_total{0};
  std::vector<std::thread> floods;
  for (int i = 0; i < 3; i++) {
    floods.emplace_back([&, i] {
      int fd = raw_connect(service.http_port, i % 2);
      if (fd < 0) return;
      std::string chunk = "POST /1/statuses/update.json HTTP/1.1\r\nHost: localhost\r\n";
      std::string line = "X-Pad-" + std::to_string(i) + ": " + std::string(1000, 'p') + "\r\n";
      while (chunk.size() < (1u << 20)) chunk += line;
      long long sent = 0;
      while (sent < (400ll << 20)) {  // 400 MiB, unless the service closes first
        ssize_t n = send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += n;
        if (sent == n) chunk.erase(0, chunk.find("X-Pad"));  // the request line once
      }
      sent_total.fetch_add(sent);
      close(fd);
      done.fetch_add(1);
    });
  }
  std::thread watch([&] {
    for (int k = 0; k < 1200 && done.load() < 3; k++) {
      long r = rss_kib(service.pid);
      if (r > peak.load()) peak = r;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  });
  legitimate_round(service, access, "during the header flood");
  for (auto& t : floods) t.join();
  watch.join();
  legitimate_round(service, access, "after the header flood");
  // The last connection's end gives the memory back: wait (bounded) for it.
  long after = rss_kib(service.pid);
  for (int k = 0; k < 2000 && after - before >= 16 * 1024; k++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    after = rss_kib(service.pid);
  }
  std::printf("header flood: %lld bytes taken before the service closed; RSS %ld kB before, %ld kB at most, "
              "%ld kB after\n",
              sent_total.load(), before, peak.load(), after);
  EXPECT_LT(sent_total.load(), 3ll * (16 << 20));  // cut near 64 KiB each (and what the socket buffers held)
  EXPECT_LT(peak.load() - before, 64 * 1024);
  EXPECT_LT(after - before, 16 * 1024);
}

// At most 16 connections per client address: a new one closes the oldest
// idle one of its address; a connection answering a request (an open
// stream) is not idle and stays.
TEST_F(BundledServiceTest, TheOldestIdleConnectionOfAnAddressMakesRoom) {
  ASSERT_TRUE(service.start({"--feed-interval-ms", "20", "--max-per-address", "16"}));
  TokenPair access;
  authorise(&access);
  OpenStream stream;
  int32_t code = 0;
  std::string reason, got;
  ASSERT_TRUE(open_filter(service, access, "#quillmere", &stream, &code, &reason));
  ASSERT_EQ(code, 200);
  ASSERT_TRUE(read_until(stream, "#quillmere\"", &got));
  Sockets idle;
  for (int i = 0; i < 20; i++) {
    int fd = raw_connect(service.tls_port, false);
    ASSERT_GE(fd, 0);
    idle.fds.push_back(fd);
    // In order: the service has taken this one in (and made room for it)
    // before the next comes.
    ASSERT_TRUE(hello_answered(fd, 10000)) << "connection " << i << " of 20";
  }
  // 20 idle ones and perhaps the stream on 127.0.0.1: the oldest idle ones
  // went (closed as the newer ones were taken in, all of them before the
  // last one's answer), the newest 15 or 16 stay.
  std::vector<int> closed;
  for (int i = 0; i < 20; i++) closed.push_back(closed_after_answer(idle.fds[i], i < 4 ? 10000 : 0));
  int closed_count = 0;
  for (int c : closed) closed_count += c;
  EXPECT_GE(closed_count, 4);
  EXPECT_LE(closed_count, 5);
  for (int i = 0; i < closed_count; i++) EXPECT_TRUE(closed[i]) << "connection " << i << " of 20";
  for (int i = closed_count; i < 20; i++) EXPECT_FALSE(closed[i]) << "connection " << i << " of 20";
  // The stream is busy, never the one closed.
  ASSERT_EQ(post_status(tls_url(service, "/statuses/update.json"), access, "through the cap #quillmere", nullptr),
            200);
  EXPECT_TRUE(read_until(stream, "through the cap #quillmere", &got));
}

// The bounds themselves, at small values: a handshake, a header and a whole
// request that do not come in time are closed; a header over 64 KiB gets 431.
TEST_F(BundledServiceTest, EachBoundClosesItsConnection) {
  ASSERT_TRUE(service.start({"--feed-interval-ms", "0", "--handshake-timeout-ms", "1000", "--header-timeout-ms",
                             "1000", "--request-timeout-ms", "2000"}));
  int no_tls = raw_connect(service.tls_port);
  ASSERT_GE(no_tls, 0);
  EXPECT_TRUE(closed_by_peer(no_tls, 8000)) << "handshake time-out";
  close(no_tls);

  int slow = raw_connect(service.http_port);
  ASSERT_GE(slow, 0);
  ASSERT_EQ(send(slow, "POST /1/statuses/update.json HTTP/1.1\r\n", 39, MSG_NOSIGNAL), 39);
  EXPECT_TRUE(closed_by_peer(slow, 8000)) << "header time-out";
  close(slow);

  int body = raw_connect(service.http_port);
  ASSERT_GE(body, 0);
  const char head[] = "POST /1/statuses/update.json HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nstatus=";
  ASSERT_EQ(send(body, head, sizeof head - 1, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof head - 1));
  EXPECT_TRUE(closed_by_peer(body, 8000)) << "request time-out";
  close(body);

  int big = raw_connect(service.http_port);
  ASSERT_GE(big, 0);
  std::string header = "GET / HTTP/1.1\r\nHost: x\r\n";
  while (header.size() < 70 * 1024) header += "X-Pad: " + std::string(100, 'q') + "\r\n";
  send(big, header.data(), header.size(), MSG_NOSIGNAL);
  std::string answer;
  char buf[512];
  for (int k = 0; k < 100; k++) {
    pollfd p = {big, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t n = recv(big, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, static_cast<size_t>(n));
  }
  close(big);
  EXPECT_EQ(answer.rfind("HTTP/1.1 431 ", 0), 0u) << answer;
  // A header just under the bound is answered as usual.
  int fits = raw_connect(service.http_port);
  ASSERT_GE(fits, 0);
  std::string ok_header = "GET /nothing HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
  while (ok_header.size() < 60 * 1024) ok_header += "X-Pad: " + std::string(100, 'q') + "\r\n";
  ok_header += "\r\n";
  send(fits, ok_header.data(), ok_header.size(), MSG_NOSIGNAL);
  answer.clear();
  for (int k = 0; k < 100; k++) {
    pollfd p = {fits, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t n = recv(fits, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, static_cast<size_t>(n));
  }
  close(fits);
  EXPECT_EQ(answer.rfind("HTTP/1.1 404 ", 0), 0u) << answer;
}

}  // namespace
