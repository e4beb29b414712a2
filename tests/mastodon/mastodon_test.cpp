// The Mastodon source against the local double over real TLS: the code
// flow, the hashtag stream into the ring, its faults, the stop time, and
// posting.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/display_state.h"
#include "core/tweet_ring.h"
#include "base/utf.h"
#include "service/authorise.h"
#include "service/deployment.h"
#include "service/http_exchange.h"
#include "shell/input_keys.h"
#include "shell/service_bridge.h"
#include "service/post.h"
#include "service/stream.h"
#include "settings/config.h"
#include "sources/mastodon_api.h"
#include "sources/mastodon_post.h"
#include "sources/mastodon_stream.h"
#include "sources/source.h"
#include "sources/sse.h"
#include "support/mastodon_double.h"
#include "support/ring_helpers.h"

namespace {

using mastodon_double::Step;
using Clock = std::chrono::steady_clock;

// Asks every 2 ms and once more at the deadline. The predicate runs many times, so one that takes
// entries out of the ring has to collect them outside itself.
template <class F>
bool wait_until(F pred, int timeout_ms = 8000) {
  auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return pred();
}

// Strips the line ends at the end of the file and adds one blank line, so each fixture is exactly
// one complete event wherever a script places it.
std::string fixture(const char* name) {
  std::ifstream in(std::string(QM_SHARED_TESTDATA) + "/sources/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  std::string t = s.str();
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  return t + "\n\n";
}

// The documented update with a sentence before its hashtag.
std::string update_event(const std::string& words) {
  std::string e = fixture("mastodon-sse-hashtag-update.txt");
  size_t at = e.find("\"content\":\"<p>");
  // 14 is the length of the searched text, so the words land right behind the opening <p>. With
  // the hashtag filter on, only they remain: "first" gives the entry "first".
  if (at != std::string::npos) e.insert(at + 14, words + " ");
  return e;
}

// The units are separate atomics, so they are loaded one at a time up to the first zero or the end
// of the field.
std::u16string failure_text() {
  std::u16string t;
  for (int i = 0; i < FAILURE_TEXT_UNITS; i++) {
    char16_t c = display_state.failure_text[i].load();
    if (!c) break;
    t += c;
  }
  return t;
}

std::u16string info_text() {
  // The returned copy is made before hold is destroyed, so the text is read entirely under the
  // lock.
  DisplayLockHold hold;
  return display_state.info_text;
}

// All tests share one double, so SetUp puts its switches back to normal each time. Its counters
// are not put back, which is why tests note a count before they act and compare with that.
class MastodonTest : public ::testing::Test {
 protected:
  static mastodon_double::Instance* instance;
  static void SetUpTestSuite() { instance = new mastodon_double::Instance; }
  static void TearDownTestSuite() {
    delete instance;
    instance = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(instance->ok()) << "the Mastodon double could not set up TLS";
    reset_deployment();
    // The connections use real TLS, so the client has to know the double's certificate file before
    // the first request.
    snprintf(deployment.ca_file, sizeof deployment.ca_file, "%s", instance->ca_file().c_str());
    reset_display_state();
    reset_tweet_ring();
    // The lock has to exist before a worker starts or a DisplayLockHold is made. TearDown closes
    // it last, once the workers have been stopped.
    display_lock_create();
    set_filters(1, 1, 1, 1);
    instance->refuse_tokens(false);
    instance->limit_posts(false);
    instance->set_max_characters(500);
    instance->stream_media_type("text/event-stream");
    instance->set_stream_script({});
    instance->fail_description(false);
    token = instance->issue_token();
    stream_set_reconnect(1);  // as the overlay sets it from its settings
  }
  void TearDown() override {
    // A stalled stream is let go first, then the source and the post worker are stopped, so
    // nothing of this test is still running when the next one sets up.
    instance->release_stall();
    source_stop();
    stop_post_worker();
    set_input_post(nullptr);
    stream_set_reconnect(0);
    display_lock_close();
  }
  std::string token;
};
mastodon_double::Instance* MastodonTest::instance = nullptr;

// The browser of the test: fetches the authorise page and reads the code
// from it, as the user would copy it.
struct Browser {
  std::string code;
  std::string url;
};

// Stands in for open_browser. On any failure code stays as it was, so the flow goes on with
// whatever was there before.
void browse(const char* url, void* user) {
  Browser* b = static_cast<Browser*>(user);
  b->url = url;
  char page[8192];
  if (http_exchange(url, page, sizeof page, nullptr, nullptr) != 200) return;
  const char* v = strstr(page, "class=\"oauth-code\" readonly type=\"text\" value=\"");
  if (!v) return;
  v += strlen("class=\"oauth-code\" readonly type=\"text\" value=\"");
  const char* e = strchr(v, '"');
  if (e) b->code.assign(v, static_cast<size_t>(e - v));
}

int type_code(char* code, size_t capacity, void* user) {
  // The blanks and the line end are put round the code on purpose: the flow has to strip them
  // before it sends the code.
  snprintf(code, capacity, "  %s \n", static_cast<Browser*>(user)->code.c_str());
  return 1;
}

// Collects what show_error is given. It outlives a single test, so each flow test clears it first.
std::vector<std::u16string> errors;
void record_error(const char16_t* text, const char16_t*, void*) { errors.push_back(text); }

}  // namespace

TEST_F(MastodonTest, TheCodeFlowRegistersAuthorisesWithPkceAndKeepsTheToken) {
  SourceSettings s;
  // There is no client id yet, so the first flow has to register an app before it can ask for a
  // code.
  memset(&s, 0, sizeof s);
  snprintf(s.instance, sizeof s.instance, "%s", instance->host().c_str());
  Browser browser;
  AuthUi ui;
  // Callbacks that are not set stay null. This test leaves wait_exchange that way; the next one
  // sets it.
  memset(&ui, 0, sizeof ui);
  ui.open_browser = browse;
  ui.prompt_pin = type_code;
  ui.show_error = record_error;
  ui.user = &browser;
  errors.clear();
  int apps_before = instance->apps_registered();
  ASSERT_EQ(mastodon_authorise(&ui, &s), 1);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(instance->apps_registered(), apps_before + 1);
  EXPECT_STRNE(s.mastodon_client_id, "");
  EXPECT_STRNE(s.mastodon_client_secret, "");
  EXPECT_EQ(std::string(s.mastodon_token).compare(0, 3, "tok"), 0);
  auto q = instance->last_authorize_query();
  EXPECT_EQ(q["response_type"], "code");
  EXPECT_EQ(q["scope"], "read write:statuses");
  EXPECT_EQ(q["redirect_uri"], "urn:ietf:wg:oauth:2.0:oob");
  EXPECT_EQ(q["code_challenge_method"], "S256");
  // The challenge is a SHA-256 hash in base64url without padding: 32 bytes are 256 bits, at 6 bits
  // a character that makes 43.
  EXPECT_EQ(q["code_challenge"].size(), 43u);
  auto f = instance->last_token_form();
  EXPECT_EQ(f["code"], browser.code);  // the blanks around the typed code went
  EXPECT_EQ(f["code_verifier"].size(), 43u);

  // A second 認証 uses the app already registered.
  ASSERT_EQ(mastodon_authorise(&ui, &s), 1);
  EXPECT_EQ(instance->apps_registered(), apps_before + 1);

  // A wrong code is refused with the token message.
  ui.prompt_pin = [](char* code, size_t capacity, void*) {
    snprintf(code, capacity, "not-a-code");
    return 1;
  };
  // Kept to show that a failed flow leaves the earlier token in place.
  char kept[SOURCE_TEXT_BYTES];
  memcpy(kept, s.mastodon_token, sizeof kept);
  EXPECT_EQ(mastodon_authorise(&ui, &s), 0);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], kMastodonTokenFailed);
  EXPECT_STREQ(s.mastodon_token, kept);
}

// A front end's wait: until the exchange is done (bounded; a wait given up
// answers 0, as a cancel would).
int wait_polling(int (*done)(void* job), void* job, void*) {
  return wait_until([&] { return done(job) != 0; }, 30000) ? 1 : 0;
}

// Gives up at once without asking done, so the flow returns while its worker may still be busy
// with the request.
int wait_given_up(int (*)(void* job), void*, void*) { return 0; }

TEST_F(MastodonTest, TheExchangesRunOnWorkersAndACancelledWaitEndsTheFlow) {
  SourceSettings s;
  memset(&s, 0, sizeof s);
  snprintf(s.instance, sizeof s.instance, "%s", instance->host().c_str());
  Browser browser;
  AuthUi ui;
  memset(&ui, 0, sizeof ui);
  ui.open_browser = browse;
  ui.prompt_pin = type_code;
  ui.show_error = record_error;
  ui.wait_exchange = wait_polling;
  ui.user = &browser;
  errors.clear();
  ASSERT_EQ(mastodon_authorise(&ui, &s), 1);
  EXPECT_EQ(std::string(s.mastodon_token).compare(0, 3, "tok"), 0);
  EXPECT_TRUE(errors.empty());

  // Cancelled while the app is being registered: no app, no message, and
  // the worker left behind ends by itself.
  SourceSettings fresh;
  memset(&fresh, 0, sizeof fresh);
  snprintf(fresh.instance, sizeof fresh.instance, "%s", instance->host().c_str());
  ui.wait_exchange = wait_given_up;
  EXPECT_EQ(mastodon_authorise(&ui, &fresh), 0);
  EXPECT_TRUE(errors.empty());
  // The worker left behind must not write its result into the caller's settings.
  EXPECT_STREQ(fresh.mastodon_client_id, "");
  // Waits for that worker to end, so that it does not run on into the next test.
  EXPECT_TRUE(wait_until([] { return mastodon_exchanges_running() == 0; }));
}

TEST_F(MastodonTest, PkceChallengeIsTheRfcExample) {
  char challenge[PKCE_CHALLENGE_BYTES];
  // A known pair of verifier and challenge checks the hash and the encoding together. A challenge
  // compared only with our own output could be wrong in both places.
  ASSERT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk", challenge), 1);
  EXPECT_STREQ(challenge, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  char a[PKCE_VERIFIER_BYTES], b[PKCE_VERIFIER_BYTES];
  ASSERT_EQ(make_pkce(a, challenge), 1);
  ASSERT_EQ(make_pkce(b, challenge), 1);
  EXPECT_EQ(strlen(a), 43u);
  // Two calls must give different verifiers, since each flow needs a secret of its own.
  EXPECT_STRNE(a, b);
}

TEST_F(MastodonTest, InstanceDescriptionGivesStreamingBaseAndLimit) {
  // Differs from the 500 that SetUp sets, so the number checked below can only come from this
  // answer.
  instance->set_max_characters(321);
  MastodonInstance info;
  static char answer[MASTODON_ANSWER_BYTES];
  ASSERT_EQ(mastodon_read_instance(instance->host().c_str(), &info, answer, sizeof answer), 200);
  EXPECT_EQ(std::string(info.streaming_base), "https://" + instance->host());
  EXPECT_EQ(info.max_characters, 321);
}

TEST_F(MastodonTest, FixtureEventsBecomeEntriesWithHeartbeatsBetween) {
  // Of these events only the two updates give entries; the delete, the status update and the
  // heartbeats give none. The stall at the end keeps the stream open, so the status is still
  // connected when it is checked.
  instance->set_stream_script({{Step::Send, ":thump\n", 0},
                               {Step::Send, update_event("first"), 0},
                               {Step::Send, ":thump\n", 0},
                               {Step::Send, fixture("mastodon-sse-hashtag-delete.txt"), 0},
                               {Step::Send, fixture("mastodon-sse-hashtag-status-update.txt"), 0},
                               {Step::Send, update_event("second"), 0},
                               {Step::Stall, "", 0}});
  mastodon_connect(instance->host().c_str(), token.c_str(), "#test");
  std::vector<std::u16string> got;
  // take_entries empties the ring, so what each poll finds is added to got. The display lock is
  // held meanwhile, because the worker fills the same ring.
  ASSERT_TRUE(wait_until([&] {
    DisplayLockHold hold;
    for (auto& e : take_entries()) got.push_back(e);
    return got.size() >= 2;
  }));
  EXPECT_EQ(got, (std::vector<std::u16string>{u"first", u"second"}));
  EXPECT_EQ(display_state.status_code.load(), STATUS_CONNECTED);
  // The tag was given as "#test" but goes into the query without its "#", while connected_hashtag
  // below keeps it.
  EXPECT_EQ(instance->last_stream_target(), "/api/v1/streaming/hashtag?tag=test");
  EXPECT_EQ(instance->last_stream_authorization(), "Bearer " + token);
  ASSERT_NE(connected_hashtag(), nullptr);
  EXPECT_EQ(std::u16string(connected_hashtag()), u"#test");
}

TEST_F(MastodonTest, ARefusedTokenAsksForAuthorisationAndIsNotRetried) {
  instance->refuse_tokens(true);
  int before = instance->streams_started();
  mastodon_connect(instance->host().c_str(), token.c_str(), "test");
  // The worker has to end by itself, as nothing stops it here. That is what tells a refusal from a
  // failure that is tried again.
  ASSERT_TRUE(wait_until([] { return !mastodon_worker_running(); }));
  EXPECT_EQ(display_state.status_code.load(), STATUS_FAILURE_TEXT);
  EXPECT_EQ(failure_text(), u"connect failed : Unauthorized 認証をしてください");
  // The count has not moved, so no stream was opened with the refused token.
  EXPECT_EQ(instance->streams_started(), before);
  EXPECT_EQ(mastodon_stream_state(), STREAM_STATE_REFUSED);
}

// The connection's state, which the tray icon shows: connected while the
// stream is open, none after a stop.
TEST_F(MastodonTest, TheStateFollowsTheConnection) {
  instance->set_stream_script({{Step::Stall, "", 0}});
  mastodon_connect(instance->host().c_str(), token.c_str(), "test");
  ASSERT_TRUE(wait_until([] { return mastodon_stream_state() == STREAM_STATE_CONNECTED; }));
  // shell_stream_state answers for the source named in the global config, so that has to say
  // mastodon here. The last line of the test puts it back for the tests that follow.
  config.sources = SourceSettings{};
  snprintf(config.sources.source, sizeof config.sources.source, "%s", "mastodon");
  EXPECT_EQ(shell_stream_state(), STREAM_STATE_CONNECTED);
  instance->release_stall();
  stop_mastodon_worker();
  EXPECT_EQ(mastodon_stream_state(), STREAM_STATE_NONE);
  config.sources = SourceSettings{};
}

// With the reconnect setting off a drop ends the connection, as it does on
// the classic stream.
TEST_F(MastodonTest, WithReconnectOffADropEndsTheConnection) {
  // Overrides the 1 from SetUp and comes before the connect, so the worker has it from the start.
  stream_set_reconnect(0);
  instance->set_stream_script({{Step::Send, update_event("only"), 0}, {Step::Close, "", 0}});
  int before = instance->streams_started();
  mastodon_connect(instance->host().c_str(), token.c_str(), "test");
  ASSERT_TRUE(wait_until([] { return !mastodon_worker_running(); }));
  EXPECT_EQ(mastodon_stream_state(), STREAM_STATE_ENDED);
  EXPECT_EQ(display_state.status_code.load(), STATUS_DISCONNECTED);
  // Exactly one stream: after the drop no second try was made.
  EXPECT_EQ(instance->streams_started(), before + 1);
}

TEST_F(MastodonTest, AnotherMediaTypeFailsWithIt) {
  instance->stream_media_type("text/html; charset=utf-8");
  instance->set_stream_script({{Step::Stall, "", 0}});
  mastodon_connect(instance->host().c_str(), token.c_str(), "test");
  ASSERT_TRUE(wait_until([] { return display_state.status_code.load() == STATUS_FAILURE_TEXT; }));
  // The message carries the whole header value, its charset included.
  EXPECT_EQ(failure_text(), u"connect failed : not an event stream (text/html; charset=utf-8)");
}

TEST_F(MastodonTest, ACloseMidEventLeavesNoPartialEntryAndTheStreamComesBack) {
  std::string second = update_event("again");
  // The second event is cut in the middle and the connection closed, so its first half is in the
  // reader's hands when the stream ends.
  instance->set_stream_script({{Step::Send, update_event("before"), 0},
                               {Step::Send, second.substr(0, second.size() / 2), 0},
                               {Step::Close, "", 0}});
  mastodon_connect(instance->host().c_str(), token.c_str(), "test");
  std::vector<std::u16string> got;
  // Waits for the disconnected status as well as the entry, so the drop has been noticed before
  // the script is changed for the next connection.
  ASSERT_TRUE(wait_until([&] {
    DisplayLockHold hold;
    for (auto& e : take_entries()) got.push_back(e);
    return got.size() >= 1 && instance->streams_started() >= 1 &&
           display_state.status_code.load() == STATUS_DISCONNECTED;
  }));
  int started = instance->streams_started();
  // The next try comes after 0.8 to 1.2 s, and its events are read whole.
  instance->set_stream_script({{Step::Send, second, 0}, {Step::Stall, "", 0}});
  ASSERT_TRUE(wait_until([&] {
    DisplayLockHold hold;
    for (auto& e : take_entries()) got.push_back(e);
    return got.size() >= 2;
  }));
  EXPECT_GT(instance->streams_started(), started);
  // "again" appears once, so the half event gave nothing and did not spoil the whole one sent
  // after it.
  EXPECT_EQ(got, (std::vector<std::u16string>{u"before", u"again"}));
}

TEST_F(MastodonTest, AnEventTooBigIsSkippedWithReadBufferOver) {
  // The letters alone number SSE_EVENT_BYTES, so with the lines around them the event is sure to
  // be over the limit.
  std::string big = "event: update\ndata: {\"content\":\"<p>" + std::string(SSE_EVENT_BYTES, 'x') + "</p>\"}\n\n";
  instance->set_stream_script({{Step::Send, big, 0}, {Step::Stall, "", 0}});
  mastodon_connect(instance->host().c_str(), token.c_str(), "test");
  ASSERT_TRUE(wait_until([] { return display_state.status_code.load() == STATUS_READ_BUFFER_OVER; }));
  // The next connection brings an event that fits; this one ends.
  instance->set_stream_script({{Step::Send, update_event("after"), 0}, {Step::Stall, "", 0}});
  // Comes after the new script is set. The other way round, the worker could reconnect while the
  // old script still stood and get the big event again.
  instance->release_stall();
  std::vector<std::u16string> got;
  ASSERT_TRUE(wait_until([&] {
    DisplayLockHold hold;
    for (auto& e : take_entries()) got.push_back(e);
    return !got.empty();
  }));
  EXPECT_EQ(got, (std::vector<std::u16string>{u"after"}));
}

TEST_F(MastodonTest, StopIsPromptOnAStalledStreamAndBetweenTries) {
  instance->set_stream_script({{Step::Stall, "", 0}});
  double worst = 0;
  std::vector<double> times;
  for (int i = 0; i < 5; i++) {
    mastodon_connect(instance->host().c_str(), token.c_str(), "test");
    // Waits until the stream is open, so the stop meets a worker blocked in a read and not one
    // still connecting.
    ASSERT_TRUE(wait_until([] { return display_state.status_code.load() == STATUS_CONNECTED; }));
    auto t0 = Clock::now();
    stop_mastodon_worker();
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    times.push_back(ms);
    if (ms > worst) worst = ms;
    // The thread handle must be gone after each stop, as the next pass starts a new worker.
    EXPECT_EQ(display_state.source_thread, nullptr);
  }
  std::sort(times.begin(), times.end());
  // The times are printed and not checked. With five sorted values, index 5 / 2 = 2 is the median.
  std::printf("[ figure ] stop_mastodon_worker on a stalled stream: min %.2f ms, median %.2f ms, max %.2f ms\n",
              times.front(), times[times.size() / 2], times.back());
  // Between tries: the stream ends at once, the worker waits to try again.
  instance->set_stream_script({});
  mastodon_connect(instance->host().c_str(), token.c_str(), "test");
  // Disconnected means that the empty script has run out and the worker is about to wait before
  // its next try, which is where the stop should find it.
  ASSERT_TRUE(wait_until([] { return display_state.status_code.load() == STATUS_DISCONNECTED; }));
  auto t0 = Clock::now();
  stop_mastodon_worker();
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  std::printf("[ figure ] stop_mastodon_worker while waiting to reconnect: %.2f ms\n", ms);
  EXPECT_FALSE(mastodon_worker_running());
  // After the stop the worker writes nothing more: the stop ended its wait
  // and joined its thread.
  EXPECT_EQ(mastodon_last_stop_joined(), 1);
}

TEST_F(MastodonTest, TriesAgainLaterEachTimeAndAStopEndsTheLongWait) {
  // The server is down: the waits between tries grow (0.5-1 s, 1-2 s, 2-4 s,
  // then 4-8 s).
  instance->fail_description(true);
  int before = instance->description_requests();
  // Every try begins with a request for the instance's description, so counting those requests
  // counts the tries.
  mastodon_connect(instance->host().c_str(), token.c_str(), "test");
  auto t0 = Clock::now();
  // Four requests have three waits between them, at most 1 + 2 + 4 = 7 s. The default limit of 8 s
  // would leave little room, hence 12 s.
  ASSERT_TRUE(wait_until([&] { return instance->description_requests() >= before + 4; }, 12000));
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  // The clock starts only after the connect, when the first wait may already have begun, so 50 ms
  // are allowed off the 3500.
  EXPECT_GE(ms, 500 + 1000 + 2000 - 50);  // three waits, each at least half its step
  // The fourth answer shown: the worker is in its fourth wait.
  ASSERT_TRUE(wait_until([] { return display_state.status_code.load() == STATUS_CONNECT_FAILED; }));
  // Now in the fourth wait, longer than a stop waits: the stop ends it.
  t0 = Clock::now();
  stop_mastodon_worker();
  std::printf("[ figure ] stop_mastodon_worker in a 4-8 s wait between tries: %.2f ms\n",
              std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  EXPECT_EQ(mastodon_last_stop_joined(), 1);
}

TEST_F(MastodonTest, APostCarriesTheTextTheTagAndAnIdempotencyKey) {
  // The post worker has to run before anything is queued, as it is what sends the posts.
  ASSERT_EQ(start_post_worker(), 1);
  instance->set_stream_script({{Step::Stall, "", 0}});
  Config c;
  config_set_defaults(c);
  snprintf(c.sources.source, sizeof c.sources.source, "mastodon");
  snprintf(c.sources.instance, sizeof c.sources.instance, "%s", instance->host().c_str());
  snprintf(c.sources.mastodon_token, sizeof c.sources.mastodon_token, "%s", token.c_str());
  snprintf(c.hashtag, sizeof c.hashtag, "quillmere");
  // Nothing else in this test names a posting account, so the post below also shows that
  // connecting a source sets it.
  source_connect(c);
  ASSERT_TRUE(wait_until([] { return display_state.status_code.load() == STATUS_CONNECTED; }));
  size_t before = instance->posts().size();
  // 0 means that the post was taken; a text that is too long gives 1, as the next test shows.
  ASSERT_EQ(mastodon_queue_post(u"こんにちは & hi", u"quillmere"), 0);
  // Waits for the post to arrive and for the worker to be done with it, so the next one is not
  // queued while this is still pending.
  ASSERT_TRUE(wait_until([&] { return instance->posts().size() == before + 1 && !post_is_pending(); }));
  mastodon_double::Post p = instance->posts().back();
  // The body is compared byte for byte: a space is %20 and not "+", "&" is %26 so that it does not
  // end the field, and "#" is %23. The tag is joined on with one space.
  EXPECT_EQ(p.body, "status=%E3%81%93%E3%82%93%E3%81%AB%E3%81%A1%E3%81%AF%20%26%20hi%20%23quillmere");
  EXPECT_EQ(p.form["status"], "こんにちは & hi #quillmere");
  EXPECT_EQ(p.authorization, "Bearer " + token);
  EXPECT_EQ(p.content_type, "application/x-www-form-urlencoded");
  EXPECT_EQ(p.idempotency_key.size(), 32u);
  // The next post has a key of its own.
  ASSERT_EQ(mastodon_queue_post(u"two", nullptr), 0);
  ASSERT_TRUE(wait_until([&] { return instance->posts().size() == before + 2 && !post_is_pending(); }));
  // The instance uses the key to recognise a repeated request, so two different posts must never
  // share one.
  EXPECT_NE(instance->posts().back().idempotency_key, p.idempotency_key);
  EXPECT_EQ(instance->posts().back().form["status"], "two");
}

TEST_F(MastodonTest, TheInstancesLengthRuleAndA429) {
  ASSERT_EQ(start_post_worker(), 1);
  instance->set_max_characters(10);
  instance->set_stream_script({{Step::Stall, "", 0}});
  // This test connects without a Config, so it hands over the posting account itself.
  mastodon_set_post_account(instance->host().c_str(), token.c_str());
  mastodon_connect(instance->host().c_str(), token.c_str(), "t");
  ASSERT_TRUE(wait_until([] { return display_state.status_code.load() == STATUS_CONNECTED; }));
  // The limit comes from the description read while connecting, so it can be relied on only after
  // the wait above.
  EXPECT_EQ(mastodon_max_characters(), 10);
  EXPECT_EQ(mastodon_queue_post(u"0123456789", nullptr), 0);  // ten: fits
  ASSERT_TRUE(wait_until([] { return !post_is_pending(); }));
  EXPECT_EQ(mastodon_queue_post(u"0123456", u"t"), 0);  // "0123456 #t": ten
  ASSERT_TRUE(wait_until([] { return !post_is_pending(); }));
  // 8 characters, a space and "#t" make 11, one over the limit, and the tag counts like the rest.
  EXPECT_EQ(mastodon_queue_post(u"01234567", u"t"), 1);  // eleven
  EXPECT_EQ(mastodon_queue_post(u"https://example.com/a/very/long/path", nullptr), 1);  // a link is 23
  // "see " is 4, the link counts as 23 whatever its length, and " ok" is 3, so 30 in all.
  EXPECT_EQ(mastodon_status_length("see https://example.com/a/very/long/path ok"), 4 + 23 + 3);
  // Counts characters and not units or bytes: the emoji takes two UTF-16 units or four bytes but
  // counts as 1.
  EXPECT_EQ(mastodon_status_length("あいう😀"), 4);

  instance->limit_posts(true);
  // Clears the line, so the text read below can only come from the post that follows.
  set_info_text(0, nullptr);
  ASSERT_EQ(mastodon_queue_post(u"x", nullptr), 0);
  ASSERT_TRUE(wait_until([] { return !post_is_pending(); }));
  EXPECT_EQ(info_text(), kPostWait);
  instance->limit_posts(false);
  instance->refuse_tokens(true);
  // A refused token gives a different message from the 429 above, which only asks the user to
  // wait.
  ASSERT_EQ(mastodon_queue_post(u"y", nullptr), 0);
  ASSERT_TRUE(wait_until([] { return !post_is_pending(); }));
  EXPECT_EQ(info_text(), kPostFailed);
}

TEST_F(MastodonTest, TheInputBoxPostsThroughTheConnectedSource) {
  ASSERT_EQ(start_post_worker(), 1);
  instance->set_stream_script({{Step::Stall, "", 0}});
  // The global config and not a local one, because the key handler below is given no settings and
  // has to find them itself.
  Config& c = config;
  config_set_defaults(c);
  c.tweet_form = 1;
  c.tweet_hash = 1;
  snprintf(c.sources.source, sizeof c.sources.source, "mastodon");
  snprintf(c.sources.instance, sizeof c.sources.instance, "%s", instance->host().c_str());
  snprintf(c.sources.mastodon_token, sizeof c.sources.mastodon_token, "%s", token.c_str());
  // Written with its "#" here and without it in the earlier post test; both end up with a single
  // "#" in the status.
  snprintf(c.hashtag, sizeof c.hashtag, "#quillmere");
  // The classic tokens are passed as for any source. The source named in config decides that this
  // connects to Mastodon.
  shell_stream_connect(c.oauth_token, c.oauth_token_secret, c.hashtag);
  ASSERT_TRUE(wait_until([] { return display_state.status_code.load() == STATUS_CONNECTED; }));
  struct Box {
    std::u16string text = u"from the box";
  } box;
  // Plays the part of the window's text box. The callbacks capture nothing and reach the box only
  // through user, so box has to outlive host's use.
  InputBoxHost host;
  host.get_text = [](char16_t* out, int capacity, void* user) {
    utf16_copy(out, capacity, static_cast<Box*>(user)->text.c_str());
  };
  host.text_length = [](void* user) { return static_cast<int>(static_cast<Box*>(user)->text.size()); };
  host.clear_text = [](void* user) { static_cast<Box*>(user)->text.clear(); };
  host.set_shown = [](int, void*) {};
  host.user = &box;
  size_t before = instance->posts().size();
  input_box_key_down(INPUT_KEY_ENTER, 0, 0, 100000, &host);
  ASSERT_TRUE(wait_until([&] { return instance->posts().size() == before + 1; }));
  EXPECT_EQ(instance->posts().back().form["status"], "from the box #quillmere");
  // The box is emptied through clear_text once its text has been taken for posting.
  EXPECT_TRUE(box.text.empty());
}
#endif
