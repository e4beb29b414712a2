// The Bluesky (Jetstream) and Misskey stream workers against the local
// WebSocket double over real TLS: entries from the shared fixtures, pings,
// the cursor on reconnection with what was shown dropped, close codes and
// refused upgrades on the status line, the Misskey hashtag channel, and the
// stop time wherever the worker waits.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/display_state.h"
#include "core/tweet_ring.h"
#include "service/deployment.h"
#include "service/stream.h"
#include "sources/ws_stream.h"
#include "support/ring_helpers.h"
#include "support/ws_double.h"

namespace {

namespace wd = ws_double;
using Clock = std::chrono::steady_clock;

std::string fixture(const char* name) {
  std::ifstream in(std::string(QM_SHARED_TESTDATA) + "/sources/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(line);
  return out;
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

std::u16string failure_text() {
  std::u16string t;
  for (int i = 0; i < FAILURE_TEXT_UNITS; i++) {
    char16_t c = display_state.failure_text[i].load();
    if (!c) break;
    t += c;
  }
  return t;
}

class WsSources : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.ok());
    reset_deployment();
    snprintf(deployment.ca_file, sizeof deployment.ca_file, "%s", server.ca_file().c_str());
    reset_display_state();
    reset_tweet_ring();
    display_lock_create();
    set_filters(1, 0, 0, 0);
    stream_set_reconnect(1);  // as the overlay sets it from its settings
  }
  void TearDown() override {
    stop_ws_worker();
    stream_set_reconnect(0);
    display_lock_close();
  }
  std::string host() { return "localhost:" + std::to_string(server.port()); }
  // Entries seen so far (taken from the ring as the display would).
  std::vector<std::u16string> entries;
  void collect() {
    for (auto& e : take_entries()) entries.push_back(e);
  }
  wd::Server server;
};

// The fixtures' events as Jetstream sends them, with empty pings between
// (the Windows build meets only those: see the WebSocket client's test), a
// close with 1011 and, on the next connection, the same events again as a
// rewound cursor brings them, and one newer post.
TEST_F(WsSources, BlueskyFixturesCursorAndCloseCode) {
  auto posts = lines_of(fixture("jetstream-v1-post-create-tag-facets.jsonl"));
  auto others = lines_of(fixture("jetstream-v1-identity-account.jsonl"));
  for (auto& l : lines_of(fixture("jetstream-v1-post-delete.jsonl"))) others.push_back(l);
  std::string newer = posts[0];
  newer.replace(newer.find("1783175888172335"), 16, "1783175899000000");
  newer.replace(newer.find("These days"), 10, "Later days");
  std::atomic<int> connections{0};
  server.script = [&](const wd::Upgrade&) {
    std::vector<wd::Step> steps;
    int n = connections++;
    if (n == 0) {
      steps.push_back(wd::ping(""));
      for (auto& p : posts) steps.push_back(wd::text(p));
      for (auto& o : others) steps.push_back(wd::text(o));
      steps.push_back(wd::text("{\"not\":\"an event\""));
      steps.push_back(wd::binary("\x28\xb5\x2f\xfd"));
      steps.push_back(wd::close(1011));
    } else {
      for (auto& p : posts) steps.push_back(wd::text(p));
      steps.push_back(wd::ping(""));
      steps.push_back(wd::text(newer));
      steps.push_back(wd::stall());
    }
    return steps;
  };
  bluesky_connect(host().c_str(), "#IndieRebellion");
  ASSERT_TRUE(wait_until([&] {
    collect();
    return display_state.status_code.load() == STATUS_FAILURE_TEXT;
  }));
  EXPECT_EQ(failure_text(), u"connect failed : closed 1011");
  ASSERT_TRUE(wait_until([&] {
    collect();
    return entries.size() >= 2;
  }));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_NE(entries[0].find(u"These days"), std::u16string::npos);
  EXPECT_NE(entries[1].find(u"Later days"), std::u16string::npos);
  auto ups = server.upgrades();
  ASSERT_EQ(ups.size(), 2u);
  EXPECT_EQ(ups[0].target, "/subscribe?wantedCollections=app.bsky.feed.post");
  // The last time_us of the first connection (the account event's) less 5 s.
  EXPECT_EQ(ups[1].target, "/subscribe?wantedCollections=app.bsky.feed.post&cursor=" +
                               std::to_string(1783175888400999LL - 5000000));
  EXPECT_EQ(display_state.status_code.load(), STATUS_CONNECTED);
  auto t0 = Clock::now();
  stop_ws_worker();
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  std::printf("[ figure ] stop_ws_worker, Jetstream connection open: %.2f ms\n", ms);
  EXPECT_EQ(ws_last_stop_joined(), 1);
  // The pongs came back empty, as the pings were. (The double's closing
  // handshake reads past the first connection's pong without showing it.)
  EXPECT_TRUE(wait_until([&] { return !server.pongs().empty(); }));
  for (auto& p : server.pongs()) EXPECT_EQ(p, "");
}

TEST_F(WsSources, RefusedUpgradeAndUnansweredUpgrade) {
  server.script = [](const wd::Upgrade&) { return std::vector<wd::Step>{wd::refuse(403)}; };
  bluesky_connect(host().c_str(), "#quillmere");
  ASSERT_TRUE(wait_until([] { return display_state.status_code.load() == STATUS_FAILURE_TEXT; }));
  EXPECT_EQ(failure_text(), u"connect failed : HTTP 403");
  stop_ws_worker();

  // An upgrade that is never answered, pings and nothing else, a wait
  // between tries: the stop ends each within 3000 ms.
  struct Case {
    const char* name;
    std::vector<wd::Step> steps;
    int status;
  } cases[] = {{"upgrade never answered", {wd::no_answer()}, STATUS_CONNECTING},
               {"pings and nothing else", {wd::ping(""), wd::sleep_ms(50), wd::ping(""), wd::stall()}, STATUS_CONNECTED},
               {"waiting to connect again", {wd::close(1001)}, STATUS_DISCONNECTED}};
  for (const Case& k : cases) {
    size_t before = server.upgrades().size();
    server.script = [&](const wd::Upgrade&) { return k.steps; };
    misskey_connect(host().c_str(), "", "#quillmere");
    ASSERT_TRUE(wait_until([&] { return server.upgrades().size() > before; })) << k.name;
    ASSERT_TRUE(wait_until([&] { return display_state.status_code.load() == k.status; })) << k.name;
    auto t0 = Clock::now();
    stop_ws_worker();
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    std::printf("[ figure ] stop_ws_worker, %s: %.2f ms\n", k.name, ms);
    EXPECT_LT(ms, 3000.0) << k.name;
    EXPECT_EQ(ws_last_stop_joined(), 1) << k.name;
    EXPECT_EQ(ws_worker_running(), 0);
  }
}

TEST_F(WsSources, MisskeyHashtagChannel) {
  std::string note = fixture("misskey-hashtag-note-event.ASSEMBLED.json");
  note.replace(note.find("3f1c2a90-quillmere-1"), 20, "{{id}}");
  std::string other = note;
  other.replace(other.find("{{id}}"), 6, "someone-else");
  server.script = [&](const wd::Upgrade&) {
    return std::vector<wd::Step>{wd::receive(), wd::text(other), wd::text(note), wd::stall()};
  };
  misskey_connect(host().c_str(), "", "＃Quillmere");
  ASSERT_TRUE(wait_until([&] {
    collect();
    return !entries.empty();
  }));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0], u"こんにちは #quillmere");
  auto ups = server.upgrades();
  ASSERT_EQ(ups.size(), 1u);
  EXPECT_EQ(ups[0].target, "/streaming");  // anonymous: no i= at all
  auto got = server.received();
  ASSERT_EQ(got.size(), 1u);
  std::string id = got[0].substr(got[0].find("\"id\":\"") + 6, 16);
  EXPECT_EQ(got[0], "{\"type\":\"connect\",\"body\":{\"channel\":\"hashtag\",\"id\":\"" + id +
                        "\",\"params\":{\"q\":[[\"Quillmere\"]]}}}");
  stop_ws_worker();
  // With a token, it rides on the address.
  misskey_connect(host().c_str(), "TOKEN123", "#quillmere");
  ASSERT_TRUE(wait_until([&] { return server.upgrades().size() == 2; }));
  EXPECT_EQ(server.upgrades()[1].target, "/streaming?i=TOKEN123");
}


// The connection's state, which the tray icon shows: connected while the
// socket is open, none after a stop (the hashtag the input box posts with
// the same); with the reconnect setting off a close
// ends the connection and no second one is made.
TEST_F(WsSources, TheStateFollowsTheConnection) {
  server.script = [&](const wd::Upgrade&) { return std::vector<wd::Step>{wd::receive(), wd::stall()}; };
  misskey_connect(host().c_str(), "", "#quillmere");
  ASSERT_TRUE(wait_until([] { return ws_stream_state() == STREAM_STATE_CONNECTED; }));
  // The input box posts only to a started connection's hashtag.
  ASSERT_NE(connected_hashtag(), nullptr);
  EXPECT_EQ(std::u16string(connected_hashtag()), u"#quillmere");
  stop_ws_worker();
  EXPECT_EQ(ws_stream_state(), STREAM_STATE_NONE);
  EXPECT_EQ(connected_hashtag(), nullptr);

  stream_set_reconnect(0);
  server.script = [&](const wd::Upgrade&) { return std::vector<wd::Step>{wd::receive()}; };
  size_t before = server.upgrades().size();
  misskey_connect(host().c_str(), "", "#quillmere");
  ASSERT_TRUE(wait_until([] { return !ws_worker_running(); }));
  EXPECT_EQ(ws_stream_state(), STREAM_STATE_ENDED);
  EXPECT_EQ(server.upgrades().size(), before + 1);
}

}  // namespace
#endif
