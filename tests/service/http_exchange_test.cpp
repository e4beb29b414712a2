/*
 * Exercises the HTTP layer against a local test service, and the text helpers around it without
 * one. The exchange tests build a URL from the service, call http_exchange, and compare its result
 * and answer buffer with what the service recorded; -1 with an empty answer means that no usable
 * answer came back. The later tests feed split_url, the control-character cleaning and the
 * form-answer parser with fixed strings. Several of those helpers work in place or move a cursor,
 * so the tests check the buffer or cursor as well as the result.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "service/deployment.h"
#include "service/http_exchange.h"
#include "service/oauth.h"
#include "support/service_fixture.h"

namespace {

class HttpExchange : public test_service::ServiceTest {};

TEST_F(HttpExchange, StatusesAndBodies) {
  // An error status such as 401 or 500 is still an answer, with its body delivered. 407 is the
  // exception: it gives -1 and an empty buffer, just like a failed connection.
  struct Case {
    const char* path;
    int result;
    const char* answer;
  } cases[] = {
      {"/status/200", 200, "status 200 body"},
      {"/status/401", 401, "status 401 body"},
      {"/status/500", 500, "status 500 body"},
      {"/status/407", -1, ""},
  };
  for (const Case& c : cases) {
    char answer[HTTP_ANSWER_BYTES];
    // Filled beforehand so that the 407 case proves the buffer is emptied and not merely left
    // alone.
    strcpy(answer, "junk");
    EXPECT_EQ(http_exchange(service->url(c.path).c_str(), answer, sizeof answer, nullptr, nullptr), c.result) << c.path;
    EXPECT_STREQ(answer, c.answer) << c.path;
  }
}

TEST_F(HttpExchange, GetOrPostAndTheObjectWithItsQuery) {
  char answer[HTTP_ANSWER_BYTES];
  // With neither headers nor body the request goes out as GET. The service records path and query
  // apart, which shows that the query was sent along with the object.
  EXPECT_EQ(http_exchange(service->url("/echo/a/b?x=1").c_str(), answer, sizeof answer, nullptr, nullptr), 200);
  test_service::Recorded r = service->last();
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.path, "/echo/a/b");
  EXPECT_EQ(r.query, "x=1");
  // Passing a body is what makes this a POST. The header block separates its lines with \r\n and
  // has none after the last one.
  EXPECT_EQ(http_exchange(service->url("/status/200").c_str(), answer, sizeof answer,
                          "X-One: 1\r\nX-Two: 2", "status=hello"),
            200);
  r = service->last();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.body, "status=hello");
}

TEST_F(HttpExchange, LongAnswerIsCutAtCapacityMinusOne) {
  char answer[HTTP_ANSWER_BYTES];
  // No zero byte is left in the buffer, so strlen below is right only if http_exchange writes the
  // terminator itself.
  memset(answer, 'x', sizeof answer);
  EXPECT_EQ(http_exchange(service->url("/big").c_str(), answer, sizeof answer, nullptr, nullptr), 200);
  EXPECT_EQ(strlen(answer), 1023u);
  EXPECT_EQ(answer[0], 'a');
  // The big body repeats the alphabet: 1022 % 26 is 8, so the last byte kept is 'i'. This shows
  // that the start of the body was kept without gaps.
  EXPECT_EQ(answer[1022], char('a' + 1022 % 26));
}

TEST_F(HttpExchange, UrlWithoutPathContactsNothing) {
  // Comparing the count at the end proves that the URL was refused before a request was made,
  // which the -1 alone would not tell.
  int before = service->requests();
  char answer[16] = "junk";
  EXPECT_EQ(http_exchange(("https://" + service->host()).c_str(), answer, sizeof answer, nullptr, nullptr), -1);
  EXPECT_STREQ(answer, "");
  EXPECT_EQ(http_exchange(("http://" + service->host()).c_str(), answer, sizeof answer, nullptr, nullptr), -1);
  EXPECT_EQ(service->requests(), before);
}

TEST_F(HttpExchange, NothingListeningGivesMinusOne) {
  // A port that was just free.
  int port;
  {
    // The service lives only for this block. Its destructor has run by the time the URL is used,
    // so the port number is known but nobody answers on it.
    test_service::Service gone(false);
    port = gone.port();
  }
  char answer[64] = "junk";
  std::string url = "http://localhost:" + std::to_string(port) + "/status/200";
  EXPECT_EQ(http_exchange(url.c_str(), answer, sizeof answer, nullptr, nullptr), -1);
  EXPECT_STREQ(answer, "");
}

#ifndef _WIN32
TEST_F(HttpExchange, UntrustedCertificateIsRefused) {
  // The service's certificate is accepted in the other tests through this file. Without it the
  // handshake has to fail, and the result is -1 and not an HTTP status.
  deployment.ca_file[0] = 0;  // the system's store alone does not know it
  char answer[64];
  EXPECT_EQ(http_exchange(service->url("/status/200").c_str(), answer, sizeof answer, nullptr, nullptr), -1);
}
#endif

// A service that closes the connection part-way through its answer, at
// every byte offset of it, with a Content-Length and in the chunked
// encoding: only the whole answer counts.
void expect_cut_answers_fail(test_service::Service& server, const char* what) {
  // Counts the cut chunked answers that were nevertheless reported as complete under Wine; they
  // are printed at the end instead of failing the test.
  int unseen = 0;
  for (bool chunked : {false, true}) {
    // Used only for its length and to find the chunked header; the 9 added below is the length of
    // "chunked\r\n", so framing_known is the offset just past that header line.
    std::string whole = test_service::Service::whole_answer(200, "status 200 body", chunked);
    // Wine takes the head to end where the connection closes.
    const size_t framing_known = chunked ? whole.find("chunked\r\n") + 9 : whole.size();
    // The bound is inclusive: at == whole.size() cuts nothing and is the control case that must
    // give 200 with the full body.
    for (size_t at = 0; at <= whole.size(); at++) {
      server.set_cut("/status/200", static_cast<int>(at), chunked);
      char answer[HTTP_ANSWER_BYTES];
      strcpy(answer, "junk");
      int result = http_exchange(server.url("/status/200").c_str(), answer, sizeof answer, nullptr, nullptr);
      // Wine's WinInet ends a chunked body that the peer cuts off as if it
      // were whole, and tells nothing of the chunk framing: not seen there.
      if (test_service::under_wine() && chunked && at >= framing_known && at < whole.size()) {
        unseen += result != -1;
        continue;
      }
      if (at < whole.size()) {
        EXPECT_EQ(result, -1) << what << (chunked ? ", chunked" : ", with length") << ", cut after " << at
                              << " of " << whole.size() << " bytes";
        EXPECT_STREQ(answer, "") << at;
      } else {
        EXPECT_EQ(result, 200) << what << (chunked ? ", chunked" : ", with length");
        EXPECT_STREQ(answer, "status 200 body");
      }
    }
  }
  // The loop ends with a cut at the full length still set for /status/200. This takes it away,
  // since the server belongs to the caller and may be used again.
  server.set_cut("", -1, false);
  if (unseen) std::printf("[ note ] %s: %d chunked bodies cut inside their chunks passed for whole under Wine\n", what, unseen);
}

TEST_F(HttpExchange, AnswerCutOffAtAnyByteIsNoAnswer) {
  test_service::Service plain(false);
  expect_cut_answers_fail(plain, "http");
  // Comes after the plain run on purpose, so a skip gives up the https half only.
  SKIP_IF_WINE_MISSES_TLS_END(service->tls());
  expect_cut_answers_fail(*service, "https");
}

TEST_F(HttpExchange, SignedPostIsAcceptedBySignatureCheck) {
  char body[64] = "status=hi%20there";
  char headers[1024];
  std::string url = service->url("/statuses/update.json");
  // The headers are signed over this URL and this body, so the very same strings must go to
  // http_exchange; a change to either would break the signature.
  ASSERT_EQ(sign_post_headers(headers, sizeof headers, url.c_str(), body, test_service::access_token(),
                              test_service::access_secret()),
            1);
  char answer[HTTP_ANSWER_BYTES];
  EXPECT_EQ(http_exchange(url.c_str(), answer, sizeof answer, headers, body), 200);
  EXPECT_TRUE(service->last().signature_ok);
  // Signing succeeds with a wrong secret, because nothing local can tell. The service finds out,
  // and its 401 arrives as a normal result.
  ASSERT_EQ(sign_post_headers(headers, sizeof headers, url.c_str(), body, test_service::access_token(), "wrong"), 1);
  EXPECT_EQ(http_exchange(url.c_str(), answer, sizeof answer, headers, body), 401);
  EXPECT_FALSE(service->last().signature_ok);
}

TEST(SplitUrl, SchemePortHostAndObject) {
  int secure, port;
  char host[HTTP_HOST_BYTES];
  const char* object;
  // Without a port in the URL the scheme decides: 443 for https and 80 for http. The object keeps
  // its leading slash and its query, and points at text that needs no buffer of its own.
  ASSERT_EQ(split_url("https://example.com/a/b?x=1", &secure, host, sizeof host, &port, &object), 1);
  EXPECT_EQ(secure, 1);
  EXPECT_EQ(port, 443);
  EXPECT_STREQ(host, "example.com");
  EXPECT_STREQ(object, "/a/b?x=1");
  ASSERT_EQ(split_url("http://example.com/x", &secure, host, sizeof host, &port, &object), 1);
  EXPECT_EQ(secure, 0);
  EXPECT_EQ(port, 80);
  ASSERT_EQ(split_url("https://localhost:8443/p", &secure, host, sizeof host, &port, &object), 1);
  EXPECT_EQ(port, 8443);
  EXPECT_STREQ(host, "localhost");
  // A URL must have a path, if only "/"; this is the rule that makes http_exchange refuse a bare
  // host. A port that is not a number and a host longer than the buffer are refused too.
  EXPECT_EQ(split_url("https://example.com", &secure, host, sizeof host, &port, &object), 0);
  EXPECT_EQ(split_url("https://h:x/p", &secure, host, sizeof host, &port, &object), 0);
  std::string long_host = "http://" + std::string(300, 'h') + "/p";
  EXPECT_EQ(split_url(long_host.c_str(), &secure, host, sizeof host, &port, &object), 0);
}

TEST(SplitUrl, IPv6LiteralsKeepTheirBrackets) {
  // The colons inside the brackets belong to the address, and only one right after the closing
  // bracket starts a port. So [fe80::1:2]:80 has port 80, while a missing bracket, other text
  // after it, an empty port or one above 65535 is refused.
  struct Case {
    const char* url;
    int ok;
    const char* host;
    int port;
  } cases[] = {
      {"https://[::1]:8443/p", 1, "[::1]", 8443}, {"https://[::1]/p", 1, "[::1]", 443},
      {"http://[fe80::1:2]:80/x", 1, "[fe80::1:2]", 80}, {"https://[::1/p", 0, "", 0},
      {"https://[::1]x/p", 0, "", 0},               {"https://[::1]:/p", 0, "", 0},
      {"https://[::1]:99999/p", 0, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    int secure, port;
    char host[HTTP_HOST_BYTES];
    const char* object;
    ASSERT_EQ(split_url(c.url, &secure, host, sizeof host, &port, &object), c.ok);
    // After a refusal the output variables are not looked at; callers should not count on them
    // either.
    if (!c.ok) continue;
    EXPECT_STREQ(host, c.host);
    EXPECT_EQ(port, c.port);
  }
}

TEST(NetworkText, ControlsBecomeSpaces) {
  // Each control byte becomes one space, so the length stays the same. U+009B takes two bytes in
  // UTF-8 and leaves two spaces, which with the one before it makes three. The byte 8D inside a
  // three-byte character lies in the same range as the C1 controls but is part of the text and
  // must survive.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Unauthorized", "Unauthorized"},
      {"Bad\x1b[2J\x1b]0;owned\x07 Request", "Bad [2J ]0;owned  Request"},
      {"tab\there\r\nline", "tab here  line"},
      {"del\x7f", "del "},
      {"c1 \xc2\x9b" "31m csi", "c1   31m csi"},  // U+009B, the one-byte CSI
      {"\xe8\xaa\x8d\xe8\xa8\xbc \xc2\xa0nbsp", "\xe8\xaa\x8d\xe8\xa8\xbc \xc2\xa0nbsp"},  // text stays
  };
  for (const Case& c : cases) {
    char text[128];
    // The cleaning is done in place, so the literal is first copied into a writable buffer.
    std::snprintf(text, sizeof text, "%s", c.in);
    clean_network_text(text);
    EXPECT_STREQ(text, c.out) << c.in;
  }
}

TEST(FormAnswer, ValuesArePercentDecoded) {
  // A plus sign becomes a space, and a broken escape such as %zz or a lone %4 stays as it is. An
  // escape that decodes to a control character, %00 included, makes the whole value invalid.
  struct Case {
    const char* in;
    int ok;
    const char* out;
  } cases[] = {
      {"plain-Token_1.2~", 1, "plain-Token_1.2~"}, {"a%2Bb%3D%26c%2F", 1, "a+b=&c/"},
      {"two+words", 1, "two words"},             {"%e8%aa%8d", 1, "\xe8\xaa\x8d"},
      {"bad%zz%4", 1, "bad%zz%4"},               {"line%0Aend", 0, ""},
      {"nul%00x", 0, ""},                        {"esc%1b[2J", 0, ""},
  };
  for (const Case& c : cases) {
    char v[64];
    std::snprintf(v, sizeof v, "%s", c.in);
    EXPECT_EQ(form_decode(v), c.ok) << c.in;
    // On a refusal only the result counts; what is left in the buffer is not part of the promise.
    if (c.ok) {
      EXPECT_STREQ(v, c.out) << c.in;
    }
  }
}

TEST(FormAnswer, KeysInOrderOtherPairsSkipped) {
  char token[256] = "old", secret[256] = "old", name[256] = "old";
  // Each key includes its equals sign. Without it, "oauth_token" would also match the start of
  // "oauth_token_secret".
  FormField fields[] = {{"oauth_token=", token, sizeof token},
                        {"oauth_token_secret=", secret, sizeof secret},
                        {"screen_name=", name, sizeof name}};
  token[0] = secret[0] = name[0] = 0;
  read_form_answer("oauth_token=T%2B1&other=zz&oauth_token_secret=S1&screen_name=bob", fields, 3);
  EXPECT_STREQ(token, "T%2B1");  // taken as it stands
  EXPECT_STREQ(secret, "S1");
  EXPECT_STREQ(name, "bob");
  token[0] = secret[0] = name[0] = 0;
  // When a key is repeated the later value wins, so the token is B. The key oauth_token_secretx
  // matches no field and is skipped, which leaves the secret empty.
  read_form_answer("oauth_token=A&oauth_token=B&oauth_token_secretx=no", fields, 3);
  EXPECT_STREQ(token, "B");
  EXPECT_STREQ(secret, "");
}

TEST(FormAnswer, SkipPrefixAndCopyValue) {
  const char* text = "key=value&rest";
  const char* cursor = text;
  EXPECT_EQ(skip_prefix("nope=", &cursor), 0);
  // A prefix that does not match must leave the cursor where it was, so that the next key can be
  // tried at the same place.
  EXPECT_EQ(cursor, text);
  EXPECT_EQ(skip_prefix("key=", &cursor), 1);
  char value[8];
  // Copies up to the delimiter and moves the cursor past it, ready for the next pair. At the end
  // of the text there is no delimiter to step over, and the cursor stays on the terminator.
  copy_value(value, sizeof value, &cursor, '&');
  EXPECT_STREQ(value, "value");
  EXPECT_STREQ(cursor, "rest");
  copy_value(value, sizeof value, &cursor, '&');
  EXPECT_STREQ(value, "rest");
  EXPECT_EQ(*cursor, 0);
  const char* longer = "0123456789";
  // Eight bytes hold seven characters and the terminator, so ten digits are cut to 0123456 and the
  // result is 0. Exactly seven, as in the next call, still fit.
  EXPECT_EQ(copy_value(value, sizeof value, &longer, '&'), 0);
  EXPECT_STREQ(value, "0123456");  // cut to the field, and said so
  const char* fits = "0123456&x";
  EXPECT_EQ(copy_value(value, sizeof value, &fits, '&'), 1);
  char token[8];
  FormField field[] = {{"oauth_token=", token, sizeof token}};
  EXPECT_EQ(read_form_answer("a=1&oauth_token=1234567", field, 1), 1);
  // One value cut short makes the whole answer fail, even though the pair after it is in order. A
  // shortened token would be useless for signing.
  EXPECT_EQ(read_form_answer("oauth_token=12345678&a=1", field, 1), 0);
}

}  // namespace
