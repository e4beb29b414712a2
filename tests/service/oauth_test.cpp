/*
 * Checks the OAuth 1.0 signing chain, from HMAC-SHA1 and percent-encoding up to finished headers,
 * URLs and bodies. Expected values come from a shared JSON file of test vectors where there are
 * some; otherwise the tests rebuild the result from lower-level functions that other tests here
 * cover. The chain runs from encoded, sorted parameters to the base string, then to the signing
 * key, the HMAC and the encoded signature. The consumer key and secret are read from the global
 * deployment, so a test must set them before it signs anything.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/crypto.h"
#include "service/deployment.h"
#include "service/oauth.h"
#include "support/mini_json.h"

namespace {

// The file is read once, on the first call, and the same value is returned from then on. The check
// runs on every call, so a missing file is reported in each test that needs the vectors.
const mini_json::Value& vectors() {
  static mini_json::Value v;
  static bool loaded = mini_json::read_file(std::string(QM_SHARED_TESTDATA) + "/oauth_vectors.json", &v);
  EXPECT_TRUE(loaded);
  return v;
}

// Takes two digits at a time, so "4a65" gives the bytes of "Je". A single digit left over at the
// end is ignored.
std::string from_hex(const std::string& h) {
  std::string o;
  for (size_t i = 0; i + 1 < h.size(); i += 2) o += char(std::stoi(h.substr(i, 2), nullptr, 16));
  return o;
}

std::string enc(const std::string& s) {
  // In the worst case each byte turns into the three characters of %XX, and one more is needed for
  // the terminator. percent_encode gets no size, so the caller has to provide this much.
  std::vector<char> out(s.size() * 3 + 1);
  percent_encode(out.data(), s.c_str());
  return out.data();
}

void set_credentials(const char* key, const char* secret) {
  // Starts from a clean deployment so that nothing set by an earlier test takes part in the
  // signature.
  reset_deployment();
  snprintf(deployment.consumer_key, sizeof deployment.consumer_key, "%s", key);
  snprintf(deployment.consumer_secret, sizeof deployment.consumer_secret, "%s", secret);
}

TEST(Hmac, Rfc2202VectorsThroughThePlatform) {
  const auto& cases = vectors()["hmac_sha1_rfc2202"];
  ASSERT_EQ(cases.size(), 7u);
  for (size_t i = 0; i < cases.size(); i++) {
    std::string key = from_hex(cases[i]["key_hex"].text);
    std::string data = from_hex(cases[i]["data_hex"].text);
    char out[64];
    // Key and data are passed with their lengths, because the vectors are raw bytes and need not
    // be text.
    ASSERT_EQ(platform_hmac_sha1_base64(key.data(), key.size(), data.data(), data.size(), out, sizeof out), 1)
        << "case " << i + 1;
    EXPECT_EQ(std::string(out), cases[i]["digest_base64"].text) << "case " << i + 1;
    // A SHA-1 digest has 20 bytes; Base64 turns that into seven groups of four characters, 28 in
    // all.
    EXPECT_EQ(strlen(out), 28u);
  }
}

TEST(Hmac, RefusesOverlongKeysAndSmallOutputs) {
  // One byte above the longest key accepted; the resize to 1024 below tests the limit itself.
  std::string key(1025, 'k');
  char out[64] = "x";
  EXPECT_EQ(platform_hmac_sha1_base64(key.data(), key.size(), "m", 1, out, sizeof out), 0);
  EXPECT_STREQ(out, "");
  key.resize(1024);
  EXPECT_EQ(platform_hmac_sha1_base64(key.data(), key.size(), "m", 1, out, sizeof out), 1);
  // The 28 characters need a 29th byte for the terminator, so a size of exactly 28 is refused.
  EXPECT_EQ(platform_hmac_sha1_base64(key.data(), key.size(), "m", 1, out, 28), 0);
  // An empty key and an empty message are valid input and have a digest of their own.
  EXPECT_EQ(hmac_sha1_base64("", "", out, sizeof out), 1);
  EXPECT_STREQ(out, "+9sdGxiqbAgyS31ktx+3Y3BpDh0=");
}

TEST(PercentEncode, Table) {
  // Letters, digits and - . _ ~ stay as they are; other bytes become %XX with upper-case digits.
  // Text that is already encoded gets encoded again, so %20 turns into %2520, which the base
  // string depends on.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"a b", "a%20b"},
      {"~", "~"},
      {"-._", "-._"},
      {"*", "%2A"},
      {"&", "%26"},
      {"=", "%3D"},
      {"%", "%25"},
      {"+/", "%2B%2F"},
      {"\xE3\x81\x82", "%E3%81%82"},
      {"status=a%20b", "status%3Da%2520b"},
  };
  for (const Case& c : cases) EXPECT_EQ(enc(c.in), c.out) << c.in;
  for (const auto& v : vectors()["percent_encoding"].items) EXPECT_EQ(enc(v["input"].text), v["expected"].text);
}

TEST(PercentEncode, BoundedFormRefusesWhatDoesNotFit) {
  char out[7];
  EXPECT_EQ(percent_encode_into(out, sizeof out, "a b"), 1);  // 5 + 1
  EXPECT_STREQ(out, "a%20b");
  // "a b c" grows to nine characters plus the terminator, which is more than seven bytes. The
  // output is then emptied, so half an escape is never left behind.
  EXPECT_EQ(percent_encode_into(out, sizeof out, "a b c"), 0);
  EXPECT_STREQ(out, "");
}

TEST(BaseString, UriNormalisation) {
  for (const auto& v : vectors()["base_string_uri_rfc5849_3_4_1_2"].items) {
    // Each vector describes a whole request in one line, and the URL has to be put together from
    // its path, its host and the mark for HTTPS.
    const std::string& r = v["request"].text;  // "GET /path?q HTTP/1.1 / Host: H (HTTPS)"
    size_t p0 = r.find(' ') + 1;
    std::string path = r.substr(p0, r.find(' ', p0) - p0);
    size_t h0 = r.find("Host: ") + 6;
    std::string host = r.substr(h0, r.find_first_of(" ", h0) - h0);
    bool https = r.find("(HTTPS)") != std::string::npos;
    std::string url = std::string(https ? "https://" : "http://") + host + path;
    char out[256];
    ASSERT_EQ(oauth_normalise_url(out, sizeof out, url.c_str()), 1);
    EXPECT_EQ(std::string(out), v["expected_base_string_uri"].text) << url;
  }
  char out[256];
  // The default port of the scheme is left out of the signed URL, while 8443 stays. The query is
  // dropped as well, since its parameters are signed separately.
  oauth_normalise_url(out, sizeof out, "https://localhost:443/1/statuses/filter.json");
  EXPECT_STREQ(out, "https://localhost/1/statuses/filter.json");
  oauth_normalise_url(out, sizeof out, "https://localhost:8443/oauth/request_token?a=1");
  EXPECT_STREQ(out, "https://localhost:8443/oauth/request_token");
}

TEST(Signatures, PublishedVectors) {
  for (const auto& v : vectors()["oauth1_signatures"].items) {
    // The consumer key of a vector is already among its params, so only the secret has to be right
    // here.
    set_credentials("unused", v["consumer_secret"].text.c_str());
    std::vector<std::pair<std::string, std::string>> params;
    // Names and values are encoded before sorting, because OAuth orders them by their encoded
    // bytes. Sorting pairs compares the names first and the values only when the names are equal.
    for (const auto& p : v["params"].items) params.emplace_back(enc(p[0].text), enc(p[1].text));
    std::sort(params.begin(), params.end());
    std::string normal;
    for (const auto& p : params) normal += (normal.empty() ? "" : "&") + p.first + "=" + p.second;
    EXPECT_EQ(normal, v["expected_normalized_params"].text) << v["id"].text;

    char base[OAUTH_WORK_BYTES];
    ASSERT_EQ(oauth_base_string(base, sizeof base, v["http_method"].text.c_str(),
                                v["base_url"].text.c_str(), normal.c_str()),
              1);
    EXPECT_EQ(std::string(base), v["expected_base_string"].text) << v["id"].text;

    const std::string& token_secret = v["token_secret"].text;
    char key[600];
    // A request without a token passes null for the token secret, which is how the first step of
    // the login signs.
    ASSERT_EQ(oauth_signing_key(key, sizeof key, token_secret.empty() ? nullptr : token_secret.c_str()), 1);
    EXPECT_EQ(std::string(key), v["expected_signing_key"].text);

    char signature[64];
    ASSERT_EQ(hmac_sha1_base64(key, base, signature, sizeof signature), 1);
    EXPECT_EQ(std::string(signature), v["expected_signature"].text) << v["id"].text;

    char encoded[128];
    // Does the steps above in a single call, so a mismatch here alone points at how they are
    // joined or at the final encoding.
    ASSERT_EQ(oauth_encoded_signature(encoded, sizeof encoded, v["http_method"].text.c_str(),
                                      v["base_url"].text.c_str(), normal.c_str(),
                                      token_secret.empty() ? nullptr : token_secret.c_str()),
              1);
    EXPECT_EQ(std::string(encoded), v["expected_signature_percent_encoded"].text);
  }
}

TEST(Signatures, RequestTokenKeyIsTheSecretAndOneAmpersand) {
  set_credentials("k", "consumersecret");
  char key[64];
  // The ampersand stays even when there is no token secret; leaving it out would give a different
  // key and a signature that the service rejects.
  oauth_signing_key(key, sizeof key, nullptr);
  EXPECT_STREQ(key, "consumersecret&");
  oauth_signing_key(key, sizeof key, "ts");
  EXPECT_STREQ(key, "consumersecret&ts");
}

TEST(Signatures, ParameterStringsOfTheThreeShapes) {
  set_credentials("CK", "CS");
  char out[512];
  // These functions take the nonce before the timestamp. The strings they build must already be in
  // sorted order, since they go into the base string as they are.
  oauth_request_token_params(out, sizeof out, -5, 7);
  EXPECT_STREQ(out,
               "oauth_consumer_key=CK&oauth_nonce=-5&oauth_signature_method=HMAC-SHA1&oauth_timestamp=7"
               "&oauth_version=1.0");
  oauth_access_token_params(out, sizeof out, 1, 2, "RT", "PIN");
  EXPECT_STREQ(out,
               "oauth_consumer_key=CK&oauth_nonce=1&oauth_signature_method=HMAC-SHA1&oauth_timestamp=2"
               "&oauth_token=RT&oauth_verifier=PIN&oauth_version=1.0");
  // The body is appended last, which is its sorted place, because "status" comes after "oauth_".
  oauth_post_params(out, sizeof out, 1, 2, "AT", "status=a%20b");
  EXPECT_STREQ(out,
               "oauth_consumer_key=CK&oauth_nonce=1&oauth_signature_method=HMAC-SHA1&oauth_timestamp=2"
               "&oauth_token=AT&oauth_version=1.0&status=a%20b");
  char base[1024];
  oauth_base_string(base, sizeof base, "POST", "http://h/u", out);
  // The body was encoded once for the form and is encoded again in the base string: the space has
  // gone from %20 to %2520.
  EXPECT_NE(std::string(base).find("%26status%3Da%2520b"), std::string::npos);
  EXPECT_EQ(oauth_request_token_params(out, 20, 1, 2), 0);
  EXPECT_STREQ(out, "");
}

TEST(Signatures, PostHeaderBlock) {
  set_credentials("CK22xxxxxxxxxxxxxxxxxx", "CS");
  char out[1024];
  // Here the time comes first and the nonce second, the reverse of oauth_post_params below.
  // Swapping them would still compile, and only the comparison would show it.
  ASSERT_EQ(sign_post_headers_at(out, sizeof out, "https://stream.example/1/statuses/filter.json",
                                 "track=%23a", "AT", "ATS", 1300000000, 77),
            1);
  // The signature of the same request, made from its parts.
  char params[512], encoded[128];
  oauth_post_params(params, sizeof params, 77, 1300000000, "AT", "track=%23a");
  oauth_encoded_signature(encoded, sizeof encoded, "POST", "https://stream.example/1/statuses/filter.json",
                          params, "ATS");
  // The body parameter is signed but does not appear in the header. The signature is the last
  // entry and stands outside the sorted order of the others.
  std::string expected = std::string(
                             "Content-Type: application/x-www-form-urlencoded\r\n"
                             "Authorization: OAuth oauth_consumer_key=\"CK22xxxxxxxxxxxxxxxxxx\", "
                             "oauth_nonce=\"77\", oauth_signature_method=\"HMAC-SHA1\", "
                             "oauth_timestamp=\"1300000000\", oauth_token=\"AT\", oauth_version=\"1.0\", "
                             "oauth_signature=\"") +
                         encoded + "\"";
  EXPECT_EQ(std::string(out), expected);
  // Twenty bytes in Base64 always end in a single equals sign, which is %3D once encoded. The next
  // check makes sure that no raw Base64 sign is left in the quoted value.
  EXPECT_EQ(std::string(encoded).substr(std::string(encoded).size() - 3), "%3D");
  EXPECT_EQ(std::string(encoded).find_first_of("+/="), std::string::npos);
  // Too small a buffer: refused and empty.
  EXPECT_EQ(sign_post_headers_at(out, 100, "https://s/p", "track=a", "AT", "ATS", 1, 1), 0);
  EXPECT_STREQ(out, "");
}

TEST(Signatures, LongestPostCanBeSigned) {
  set_credentials("CK", "CS");
  // "status=" and 560 bytes of three-byte characters, percent-encoded.
  std::string text;
  // These 186 characters are 558 bytes, or 1674 once encoded. In the base string each percent sign
  // grows to %25, which makes 2790, so the work buffers inside the signing must be much larger
  // than the post itself.
  for (int i = 0; i < 186; i++) text += "\xE3\x81\x82";
  std::string body = "status=" + enc(text);
  char out[1024];
  EXPECT_EQ(sign_post_headers(out, sizeof out, "https://web.example/statuses/update.json", body.c_str(), "AT", "S"), 1);
}

TEST(Signatures, TimestampAndNonce) {
  int32_t t = utc_seconds();
  // A rough check that the clock counts seconds since 1970 and not milliseconds or time since
  // start.
  EXPECT_GT(t, 1600000000);
  // Nonces of one second differ.
  int same = 0;
  int32_t last = oauth_nonce();
  for (int i = 0; i < 50; i++) {
    int32_t n = oauth_nonce();
    EXPECT_GE(n, 0);
    // Only neighbours are compared. One repeat in 50 is tolerated, because nonces are not promised
    // to be unique, but a nonce made from the second alone would repeat nearly each time.
    same += n == last;
    last = n;
  }
  EXPECT_LT(same, 2);
}

TEST(Signatures, RequestAndAccessTokenShapes) {
  set_credentials("CK", "CS");
  char url[1024];
  // The request-token step is a GET with its signed parameters in the URL, and has no token secret
  // yet.
  ASSERT_EQ(sign_request_token_url(url, sizeof url, "https://api.example/oauth/request_token", 10, 20), 1);
  char params[512], encoded[128];
  oauth_request_token_params(params, sizeof params, 20, 10);
  oauth_encoded_signature(encoded, sizeof encoded, "GET", "https://api.example/oauth/request_token", params, nullptr);
  EXPECT_EQ(std::string(url), std::string("https://api.example/oauth/request_token?") + params +
                                  "&oauth_signature=" + encoded);
  char body[1024];
  // The access-token step carries the parameters in a POST body and signs with the request token's
  // secret. An empty verifier is still sent and signed as "oauth_verifier=", not left out.
  ASSERT_EQ(sign_access_token_body(body, sizeof body, "https://api.example/oauth/access_token", "RT", "RS", "", 10, 20), 1);
  oauth_access_token_params(params, sizeof params, 20, 10, "RT", "");
  oauth_encoded_signature(encoded, sizeof encoded, "POST", "https://api.example/oauth/access_token", params, "RS");
  EXPECT_EQ(std::string(body), std::string(params) + "&oauth_signature=" + encoded);
}

}  // namespace
