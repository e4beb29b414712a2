/*
 * Checks how the deployment settings are read from an INI file, overridden by environment
 * variables, judged for bad values and located on disk. The environment and the global deployment
 * outlive a single test, so the fixture clears the variables before and after, deletes its file
 * and resets the global. A test first sets variables or writes the file, then calls
 * load_deployment, and finally reads the global or asks deployment_problem about it. The path
 * helper tested last works on strings alone and needs no fixture.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "service/deployment.h"

namespace {

// A null value removes the variable. On Windows, _putenv_s does that when it is given an empty
// string, so there an empty value and an unset one are the same.
void set_env(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value ? value : "");
#else
  if (value) setenv(name, value, 1);
  else unsetenv(name);
#endif
}

// A variable that a test sets must be listed here, or its value would leak into the tests that run
// after it.
const char* kVars[] = {"QUILLMERE_CONSUMER_KEY", "QUILLMERE_CONSUMER_SECRET", "QUILLMERE_STREAM_HOST",
                       "QUILLMERE_API_HOST",     "QUILLMERE_WEB_HOST",        "QUILLMERE_CA_FILE",
                       "QUILLMERE_WEB_SCHEME"};

class Deploy : public ::testing::Test {
 protected:
  std::string path = std::string(QM_BINARY_DIR) + "/deployment_test.ini";
  // Variables from the developer's own shell would override the file, so they are cleared before
  // the test body runs.
  void SetUp() override {
    for (const char* v : kVars) set_env(v, nullptr);
  }
  void TearDown() override {
    for (const char* v : kVars) set_env(v, nullptr);
    std::remove(path.c_str());
    reset_deployment();
  }
  void write(const char* text) {
    // Binary mode keeps the line ends exactly as the test spells them; text mode on Windows would
    // turn \n into \r\n.
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fputs(text, f);
    std::fclose(f);
  }
};

TEST_F(Deploy, ReadsTheSectionAndTheEnvironmentWins) {
  // Mixes CRLF and LF line ends, spaces on either side of the equals sign, a comment and an
  // unknown key. The consumer_key under [other] comes first, so a reader that ignored sections
  // would have to be caught by the comparison below.
  write("; deployment of the bundled service\r\n"
        "[other]\nconsumer_key = wrong\n"
        "[deployment]\r\n"
        "consumer_key = abcdefghijklmnopqrstuv\r\n"
        "consumer_secret=0123456789012345678901234567890123456789AB\n"
        "stream_host = localhost:8443\n"
        "api_host=localhost:8443\n"
        "web_host =localhost:8443\n"
        "ca_file = /tmp/ca.pem\n"
        "unknown = 1\n");
  // Contradicts the api_host of the file, while stream_host and web_host have no variable and must
  // keep the file's value.
  set_env("QUILLMERE_API_HOST", "api.example:9443");
  ASSERT_EQ(load_deployment(path.c_str()), 1);
  EXPECT_STREQ(deployment.consumer_key, "abcdefghijklmnopqrstuv");
  EXPECT_STREQ(deployment.consumer_secret, "0123456789012345678901234567890123456789AB");
  EXPECT_STREQ(deployment.stream_host, "localhost:8443");
  EXPECT_STREQ(deployment.api_host, "api.example:9443");
  EXPECT_STREQ(deployment.web_host, "localhost:8443");
  EXPECT_STREQ(deployment.ca_file, "/tmp/ca.pem");
  EXPECT_STREQ(deployment.web_scheme, "https");
  EXPECT_STREQ(web_scheme_prefix(), "https://");
  EXPECT_EQ(deployment_complete(), 1);
}

TEST_F(Deploy, MissingFileLeavesDefaultsAndEnvironment) {
  set_env("QUILLMERE_CONSUMER_KEY", "fromenv");
  set_env("QUILLMERE_WEB_SCHEME", "http");
  // The result 0 reports the missing file, yet the environment is still applied, so a caller can't
  // take 0 to mean that nothing was loaded.
  EXPECT_EQ(load_deployment((path + ".missing").c_str()), 0);
  EXPECT_STREQ(deployment.consumer_key, "fromenv");
  EXPECT_STREQ(deployment.consumer_secret, "");
  EXPECT_STREQ(web_scheme_prefix(), "http://");
  EXPECT_EQ(deployment_complete(), 0);
}

TEST_F(Deploy, LongValuesAreCutToTheField) {
  std::string text = "[deployment]\nweb_host=" + std::string(400, 'w') + "\n";
  write(text.c_str());
  load_deployment(path.c_str());
  // The last byte of the field is kept for the terminator, so 400 characters shrink to
  // DEPLOYMENT_TEXT_BYTES - 1.
  EXPECT_EQ(std::string(deployment.web_host), std::string(DEPLOYMENT_TEXT_BYTES - 1, 'w'));
}

TEST_F(Deploy, EachWrongValueHasItsOwnMessage) {
  // A readable file that stands in for the CA bundle, so that the ca_file check passes in the
  // cases that test something else.
  std::string ca = std::string(QM_BINARY_DIR) + "/deployment_test_ca.pem";
  FILE* f = std::fopen(ca.c_str(), "wb");
  std::fputs("-----BEGIN CERTIFICATE-----\n", f);
  std::fclose(f);
  struct Case {
    const char* lines;
    const char* message;  // "" for none
  } cases[] = {
      {"web_scheme=https\nstream_host=localhost:8443\napi_host=localhost\nweb_host=[::1]:8443\n", ""},
      {"web_scheme=http\nstream_host=[::1]\n", ""},
      {"web_scheme=ftp\n", "web_scheme \"ftp\" is neither http nor https"},
      {"web_scheme=HTTPS\n", "web_scheme \"HTTPS\" is neither http nor https"},
      {"stream_host=localhost:0\n", "stream_host \"localhost:0\": the port is not a number from 1 to 65535"},
      {"api_host=localhost:65536\n", "api_host \"localhost:65536\": the port is not a number from 1 to 65535"},
      {"web_host=localhost:84x3\n", "web_host \"localhost:84x3\": the port is not a number from 1 to 65535"},
      {"api_host=localhost:\n", "api_host \"localhost:\": the port is not a number from 1 to 65535"},
      {"stream_host=::1:8443\n", "stream_host \"::1:8443\": an IPv6 address is written in brackets, as in [::1]:8443"},
      {"stream_host=[::1:8443\n", "stream_host \"[::1:8443\": an IPv6 address needs its closing bracket, as in [::1]:8443"},
      {"stream_host=[::1]8443\n", "stream_host \"[::1]8443\": only \":PORT\" may follow the brackets"},
      {"stream_host=[::1]:99999\n", "stream_host \"[::1]:99999\": the port is not a number from 1 to 65535"},
      {"ca_file=/nonexistent/ca.pem\n", "ca_file \"/nonexistent/ca.pem\" does not exist or cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    // The case's lines come after the good ca_file, so the last case can replace it with a path
    // that does not exist. The loop never resets the deployment itself and relies on each load to
    // replace the previous case's bad value.
    write((std::string("[deployment]\nca_file=") + ca + "\n" + c.lines).c_str());
    load_deployment(path.c_str());
    char message[512];
    EXPECT_EQ(deployment_problem(message, sizeof message), c.message[0] ? 1 : 0);
    EXPECT_STREQ(message, c.message);
  }
  std::remove(ca.c_str());
}

TEST(DeploymentPath, BesideTheSettingsFile) {
  char out[64];
  ASSERT_EQ(deployment_path_beside("/home/u/.config/quillmere/quillmere.ini", out, sizeof out), 1);
  EXPECT_STREQ(out, "/home/u/.config/quillmere/deployment.ini");
  ASSERT_EQ(deployment_path_beside("C:\\Apps\\Quillmere.ini", out, sizeof out), 1);
  EXPECT_STREQ(out, "C:\\Apps\\deployment.ini");
  ASSERT_EQ(deployment_path_beside("quillmere.ini", out, sizeof out), 1);
  EXPECT_STREQ(out, "deployment.ini");
  // The directory alone is longer than the 20 bytes offered, so the call must refuse instead of
  // giving a cut path.
  EXPECT_EQ(deployment_path_beside("/a/very/long/path/that/does/not/fit/into/the/buffer/x.ini", out, 20), 0);
}

}  // namespace
