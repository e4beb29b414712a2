/*
 * Runs the PIN sign-in flow against the fixture's service, and checks the address it opens and,
 * outside Windows, how the browser opener is started. A fake front end logs each callback as a
 * string, so a test can compare the order of the steps as well as the outcome. The outcome is read
 * from the global config, which the fixture fills with "earlier" values to tell a kept token from
 * a cleared or replaced one. Tests that loop over cases call SetUp again in each round to return
 * the service's answers and config to that start. The opener tests put a shell script named
 * xdg-open on PATH and judge it by its record or its exit status.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/browser.h"
#include "service/authorise.h"
#include "service/deployment.h"
#include "settings/config.h"
#include "support/service_fixture.h"

namespace {

// Front end without windows. The callbacks capture nothing, so they convert to plain function
// pointers and reach this object through the user pointer they are handed back.
struct FakeUi {
  std::vector<std::string> events;
  std::string pin = test_service::good_pin();
  int answer = 1;
  size_t capacity_seen = 0;
  std::u16string error_text, error_caption;
  // wait_exchange: how many waits end by waiting for the worker (then the
  // rest are given up, as a Cancel or the program's end does); -1: no
  // worker, the exchanges run inline.
  int waits_to_finish = -1;
  int waits = 0;

  // Set waits_to_finish before calling this, since it decides here whether wait_exchange is filled
  // in; pin and answer are read only when the prompt runs. The result points back at this object,
  // which must stay in place for as long as the flow uses it.
  AuthUi ui() {
    AuthUi u = {};
    u.open_browser = [](const char* url, void* me) { static_cast<FakeUi*>(me)->events.push_back(std::string("open ") + url); };
    u.hide_windows = [](void* me) { static_cast<FakeUi*>(me)->events.push_back("hide"); };
    u.show_windows = [](void* me) { static_cast<FakeUi*>(me)->events.push_back("show"); };
    u.prompt_pin = [](char* pin, size_t capacity, void* me) {
      FakeUi* f = static_cast<FakeUi*>(me);
      f->events.push_back("prompt");
      f->capacity_seen = capacity;
      snprintf(pin, capacity, "%s", f->pin.c_str());
      return f->answer;
    };
    u.show_error = [](const char16_t* text, const char16_t* caption, void* me) {
      FakeUi* f = static_cast<FakeUi*>(me);
      f->events.push_back("error");
      f->error_text = text;
      f->error_caption = caption;
    };
    u.user = this;
    if (waits_to_finish >= 0) {
      u.wait_exchange = [](int (*done)(void*), void* job, void* me) {
        FakeUi* f = static_cast<FakeUi*>(me);
        f->events.push_back("wait");
        // The count goes up even for a wait that is given up. With waits_to_finish = 1 the first
        // call compares 0 and waits for the worker, the second compares 1 and returns 0, and waits
        // ends at 2.
        if (f->waits++ >= f->waits_to_finish) return 0;
        // Until the exchange is done (bounded; a wait given up answers 0,
        // as a cancel would).
        return test_service::wait_until([&] { return done(job) != 0; }, 30000) ? 1 : 0;
      };
    }
    return u;
  }
};

class Authorise : public test_service::ServiceTest {
 protected:
  // The base SetUp comes first because the lines after it use service. The three config values are
  // non-empty so that a test can see whether a failure kept them or cleared them.
  void SetUp() override {
    ServiceTest::SetUp();
    service->set_token_answer(std::string("oauth_token=") + test_service::request_token() +
                              "&oauth_token_secret=" + test_service::request_secret() + "&oauth_callback_confirmed=true");
    service->set_access_answer(std::string("oauth_token=") + test_service::access_token() + "&user_id=7&oauth_token_secret=" +
                               test_service::access_secret() + "&screen_name=tester");
    config_set_defaults(config);
    strcpy(config.oauth_token, "earlier");
    strcpy(config.oauth_token_secret, "earlier secret");
    strcpy(config.name, "earlier name");
  }
};

TEST_F(Authorise, PinFlowStoresTheAccessToken) {
  FakeUi f;
  AuthUi ui = f.ui();
  ASSERT_EQ(authorise_with_pin(&ui), 1);
  EXPECT_STREQ(config.oauth_token, test_service::access_token());
  EXPECT_STREQ(config.oauth_token_secret, test_service::access_secret());
  EXPECT_STREQ(config.name, "tester");
  std::string url = "https://" + service->host() + "/oauth/authorize?oauth_token=" + test_service::request_token();
  // Comparing the whole list also proves that no error was shown and that the windows came back
  // after the prompt.
  EXPECT_EQ(f.events, (std::vector<std::string>{"open " + url, "hide", "prompt", "show"}));
  EXPECT_EQ(f.capacity_seen, static_cast<size_t>(PIN_CODE_BYTES));
  std::vector<test_service::Recorded> all = service->all();
  // Guards the size() - 2 below, which would wrap round on an unsigned size if fewer than two
  // requests were recorded.
  ASSERT_GE(all.size(), 2u);
  const test_service::Recorded& request = all[all.size() - 2];
  const test_service::Recorded& access = all.back();
  EXPECT_EQ(request.method, "GET");
  EXPECT_TRUE(request.signature_ok);
  EXPECT_NE(request.query.find("&oauth_signature="), std::string::npos);
  EXPECT_EQ(access.method, "POST");
  EXPECT_TRUE(access.signature_ok);
  // The trailing & shows that the verifier ends after 4242 and that another field follows it.
  // Together with the empty Authorization header below, this pins the parameters to the body.
  EXPECT_NE(access.body.find("oauth_verifier=4242&"), std::string::npos);
  EXPECT_TRUE(access.authorization.empty());
}

TEST_F(Authorise, FailuresAndTheirMessages) {
  struct Case {
    const char* what;
    int forced;
    std::string token_answer, access_answer, pin;
    int prompt_answer;
    const char16_t* message;
    // True where the flow stops before the access-token exchange: nothing in config may change.
    // False where that exchange was answered but refused or unusable: token, secret and name must
    // all be empty, so no half of a pair is left.
    bool token_kept;
  } cases[] = {
      {"request refused", 500, "", "", "4242", 1, kRequestTokenFailed, true},
      {"request without secret", 0, "oauth_token=abc&x=1", "", "4242", 1, kRequestTokenFailed, true},
      {"cancelled", 0, "", "", "4242", 0, nullptr, true},
      {"wrong PIN", 0, "", "", "1111", 1, kAccessTokenFailed, false},
      {"empty PIN", 0, "", "", "", 1, kAccessTokenFailed, false},
      {"access without secret", 0, "", "oauth_token=t&screen_name=n", "4242", 1, kAccessTokenFailed, false},
      {"access token longer than the settings keep", 0, "",
       "oauth_token=" + std::string(256, 't') + "&oauth_token_secret=s&screen_name=n", "4242", 1,
       kAccessTokenFailed, false},
      {"name longer than the settings keep", 0, "",
       "oauth_token=t&oauth_token_secret=s&screen_name=" + std::string(300, 'n'), "4242", 1,
       kAccessTokenFailed, false},
  };
  for (const Case& c : cases) {
    // The framework runs SetUp once per test, not per row. Without this call, a row that cleared
    // the token would leave nothing for a later token_kept row to find, and replaced answers would
    // carry over.
    SetUp();
    service->set_forced_status(c.forced);
    if (!c.token_answer.empty()) service->set_token_answer(c.token_answer);
    if (!c.access_answer.empty()) service->set_access_answer(c.access_answer);
    FakeUi f;
    f.pin = c.pin;
    f.answer = c.prompt_answer;
    AuthUi ui = f.ui();
    EXPECT_EQ(authorise_with_pin(&ui), 0) << c.what;
    if (c.message) {
      // The left side is a std::u16string, so this compares the characters and not the pointers.
      EXPECT_EQ(f.error_text, c.message) << c.what;
      EXPECT_EQ(f.error_caption, u"認証") << c.what;
    } else {
      EXPECT_TRUE(f.error_text.empty()) << c.what;
    }
    if (c.token_kept) {
      EXPECT_STREQ(config.oauth_token, "earlier") << c.what;
      EXPECT_STREQ(config.name, "earlier name") << c.what;
    } else {
      EXPECT_STREQ(config.oauth_token, "") << c.what;
      EXPECT_STREQ(config.oauth_token_secret, "") << c.what;
      EXPECT_STREQ(config.name, "") << c.what;
    }
  }
}

TEST_F(Authorise, AnswerValuesArePercentDecodedBeforeTheyAreKept) {
  // The secret shows that fields are split before they are decoded: s%3Dx%26y%2Fz becomes s=x&y/z,
  // whereas decoding first would end the value at the & and leave s=x.
  service->set_access_answer("oauth_token=12-ab%2Bcd&oauth_token_secret=s%3Dx%26y%2Fz&screen_name=%E3%81%82_user");
  FakeUi f;
  AuthUi ui = f.ui();
  ASSERT_EQ(authorise_with_pin(&ui), 1);
  EXPECT_STREQ(config.oauth_token, "12-ab+cd");
  EXPECT_STREQ(config.oauth_token_secret, "s=x&y/z");
  EXPECT_STREQ(config.name, "\xe3\x81\x82_user");
  // A line end or an escape in a decoded value fails the exchange.
  service->set_access_answer("oauth_token=1-a&oauth_token_secret=s%0Aauth%3Dforged&screen_name=x");
  // %0A decodes to a newline, so a secret kept as sent would continue on a second line reading
  // auth=forged. The run above stored a secret, so the empty one below shows that the refusal
  // cleared it.
  EXPECT_EQ(authorise_with_pin(&ui), 0);
  EXPECT_STREQ(config.oauth_token_secret, "");
  service->set_access_answer("oauth_token=1-a&oauth_token_secret=s&screen_name=%1B%5B2J");
  EXPECT_EQ(authorise_with_pin(&ui), 0);
  EXPECT_STREQ(config.name, "");
}

TEST_F(Authorise, AccessAnswerWithoutNameStillSucceeds) {
  service->set_access_answer(std::string("oauth_token=") + test_service::access_token() + "&oauth_token_secret=" +
                             test_service::access_secret());
  FakeUi f;
  AuthUi ui = f.ui();
  ASSERT_EQ(authorise_with_pin(&ui), 1);
  // Empty, not "earlier name": the new token must not be paired with the name of the previous
  // sign-in.
  EXPECT_STREQ(config.name, "");
}

// The access-token answer ends early (the service closes after any number
// of its bytes): the authorisation fails and the earlier token stays, never
// a cut-off secret.
TEST_F(Authorise, CutOffAccessAnswerKeepsTheEarlierToken) {
  SKIP_IF_WINE_MISSES_TLS_END(service->tls());
  // The same text as SetUp's access answer, because the cut offsets are counted on an answer built
  // from it.
  std::string body = std::string("oauth_token=") + test_service::access_token() + "&user_id=7&oauth_token_secret=" +
                     test_service::access_secret() + "&screen_name=tester";
  for (bool chunked : {false, true}) {
    std::string whole = test_service::Service::whole_answer(200, body, chunked);
    for (size_t at = 0; at < whole.size(); at++) {
      SetUp();
      service->set_cut("/oauth/access_token", static_cast<int>(at), chunked);
      FakeUi f;
      AuthUi ui = f.ui();
      EXPECT_EQ(authorise_with_pin(&ui), 0) << "cut after " << at << (chunked ? " (chunked)" : "");
      EXPECT_EQ(f.error_text, kAccessTokenFailed) << at;
      // Unlike a complete answer that is refused, which empties these fields, an answer cut short
      // leaves all three untouched.
      EXPECT_STREQ(config.oauth_token, "earlier") << at;
      EXPECT_STREQ(config.oauth_token_secret, "earlier secret") << at;
      EXPECT_STREQ(config.name, "earlier name") << at;
    }
    SetUp();
    // A cut at the full length removes nothing, so the flow must succeed. This shows that the
    // failures above come from the missing bytes and not from the cutting itself.
    service->set_cut("/oauth/access_token", static_cast<int>(whole.size()), chunked);
    FakeUi f;
    AuthUi ui = f.ui();
    EXPECT_EQ(authorise_with_pin(&ui), 1);
    EXPECT_STREQ(config.oauth_token_secret, test_service::access_secret());
  }
}

// The exchanges run on a worker while the front end waits; a wait given
// up (Cancel, or the program ending) ends the flow as a cancel does: no
// message, the earlier token kept, and the worker left ends by itself.
TEST_F(Authorise, ExchangesRunOnAWorkerAndAGivenUpWaitChangesNothing) {
  {
    FakeUi f;
    f.waits_to_finish = 2;
    AuthUi ui = f.ui();
    ASSERT_EQ(authorise_with_pin(&ui), 1);
    EXPECT_STREQ(config.oauth_token, test_service::access_token());
    // One wait for each of the two exchanges, around the four steps of the inline flow: wait,
    // open, hide, prompt, show, wait.
    EXPECT_EQ(f.events.size(), 6u);
    EXPECT_EQ(f.events[0], "wait");
    EXPECT_EQ(f.events[5], "wait");
  }
  // 0 gives up during the request-token exchange, before the browser opens; 1 gives up during the
  // access-token exchange, after the PIN was entered.
  for (int finished : {0, 1}) {
    SetUp();
    FakeUi f;
    f.waits_to_finish = finished;
    AuthUi ui = f.ui();
    EXPECT_EQ(authorise_with_pin(&ui), 0) << finished;
    EXPECT_TRUE(f.error_text.empty()) << finished;
    EXPECT_STREQ(config.oauth_token, "earlier") << finished;
    EXPECT_STREQ(config.oauth_token_secret, "earlier secret") << finished;
    EXPECT_STREQ(config.name, "earlier name") << finished;
    EXPECT_EQ(f.waits, finished + 1);
    // Also keeps a worker from this round from running on into the next round's SetUp.
    EXPECT_TRUE(test_service::wait_until([] { return authorise_exchanges_running() == 0; }))
        << "a worker left behind did not end";
  }
}

TEST(AuthoriseUrl, TokenIsEncoded) {
  reset_deployment();
  strcpy(deployment.web_host, "web.example:8443");
  char url[256];
  ASSERT_EQ(authorise_url(url, sizeof url, "abc-DEF_1"), 1);
  EXPECT_STREQ(url, "https://web.example:8443/oauth/authorize?oauth_token=abc-DEF_1");
  // A bare & would end the token and start another parameter, so it must become %26; the space
  // becomes %20, not +.
  ASSERT_EQ(authorise_url(url, sizeof url, "a&b c"), 1);
  EXPECT_STREQ(url, "https://web.example:8443/oauth/authorize?oauth_token=a%26b%20c");
  reset_deployment();
}

#ifndef _WIN32
// The opener is run directly, the URL its one argument, without the
// client secret in its environment. A stand-in xdg-open records what it got.
TEST(Browser, OpenerGetsTheUrlAsItsOneArgumentAndNoSecret) {
  std::string dir = std::string(QM_BINARY_DIR) + "/browser-test-" + std::to_string(getpid());
  std::string record = dir + "/record";
  std::string cmd = "mkdir -p '" + dir + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  {
    std::ofstream s(dir + "/xdg-open");
    // Records the argument count, the first argument and the number of matching environment lines,
    // where grep -c prints 0 for none. Writing to .tmp and renaming keeps the polling loop below
    // from reading half a record.
    s << "#!/bin/sh\n{ echo \"$#\"; printf '%s\\n' \"$1\"; env | grep -c '^QUILLMERE_CONSUMER_SECRET=' ; } > '"
      << record << ".tmp'\nmv '" << record << ".tmp' '" << record << "'\n";
  }
  ASSERT_EQ(std::system(("chmod +x '" + dir + "/xdg-open'").c_str()), 0);
  std::string old_path = getenv("PATH") ? getenv("PATH") : "";
  // The test's folder goes first so that its xdg-open wins; the old path stays because the script
  // needs env, grep and mv.
  setenv("PATH", (dir + ":" + old_path).c_str(), 1);
  setenv("QUILLMERE_CONSUMER_SECRET", "do-not-pass-me", 1);
  // The space, semicolon and $(id) would be split or run if a shell saw this text, so an exact
  // match in the record proves it was passed on untouched.
  const char* url = "https://web.example/oauth/authorize?oauth_token=a b;touch x$(id)";
  EXPECT_EQ(platform_open_browser(url), 1);
  setenv("PATH", old_path.c_str(), 1);
  unsetenv("QUILLMERE_CONSUMER_SECRET");
  std::string got;
  // Polls for about 5 seconds, since the script may still be running when the call above returns.
  for (int i = 0; i < 500 && got.empty(); i++) {
    std::ifstream in(record);
    std::stringstream ss;
    ss << in.rdbuf();
    got = ss.str();
    if (got.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(got, std::string("1\n") + url + "\n0\n");
  std::system(("rm -rf '" + dir + "'").c_str());
}

// The opener's failure is seen: not there, or ending with a status other
// than 0 (xdg-open when no browser starts, as Chromium run as root); one
// still running after the wait has started a browser.
TEST(Browser, OpenerFailureIsReported) {
  std::string dir = std::string(QM_BINARY_DIR) + "/browser-fail-" + std::to_string(getpid());
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
  const struct {
    const char* what;
    const char* script;  // null: no xdg-open at all
    // The 0.5 second script must end within the opener's wait and the 4 second one must outlast
    // it. The latter expects 1 although it would exit with 1, because that status comes too late
    // to count.
    int answer;
  } cases[] = {
      {"succeeds", "exit 0", 1},
      {"fails", "echo 'no browser' >&2; exit 3", 0},
      {"fails after a while", "/bin/sleep 0.5; exit 1", 0},
      {"killed", "kill -9 $$", 0},
      {"keeps running (the browser's own window)", "/bin/sleep 4; exit 1", 1},
      {"missing", nullptr, 0},
  };
  std::string old_path = getenv("PATH") ? getenv("PATH") : "";
  for (const auto& c : cases) {
    std::string opener = dir + "/xdg-open";
    // Clears the previous row's script; otherwise the row without one would still find an opener.
    std::remove(opener.c_str());
    if (c.script) {
      // The temporary stream closes at the end of this statement, so the script is complete on
      // disk before chmod and the launch.
      std::ofstream(opener) << "#!/bin/sh\n" << c.script << "\n";
      ASSERT_EQ(std::system(("chmod +x '" + opener + "'").c_str()), 0);
    }
    // Only the test's folder: no other xdg-open is found.
    setenv("PATH", dir.c_str(), 1);
    EXPECT_EQ(platform_open_browser("https://web.example/oauth/authorize?oauth_token=t"), c.answer) << c.what;
    // Restored in every round because the next chmod and the final rm are looked up on PATH. The
    // scripts call /bin/sleep by its full path for the same reason.
    setenv("PATH", old_path.c_str(), 1);
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}
#endif

}  // namespace
