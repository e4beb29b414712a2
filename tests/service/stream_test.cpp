/*
 * Checks the stream from its smallest parts up to the whole: the track body and the line assembler
 * as plain functions, then the platform request calls, then the worker thread that runs a
 * connection. The last two talk to a test service in this process, which plays a script of sends,
 * pauses, stalls and closes, so a script is set before the connection it is meant for. The worker
 * reports through the global display_state and tweet_ring, and the tests poll those with
 * wait_until. Because that state outlives a test, the worker must be stopped before it is reset.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/display_state.h"
#include "core/tweet_ring.h"
#include "platform/http.h"
#include "platform/http_internal.h"
#include "service/deployment.h"
#include "service/oauth.h"
#include "service/stream_internal.h"
#include "support/service_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using test_service::StreamStep;

using test_service::wait_until;

// The worker thread changes this value, so tests poll it through wait_until instead of reading it
// once after an action.
[[maybe_unused]] int32_t status() { return display_state.status_code.load(); }

// Copies the text unit by unit up to its zero, or up to FAILURE_TEXT_UNITS if there is none. Each
// unit is loaded separately, so a copy made during a write could mix two texts; the tests call
// this after the worker has ended.
[[maybe_unused]] std::u16string failure_text() {
  char16_t t[FAILURE_TEXT_UNITS];
  int n = 0;
  for (; n < FAILURE_TEXT_UNITS && (t[n] = display_state.failure_text[n].load()); n++) {
  }
  return std::u16string(t, n);
}

// The texts in the ring, oldest first.
[[maybe_unused]] std::vector<std::u16string> ring_texts() {
  // Walks the slots from index 0 and stops at the first null one, so a ring that is not full gives
  // a shorter list and an empty ring an empty one.
  std::vector<std::u16string> out;
  for (int i = 0; i < TWEET_RING_SLOTS; i++) {
    TweetSlot* s = ring_walk_slot(i);
    if (!s) break;
    out.emplace_back(s->text);
  }
  return out;
}

// The steps share one shape: kind, bytes, milliseconds. A send has no time, a sleep has no bytes,
// and a stall or close has neither.
[[maybe_unused]] StreamStep send(const std::string& s) { return {StreamStep::Send, s, 0}; }
[[maybe_unused]] StreamStep sleep_ms(int ms) { return {StreamStep::Sleep, "", ms}; }
[[maybe_unused]] StreamStep stall() { return {StreamStep::Stall, "", 0}; }
[[maybe_unused]] StreamStep close_now() { return {StreamStep::Close, "", 0}; }

// The text goes into the JSON unescaped, so it must hold no quote or backslash. The CR at the end
// completes the line for the assembler. Posts built here share the id 1, and the ring tests still
// expect each of them to arrive.
[[maybe_unused]] std::string post(const std::string& text) { return "{\"text\":\"" + text + "\",\"id\":1}\r\n"; }

// ---------------------------------------------------------------------------
// The track list and body.

TEST(TrackBody, SpacesBecomeCommas) {
  // Each space turns into its own comma, which is then percent-encoded as %2C: two spaces give two
  // commas only if they are not treated as one separator, and the second case expects a single
  // one. A space at the front or back still leaves its comma, and an empty hashtag leaves the bare
  // key.
  struct Case {
    const char* hashtag;
    const char* body;
  } cases[] = {
      {"#a #b", "track=%23a%2C%23b"},
      {"#a  #b", "track=%23a%2C%23b"},
      {" #a", "track=%2C%23a"},
      {"#a ", "track=%23a%2C"},
      {"#\xE3\x81\x82", "track=%23%E3%81%82"},
      {"", "track="},
  };
  for (const Case& c : cases) {
    char body[TRACK_BODY_BYTES];
    make_track_body(c.hashtag, body);
    EXPECT_STREQ(body, c.body) << c.hashtag;
  }
}

// The body must be 6 + 170 * 9 = 1536 characters: the prefix "track=", then nine characters for
// each three-byte letter kept. A cut inside a letter would encode one or two stray bytes, and the
// length would no longer fit that sum.
TEST(TrackBody, LongHashtagIsCutAtACharacterBoundary) {
  std::string tag;
  for (int i = 0; i < 200; i++) tag += "\xE3\x81\x82";  // 600 bytes
  char body[TRACK_BODY_BYTES];
  make_track_body(tag.c_str(), body);
  EXPECT_EQ(strlen(body), 6u + 170 * 9);  // 510 bytes: 170 whole characters
}

// ---------------------------------------------------------------------------
// The line assembler.

int collect(char* line, void* user) {
  // The user pointer is the vector that feed_in_chunks passes along. push_back copies the
  // characters, so the collected lines do not depend on the assembler's buffer afterwards.
  static_cast<std::vector<std::string>*>(user)->push_back(line);
  return 1;
}

// Feeds the bytes in pieces whose sizes are taken from the list in turn, starting over when the
// list runs out, and returns the lines handed on. It does not zero the overflow count; a caller
// can let it run over several feeds.
std::vector<std::string> feed_in_chunks(const std::string& bytes, const std::vector<int>& sizes, int* overflows) {
  static StreamBuffer b;
  // The buffer is static and so survives the call. Without this reset an unfinished tail such as
  // "part" would be joined to the first bytes of the next feed.
  b.count = 0;
  std::vector<std::string> lines;
  size_t at = 0;
  size_t k = 0;
  while (at < bytes.size()) {
    // The last piece is cut to what is left. With 16394 bytes and the size 4096 there are four
    // full pieces and then one of 10.
    int n = std::min<int>(sizes[k++ % sizes.size()], static_cast<int>(bytes.size() - at));
    stream_buffer_feed(&b, bytes.data() + at, n, collect, &lines, overflows);
    at += static_cast<size_t>(n);
  }
  return lines;
}

// The LF after a CR is not swallowed: it becomes the first character of the following line. "part"
// has no CR and is therefore not handed on.
TEST(LineAssembler, LinesEndAtCrAndTheLfStaysAtTheHead) {
  int overflows = 0;
  auto lines = feed_in_chunks("one\r\ntwo\r\nthree\r\npart", {1000}, &overflows);
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "\ntwo", "\nthree"}));
  // A line split over two reads is handed on once, when its CR arrives.
  lines = feed_in_chunks("spl", {3}, &overflows);
  // Also shows that "part" from the feed before is gone, since neither it nor "spl" has met a CR.
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(overflows, 0);
}

// Compares random cuttings of one text with the result of feeding it whole. The text is under 9000
// bytes, so even the single feed stays below the buffer size and no line may be lost.
TEST(LineAssembler, AnyChunkingGivesTheSameLines) {
  std::string bytes;
  for (int i = 0; i < 300; i++) bytes += post("entry " + std::to_string(i)) + (i % 7 == 0 ? "\r\n" : "");
  int overflows = 0;
  auto whole = feed_in_chunks(bytes, {static_cast<int>(bytes.size())}, &overflows);
  // The extra CR LF follows each i divisible by 7, from 0 to 294, which is 43 times. Such a blank
  // line is still handed on, holding just the LF left by the line before it.
  ASSERT_EQ(whole.size(), 300u + 43u);
  // A fixed seed gives the same sizes in each run, so the round number in a failure is enough to
  // repeat it.
  std::mt19937 rng(12345);
  for (int round = 0; round < 50; round++) {
    std::vector<int> sizes;
    // Odd rounds use pieces of 1 to 40 bytes, which often split a line or part a CR from its LF.
    // Even rounds go up to 5000 bytes, so one piece can complete many lines.
    for (int i = 0; i < 64; i++) sizes.push_back(1 + static_cast<int>(rng() % (round % 2 ? 40 : 5000)));
    EXPECT_EQ(feed_in_chunks(bytes, sizes, &overflows), whole) << "round " << round;
  }
  // The count ran on through the whole feed and the fifty rounds, so this one check covers them
  // together.
  EXPECT_EQ(overflows, 0);
}

TEST(LineAssembler, FullBufferWithoutCrIsDropped) {
  // These bytes fill the buffer exactly with no CR among them. They are dropped and counted once,
  // and the assembler starts again with an empty buffer at "tail".
  std::string bytes(STREAM_BUFFER_BYTES, 'x');
  bytes += "tail\rnext\r";
  int overflows = 0;
  auto lines = feed_in_chunks(bytes, {4096}, &overflows);
  EXPECT_EQ(overflows, 1);
  // The rest of the long line arrives as a line of its own.
  EXPECT_EQ(lines, (std::vector<std::string>{"tail", "next"}));
  // Exactly 16384 bytes ending in CR is a line, not an overflow.
  overflows = 0;
  lines = feed_in_chunks(std::string(STREAM_BUFFER_BYTES - 1, 'y') + "\r", {STREAM_BUFFER_BYTES}, &overflows);
  EXPECT_EQ(overflows, 0);
  ASSERT_EQ(lines.size(), 1u);
  // The CR ends the line but is not part of it, hence one byte less than was fed.
  EXPECT_EQ(lines[0].size(), static_cast<size_t>(STREAM_BUFFER_BYTES - 1));
}

// ---------------------------------------------------------------------------
// The request backend over plain HTTP (both platforms).

// Over plain HTTP and over HTTPS.
class StreamRequestBackend : public ::testing::TestWithParam<bool> {
 protected:
  // The test parameter is already set when the fixture is constructed, so the member can use it to
  // choose between plain HTTP (false) and HTTPS (true).
  test_service::Service service{GetParam()};
  void SetUp() override {
    // Stops the test if the service did not come up in the mode asked for; otherwise the HTTPS
    // half could pass without any TLS.
    ASSERT_EQ(service.tls(), GetParam());
    test_service::use_test_deployment(service.host(), service.ca_file());
  }

  // Reads the certificate file from the global deployment, so it is to be called after SetUp has
  // filled that in.
  HttpTarget target() { return HttpTarget{GetParam() ? 1 : 0, "localhost", service.port(), "/1/statuses/filter.json", deployment.ca_file}; }

  // Returns a request whose headers and body are sent, or null if it could not be opened. A failed
  // send is recorded but the request still comes back, and the caller has to close and release it.
  StreamRequest* open_and_send() {
    HttpTarget t = target();
    StreamRequest* r = platform_stream_open(&t);
    if (!r) return nullptr;
    char headers[1024];
    std::string url = service.url("/1/statuses/filter.json");
    // The signature covers the URL and the body, so the body given here must be the same text as
    // the one sent below.
    sign_post_headers(headers, sizeof headers, url.c_str(), "track=%23a", test_service::access_token(),
                      test_service::access_secret());
    EXPECT_EQ(platform_stream_send(r, headers, "track=%23a"), 1);
    return r;
  }
};

TEST_P(StreamRequestBackend, LinesArriveAsSentAndTheEndIsSeen) {
  SKIP_IF_WINE_MISSES_TLS_END(GetParam());
  // The pause keeps the two lines apart on the wire. Sent together, they could both come back from
  // the first read.
  service.set_stream_script({send("first\r\n"), sleep_ms(100), send("second\r\n"), close_now()});
  StreamRequest* r = open_and_send();
  ASSERT_NE(r, nullptr);
  int32_t code = 0;
  ASSERT_EQ(platform_stream_status(r, &code), 1);
  EXPECT_EQ(code, 200);
  char reason[64];
  EXPECT_EQ(platform_stream_reason(r, reason, sizeof reason), 1);
  EXPECT_STREQ(reason, "OK");
  EXPECT_TRUE(service.last().signature_ok);
  char buf[256];
  // The buffer has room for far more than seven bytes: the read has to return with what has
  // arrived and not wait until the buffer is full.
  int n = platform_stream_read(r, buf, sizeof buf);
  ASSERT_GT(n, 0);
  // The first line comes before the second is sent.
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "first\r\n");
  std::string rest;
  while ((n = platform_stream_read(r, buf, sizeof buf)) > 0) rest.append(buf, static_cast<size_t>(n));
  EXPECT_EQ(rest, "second\r\n");
  platform_stream_close(r);
  platform_stream_release(r);
}

// One thread sits in a read while another closes the request. The close must end the read with 0,
// and the time between them must stay under STREAM_STOP_WAIT_MS.
TEST_P(StreamRequestBackend, CloseFromAnotherThreadEndsAStalledReadPromptly) {
  service.set_stream_script({send("hello\r\n"), stall()});
  StreamRequest* r = open_and_send();
  ASSERT_NE(r, nullptr);
  char buf[64];
  // Takes the only bytes the script sends, so the next read is certain to find nothing.
  ASSERT_GT(platform_stream_read(r, buf, sizeof buf), 0);
  Clock::time_point closed_at;
  std::thread closer([&] {
    // The read below has found nothing and waits for the stalled peer.
    EXPECT_TRUE(wait_until([] { return platform_stream_waiting() == 1; }, 20000));
    // Taken before the close, so the time measured includes the close call itself.
    closed_at = Clock::now();
    platform_stream_close(r);
  });
  EXPECT_EQ(platform_stream_read(r, buf, sizeof buf), 0);
  // Taken before the join, which keeps the end of the closing thread out of the figure. The
  // subtraction waits until after the join, because closed_at is written by that thread.
  auto ended = Clock::now();
  closer.join();
  double ms = std::chrono::duration<double, std::milli>(ended - closed_at).count();
  std::printf("[ figure ] stalled read ended %.2f ms after the close\n", ms);
  EXPECT_LT(ms, STREAM_STOP_WAIT_MS);
  // Comes after the join: the other thread may still be inside platform_stream_close when the read
  // returns, and it needs the request until it is done.
  platform_stream_release(r);
#ifndef _WIN32
  // Under Wine the socket of a cancelled asynchronous read stays open until
  // the peer sends or closes; the read itself has ended all the same.
  EXPECT_TRUE(wait_until([&] { return service.stream_client_gone(); }));
#endif
}

TEST_P(StreamRequestBackend, RefusedRequestGivesStatusAndReason) {
  HttpTarget t = target();
  StreamRequest* r = platform_stream_open(&t);
  ASSERT_NE(r, nullptr);
  // Empty headers carry no signature. The send still answers 1, because a refusal is a valid reply
  // and shows in the status, not as a failed send.
  ASSERT_EQ(platform_stream_send(r, "", "track=%23a"), 1);  // unsigned
  int32_t code = 0;
  ASSERT_EQ(platform_stream_status(r, &code), 1);
  EXPECT_EQ(code, 401);
  char reason[64];
  ASSERT_EQ(platform_stream_reason(r, reason, sizeof reason), 1);
  EXPECT_STREQ(reason, "Unauthorized");
  platform_stream_close(r);
  platform_stream_release(r);
}

TEST_P(StreamRequestBackend, NothingListeningFailsTheSend) {
  int port;
  {
    // Borrows a port number from a service that is gone at the end of this block, so the request
    // goes to a port where nobody listens any more.
    test_service::Service gone(false);
    port = gone.port();
  }
  HttpTarget t = target();
  t.port = port;
  StreamRequest* r = platform_stream_open(&t);
  ASSERT_NE(r, nullptr);
  // Opening the request worked; the missing peer is noticed here. The status call then answers 0
  // too, and the request is closed and released like one that succeeded.
  EXPECT_EQ(platform_stream_send(r, "", "track=a"), 0);
  int32_t code = 0;
  EXPECT_EQ(platform_stream_status(r, &code), 0);
  platform_stream_close(r);
  platform_stream_release(r);
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, StreamRequestBackend, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Https" : "Http"; });

// ---------------------------------------------------------------------------
// The worker over HTTPS.

class StreamWorkerTest : public test_service::ServiceTest {
 protected:
  // Clears the display state and the ring before the service starts, so a status or post left by
  // an earlier test cannot satisfy a wait in this one.
  void SetUp() override {
    reset_display_state();
    reset_tweet_ring();
    ServiceTest::SetUp();
  }
  // The stop comes first: a worker still running could write into the state right after it was
  // reset.
  void TearDown() override {
    stop_stream_worker();
    reset_display_state();
    reset_tweet_ring();
  }
  void connect(const char* hashtag = "#a #b") {
    stream_connect(test_service::access_token(), test_service::access_secret(), hashtag);
  }
};

TEST_F(StreamWorkerTest, ConnectedLinesReachTheRingThenDisconnected) {
  SKIP_IF_WINE_MISSES_TLS_END(true);
  // Covers two posts with a blank line between them in one send, a post alone, and one post spread
  // over three sends with its CR LF last. The blank line must leave no entry, and the space at the
  // end of "split " must survive. When the script runs out the stream ends.
  service->set_stream_script({send(post("one") + "\r\n" + post("two")), send(post("th")), sleep_ms(50),
                              send("{\"text\":\"spl"), sleep_ms(50), send("it \",\"id\":2}"), sleep_ms(50), send("\r\n"),
                              sleep_ms(100)});
  connect();
  ASSERT_TRUE(wait_until([] { return status() == STATUS_DISCONNECTED; }));
  EXPECT_EQ(ring_texts(), (std::vector<std::u16string>{u"one", u"two", u"th", u"split "}));
  test_service::Recorded r = service->last();
  // The service is asked for the encoded list with a comma, while the hashtag kept for display is
  // the text as typed, with its space.
  EXPECT_EQ(r.body, "track=%23a%2C%23b");
  EXPECT_TRUE(r.signature_ok);
  EXPECT_EQ(std::u16string(connected_hashtag()), u"#a #b");
  EXPECT_FALSE(stream_worker_running());
}

TEST_F(StreamWorkerTest, ConnectedIsShownOnStatus200) {
  // The stall holds the stream open, so "connected" is not replaced by "disconnected" before the
  // test sees it.
  service->set_stream_script({send("\r\n"), stall()});
  connect();
  ASSERT_TRUE(wait_until([] { return status() == STATUS_CONNECTED; }));
  EXPECT_EQ(display_state.status_duration.load(), 3000);
}

TEST_F(StreamWorkerTest, RefusalsShowTheReasonPhrase) {
  struct Case {
    int status;
    const char16_t* text;
  } cases[] = {{401, u"connect failed : Unauthorized"},
               {500, u"connect failed : Internal Server Error"},
               // Shown, never obeyed: every control a space.
               {418, u"connect failed : I [2J ]0;owned  am   31m a teapot"}};
  for (const Case& c : cases) {
    // Each round begins with no worker and no status; the failure of the round before would
    // otherwise look like the result of this one.
    stop_stream_worker();
    set_status(STATUS_NONE, 0);
    service->set_forced_status(c.status);
    connect();
    // Waits for the worker to end and not for the status, so the status, its duration and its text
    // are complete when they are read.
    ASSERT_TRUE(wait_until([] { return !stream_worker_running(); }));
    EXPECT_EQ(status(), STATUS_FAILURE_TEXT);
    EXPECT_EQ(display_state.status_duration.load(), 3000);
    EXPECT_EQ(failure_text(), c.text);
    stop_stream_worker();
  }
}

TEST_F(StreamWorkerTest, WrongTokenIsRefused) {
  // The token is valid and its secret is not, so the signature made with it fails to verify and
  // the service answers 401.
  stream_connect(test_service::access_token(), "wrong secret", "#a");
  ASSERT_TRUE(wait_until([] { return !stream_worker_running(); }));
  EXPECT_EQ(failure_text(), u"connect failed : Unauthorized");
}

TEST_F(StreamWorkerTest, NoServiceOrUntrustedServiceShowsConnectFailed) {
  // Port 1 on loopback: nothing listens there, and unlike a port freed a
  // moment ago no other test running beside this one can take it.
  snprintf(deployment.stream_host, sizeof deployment.stream_host, "localhost:%d", 1);
  connect();
  ASSERT_TRUE(wait_until([] { return !stream_worker_running(); }, 20000));
  EXPECT_EQ(status(), STATUS_CONNECT_FAILED);

#ifndef _WIN32  // Windows trusts what its certificate store trusts, whatever ca_file says
  // The test service may still be busy with an earlier test's stream: the
  // handshake can wait a while for it under a loaded machine.
  test_service::use_test_deployment(service->host(), "");  // certificate not trusted
  stop_stream_worker();
  // Wipes the failure of the first half, so the same status below can only come from the second
  // attempt.
  set_status(STATUS_NONE, 0);
  connect();
  ASSERT_TRUE(wait_until([] { return !stream_worker_running(); }, 20000));
  EXPECT_EQ(status(), STATUS_CONNECT_FAILED);
#endif
}

// A peer whose listening socket takes the connection and never answers
// the TLS handshake (nobody accepts it): at the start bound (shortened here
// from 15 s) "connect failed" says what never came, and the worker ends.
TEST_F(StreamWorkerTest, HandshakeThatNeverComesFailsAtTheStartBound) {
  test_service::Socket listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  // The port stays 0 from the initialiser, which lets the system choose a free one. getsockname
  // reads the number back for the host text.
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The system completes the TCP connection for a listening socket without an accept, so the
  // worker gets past connecting and then waits for the handshake.
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t len = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  snprintf(deployment.stream_host, sizeof deployment.stream_host, "localhost:%d", ntohs(a.sin_port));
  platform_stream_set_start_bound(2000);
  const auto start = Clock::now();
  connect();
  // An EXPECT and not an ASSERT, because the shortened bound is global: the test has to go on to
  // the line that restores it, even after a failure here.
  EXPECT_TRUE(wait_until([] { return !stream_worker_running(); }, 20000));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  platform_stream_set_start_bound(STREAM_START_BOUND_MS);
  EXPECT_EQ(status(), STATUS_FAILURE_TEXT);
  EXPECT_EQ(failure_text(), u"connect failed : no TLS handshake within 2 s");
  // The lower limit shows that the bound ended the attempt and not some earlier error.
  EXPECT_GE(took, 2000);
  std::printf("[ figure ] a handshake that never comes failed after %d ms\n", static_cast<int>(took));
  test_service::close_socket(listener);
}

TEST_F(StreamWorkerTest, LongLineShowsReadBufferOverAndReadingGoesOn) {
  // The first STREAM_BUFFER_BYTES are dropped as an overflow; the other 100 end at the CR as a
  // line that is no post and leaves no ring entry. The long sleep keeps "disconnected" from
  // replacing the status under test.
  service->set_stream_script({send(std::string(STREAM_BUFFER_BYTES + 100, 'x')), sleep_ms(50),
                              send("\r\n" + post("after")), sleep_ms(5000)});
  connect();
  ASSERT_TRUE(wait_until([] { return status() == STATUS_READ_BUFFER_OVER; }));
  ASSERT_TRUE(wait_until([] { return ring_texts().size() == 1; }));
  EXPECT_EQ(ring_texts()[0], u"after");
}

TEST_F(StreamWorkerTest, ClosedMidLineEndsAsDisconnected) {
  SKIP_IF_WINE_MISSES_TLS_END(true);
  // The half post never gets its CR, so it is not handed on. The end in the middle of a line
  // counts as an ordinary disconnect.
  service->set_stream_script({send(post("whole") + "{\"text\":\"half"), close_now()});
  connect();
  ASSERT_TRUE(wait_until([] { return status() == STATUS_DISCONNECTED; }));
  EXPECT_EQ(ring_texts(), (std::vector<std::u16string>{u"whole"}));
}

TEST_F(StreamWorkerTest, ConnectingAgainEndsTheOldStreamAndEmptiesTheRing) {
  service->set_stream_script({send(post("old")), sleep_ms(5000)});
  connect("#old");
  ASSERT_TRUE(wait_until([] { return ring_texts().size() == 1; }));
  int before = service->streams_started();
  service->set_stream_script({send(post("new")), sleep_ms(5000)});
  connect("#new");
  // Checked before waiting for the new post: it is connecting that empties the ring, not the
  // arrival of the next text.
  EXPECT_TRUE(ring_texts().empty());
  ASSERT_TRUE(wait_until([] { return ring_texts().size() == 1; }));
  EXPECT_EQ(ring_texts()[0], u"new");
  EXPECT_EQ(status(), STATUS_CONNECTED);
  EXPECT_EQ(service->streams_started(), before + 1);
  EXPECT_EQ(std::u16string(connected_hashtag()), u"#new");
  EXPECT_EQ(service->last().body, "track=%23new");
}

TEST_F(StreamWorkerTest, StopIsPromptWhileTheServiceSendsNothing) {
  std::vector<double> figures;
  for (int round = 0; round < 100; round++) {
    service->set_stream_script({send(post("only")), stall()});
    stop_stream_worker();
    set_status(STATUS_NONE, 0);
    connect();
    ASSERT_TRUE(wait_until([] { return status() == STATUS_CONNECTED && ring_texts().size() >= 1; }));
    // The post is in: the worker's next read finds nothing and waits.
    ASSERT_TRUE(wait_until([] { return platform_stream_waiting() == 1; }, 20000));
    auto start = Clock::now();
    stop_stream_worker();
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    figures.push_back(ms);
    EXPECT_LT(ms, STREAM_STOP_WAIT_MS);
    EXPECT_EQ(display_state.stream_thread, nullptr);
    EXPECT_EQ(display_state.stream_request.load(), nullptr);
    EXPECT_EQ(status(), STATUS_DISCONNECTED);
    // Keeps this round's post from meeting the next round's wait for a filled ring.
    clear_ring();
  }
  // Sorting puts the smallest time first and the largest last; with 100 rounds the median is taken
  // at index 50.
  std::sort(figures.begin(), figures.end());
  std::printf("[ figure ] %d stops of a stalled stream: min %.2f ms, median %.2f ms, worst %.2f ms\n",
              static_cast<int>(figures.size()), figures.front(), figures[figures.size() / 2], figures.back());
}

// A stall longer than any read time-out of the platforms (WinInet's default
// is 30 s; curl has none unless asked): the stream stays open and
// "connected", nothing ends it but a stop, and the stop is prompt. The slow
// test of the suite: left out of the ordinary run (DISABLED_), run by the
// ctest entry test_service_long_stall (label "slow").
class LongStall : public StreamWorkerTest {};

TEST_F(LongStall, DISABLED_StallPastEveryReadTimeOutKeepsTheStreamUntilTheStop) {
  const int stall_ms = 35000;
  service->set_stream_script({send(post("before the stall")), stall()});
  connect();
  ASSERT_TRUE(wait_until([] { return status() == STATUS_CONNECTED && ring_texts().size() == 1; }, 20000));
  // The length of the stall is what is tested: any sign of an end before
  // it is over fails at once.
  auto start = Clock::now();
  // The wait is meant to run out: false after 35 seconds is the good result, and true means that
  // the status, the worker or the connection gave way early.
  const bool ended = wait_until(
      [&] { return status() != STATUS_CONNECTED || !stream_worker_running() || service->stream_client_gone(); },
      stall_ms);
  ASSERT_FALSE(ended) << "the stream ended after "
                      << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()
                      << " ms of the stall (status " << status() << ")";
  EXPECT_EQ(ring_texts().size(), 1u);
  auto stop_start = Clock::now();
  stop_stream_worker();
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - stop_start).count();
  EXPECT_LT(ms, STREAM_STOP_WAIT_MS);
  EXPECT_EQ(status(), STATUS_DISCONNECTED);
  EXPECT_EQ(display_state.stream_request.load(), nullptr);
  std::printf("[ figure ] after a stall of %d s the stop took %.2f ms\n", stall_ms / 1000, ms);
}

TEST_F(StreamWorkerTest, StoppedWorkerWritesNothingMore) {
  // The service keeps sending lines quickly; after the stop nothing changes.
  std::vector<StreamStep> steps;
  // The script lasts about a second, and the test stops after three posts, so the stop falls while
  // lines are still coming in.
  for (int i = 0; i < 200; i++) {
    steps.push_back(send(post("line " + std::to_string(i))));
    steps.push_back(sleep_ms(5));
  }
  service->set_stream_script(steps);
  connect();
  ASSERT_TRUE(wait_until([] { return ring_texts().size() >= 3; }));
  stop_stream_worker();
  // The stop saw the worker end and joined it: nothing of it runs any more.
  EXPECT_EQ(stream_last_stop_joined(), 1);
  set_status(STATUS_NONE, 0);
  clear_ring();
  TweetRing* ring = &tweet_ring;
  // No pause is needed before these checks, since a joined thread cannot write later on.
  int32_t write_index = ring->write_index;
  EXPECT_EQ(status(), STATUS_NONE);
  EXPECT_TRUE(ring_texts().empty());
  EXPECT_EQ(ring->write_index, write_index);
  EXPECT_EQ(display_state.stream_request.load(), nullptr);
}

// Stops without waiting for any status, so the stop may meet the worker at any stage of
// connecting. It must be as prompt as on an open stream and leave no request behind.
TEST_F(StreamWorkerTest, StopRightAfterConnect) {
  for (int i = 0; i < 10; i++) {
    service->set_stream_script({send(post("x")), stall()});
    connect();
    auto start = Clock::now();
    stop_stream_worker();
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    EXPECT_LT(ms, STREAM_STOP_WAIT_MS);
    EXPECT_EQ(display_state.stream_request.load(), nullptr);
  }
}

}  // namespace
