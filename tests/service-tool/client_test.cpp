// The client's own exchange and signing code against the real bundled
// service on loopback: PIN flow, posting on both schemes, refusals, and the
// streaming request.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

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

}  // namespace
