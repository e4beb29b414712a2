// 認証's login (Bluesky) and MiAuth check (Misskey) through a front end's
// wait, against the local double with the answer held: each runs on a
// worker while the wait goes on (the UI thread's loop), the answer's
// credentials are kept once it comes, and a wait given up (the user's
// cancel) keeps nothing, even when the answer comes afterwards.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "service/authorise.h"
#include "settings/source_settings.h"
#include "sources/bluesky_api.h"
#include "sources/misskey_api.h"
#include "support/wait.h"
#include "support/ws_double.h"
#include "support/ws_fixture.h"

namespace {

namespace wd = ws_double;

const char kPassword[] = "abcd-efgh-ijkl-mnop";

// The double's answer to a login or a check waits while held is set (for
// 10 s at most: a login that wrongly blocks the test's thread fails the
// test instead of holding it).
struct Hold {
  std::atomic<int> held{1};
  std::atomic<int> waiting{0};  // requests held now
  ~Hold() { held.store(0); }    // a failed test lets the double's threads end
  void wait_while_held() {
    waiting.fetch_add(1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (held.load() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    waiting.fetch_sub(1);
  }
};

// What the front end's callbacks see and do.
struct Ui {
  Hold* hold = nullptr;
  std::string handle;
  int give_up = 0;                // the wait answers 0 (a cancel) once the request is held
  int unfinished_while_held = 0;  // the exchange had not ended while its request was held
  int waits = 0;
  int errors = 0;
};

Ui* ui_of(void* user) { return static_cast<Ui*>(user); }

// The front end's wait: the exchange must still run while the double holds
// its request; then a cancel, or the wait goes on until the answer.
int front_end_wait(int (*done)(void* job), void* job, void* user) {
  Ui* u = ui_of(user);
  u->waits++;
  if (!wait_until([u] { return u->hold->waiting.load() == 1; })) return 0;
  u->unfinished_while_held = !done(job);
  if (u->give_up) return 0;
  u->hold->held.store(0);
  return wait_until([done, job] { return done(job) != 0; }, 30000) ? 1 : 0;
}

AuthUi ui_for(Ui* u) {
  AuthUi ui;
  memset(&ui, 0, sizeof ui);
  ui.prompt_login = [](char* handle, size_t hc, char* password, size_t pc, void* user) {
    snprintf(handle, hc, "%s", ui_of(user)->handle.c_str());
    snprintf(password, pc, "%s", kPassword);
    return 1;
  };
  ui.confirm_page = [](const char*, void*) { return 1; };
  ui.show_error = [](const char16_t*, const char16_t*, void* user) { ui_of(user)->errors++; };
  ui.wait_exchange = front_end_wait;
  ui.user = u;
  return ui;
}

class LoginWorker : public WsDoubleTest {
 protected:
  void SetUp() override {
    WsDoubleTest::SetUp();
    memset(&s, 0, sizeof s);
  }
  SourceSettings s;
};

}  // namespace

TEST_F(LoginWorker, BlueskyLoginRunsOnAWorkerAndACancelKeepsNothing) {
  Hold hold;
  server.http_handler = [&](const wd::HttpRequest& r) {
    wd::HttpAnswer a;
    if (r.target == "/xrpc/com.atproto.server.createSession") {
      hold.wait_while_held();
      if (r.body == std::string("{\"identifier\":\"alice.test\",\"password\":\"") + kPassword + "\"}") {
        a.status = 200;
        a.body = "{\"did\":\"did:plc:alice\",\"handle\":\"alice.test\",\"accessJwt\":\"access-1\","
                 "\"refreshJwt\":\"refresh-1\",\"active\":true}";
      } else {
        a.status = 401;
      }
    }
    return a;
  };
  Ui u;
  u.hold = &hold;
  u.handle = "alice.test@" + host();
  AuthUi ui = ui_for(&u);

  // Cancelled while the login is held: no session and no message; the
  // worker left behind is counted until the late answer has ended it, and
  // what it received is not kept.
  u.give_up = 1;
  EXPECT_EQ(bluesky_authorise(&ui, &s), 0);
  EXPECT_EQ(u.waits, 1);
  EXPECT_EQ(u.unfinished_while_held, 1);
  EXPECT_EQ(u.errors, 0);
  EXPECT_EQ(bluesky_exchanges_running(), 1);
  hold.held.store(0);
  EXPECT_TRUE(wait_until([] { return bluesky_exchanges_running() == 0; }));
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_STREQ(s.bluesky_did, "");
  EXPECT_STREQ(s.bluesky_handle, "");
  EXPECT_STREQ(s.bluesky_pds, "");
  EXPECT_STREQ(s.bluesky_access, "");
  EXPECT_STREQ(s.bluesky_refresh, "");

  // Waited for: the session as the answer gave it.
  hold.held.store(1);
  u.give_up = 0;
  u.unfinished_while_held = 0;
  ASSERT_EQ(bluesky_authorise(&ui, &s), 1);
  EXPECT_EQ(u.waits, 2);
  EXPECT_EQ(u.unfinished_while_held, 1);
  EXPECT_EQ(u.errors, 0);
  EXPECT_STREQ(s.bluesky_did, "did:plc:alice");
  EXPECT_STREQ(s.bluesky_handle, "alice.test");
  EXPECT_STREQ(s.bluesky_pds, host().c_str());
  EXPECT_STREQ(s.bluesky_access, "access-1");
  EXPECT_STREQ(s.bluesky_refresh, "refresh-1");
  EXPECT_EQ(bluesky_exchanges_running(), 0);

  // A refused login, waited for: the message, and the session kept before
  // stays as it was.
  hold.held.store(1);
  u.handle = "bob.test@" + host();
  EXPECT_EQ(bluesky_authorise(&ui, &s), 0);
  EXPECT_EQ(u.errors, 1);
  EXPECT_STREQ(s.bluesky_did, "did:plc:alice");
  EXPECT_STREQ(s.bluesky_access, "access-1");
}

TEST_F(LoginWorker, MisskeyCheckRunsOnAWorkerAndACancelKeepsNothing) {
  Hold hold;
  // The instance's length rule: one the program does not hold yet.
  const int limit_before = misskey_max_length();
  const int limit = limit_before == 41 ? 42 : 41;
  server.http_handler = [&](const wd::HttpRequest& r) {
    wd::HttpAnswer a;
    if (r.target.rfind("/api/miauth/", 0) == 0) {
      hold.wait_while_held();
      a.status = 200;
      a.body = "{\"ok\":true,\"token\":\"MISSKEYTOKEN\",\"user\":{\"id\":\"9a\",\"username\":\"alice\"}}";
    } else if (r.target == "/api/meta") {
      a.status = 200;
      a.body = "{\"maxNoteTextLength\":" + std::to_string(limit) + "}";
    }
    return a;
  };
  snprintf(s.instance, sizeof s.instance, "%s", host().c_str());
  Ui u;
  u.hold = &hold;
  AuthUi ui = ui_for(&u);

  // Cancelled while the check is held: no token, no message, and the
  // length rule the worker read afterwards is not taken either.
  u.give_up = 1;
  EXPECT_EQ(misskey_authorise(&ui, &s), 0);
  EXPECT_EQ(u.unfinished_while_held, 1);
  EXPECT_EQ(u.errors, 0);
  EXPECT_EQ(misskey_exchanges_running(), 1);
  hold.held.store(0);
  EXPECT_TRUE(wait_until([] { return misskey_exchanges_running() == 0; }));
  EXPECT_EQ(server.requests().size(), 2u);  // the check, then the limit
  EXPECT_STREQ(s.misskey_token, "");
  EXPECT_EQ(misskey_max_length(), limit_before);

  // Waited for: the token, and the instance's length rule.
  hold.held.store(1);
  u.give_up = 0;
  u.unfinished_while_held = 0;
  ASSERT_EQ(misskey_authorise(&ui, &s), 1);
  EXPECT_EQ(u.unfinished_while_held, 1);
  EXPECT_EQ(u.errors, 0);
  EXPECT_STREQ(s.misskey_token, "MISSKEYTOKEN");
  EXPECT_EQ(misskey_max_length(), limit);
  EXPECT_EQ(misskey_exchanges_running(), 0);
}
#endif
