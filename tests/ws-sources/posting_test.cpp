// Posting to Bluesky and Misskey against the local double's HTTPS
// endpoints (written from the AT Protocol lexicons and Misskey's API
// documentation): the bodies byte for byte, the facets' UTF-8 offsets over
// Japanese text, the login, refreshSession on ExpiredToken, MiAuth, the
// length rules.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/display_state.h"
#include "service/authorise.h"
#include "service/deployment.h"
#include "service/post.h"
#include "settings/config.h"
#include "settings/source_settings.h"
#include "shell/overlay.h"
#include "sources/bluesky_api.h"
#include "sources/misskey_api.h"
#include "support/wait.h"
#include "support/ws_double.h"
#include "support/ws_fixture.h"

namespace {

namespace wd = ws_double;
using Clock = std::chrono::steady_clock;

// Drives the posting code from two sides: pure functions that build and measure a post, and whole
// posts sent over HTTPS to a scripted server. Each network test installs an http_handler first,
// then either calls the API directly or starts the post worker, gives it an account, queues text
// and waits until nothing is pending. Only then are the recorded requests compared with the
// expected ones. Account data lives in the zeroed settings s, which login and refresh write their
// tokens into. The worker is stopped before the base fixture is torn down, because it may still be
// talking to that fixture's server.
class Posting : public WsDoubleTest {
 protected:
  void SetUp() override {
    WsDoubleTest::SetUp();
    // Every string field starts empty, so a test sets only the fields its request needs.
    memset(&s, 0, sizeof s);
  }
  void TearDown() override {
    stop_post_worker();
    WsDoubleTest::TearDown();
  }
  SourceSettings s;
};

// The example of the notes: 23 code points, 45 bytes; the tags at 16..26
// and 27..45.
const char kJapanese[] = "テスト投稿 #quillmere ＃日本語タグ";
// The time stamp here is a fixed placeholder. Tests that send a real post replace the createdAt
// they received with this value before comparing. The second tag's facet covers the full-width
// mark, 3 bytes, and five characters of 3 bytes each, so 27 + 18 = 45, while its tag value leaves
// the mark out.
const char kJapaneseBody[] =
    "{\"repo\":\"did:plc:alice\",\"collection\":\"app.bsky.feed.post\",\"record\":{\"$type\":\"app.bsky.feed.post\","
    "\"text\":\"テスト投稿 #quillmere ＃日本語タグ\",\"createdAt\":\"2026-12-25T06:00:00.000Z\",\"langs\":[\"ja\"],"
    "\"facets\":[{\"index\":{\"byteStart\":16,\"byteEnd\":26},\"features\":[{\"$type\":\"app.bsky.richtext.facet#tag\","
    "\"tag\":\"quillmere\"}]},{\"index\":{\"byteStart\":27,\"byteEnd\":45},\"features\":[{\"$type\":"
    "\"app.bsky.richtext.facet#tag\",\"tag\":\"日本語タグ\"}]}]}}";

}  // namespace

TEST(BlueskyBody, RecordBodiesExactly) {
  char out[4096];
  ASSERT_GT(bluesky_record_body("did:plc:alice", kJapanese, "2026-12-25T06:00:00.000Z", "ja", out, sizeof out), 0);
  EXPECT_EQ(std::string(out), kJapaneseBody);
  // A tag needs its mark at the start of a word, so "a#b" gives no facet, and a mark with nothing
  // after it gives none either. The comma ends "#tag", leaving bytes 0 to 4. In the last case two
  // characters of 3 bytes and the line break put the mark at 7, and the mark with one 3-byte
  // character ends at 11.
  struct Case {
    const char* text;
    const char* facets;  // the body's part after "langs":["ja"]
  } cases[] = {
      {"no tag here", ""},
      {"a#b is not a tag", ""},
      {"#tag, then more", ",\"facets\":[{\"index\":{\"byteStart\":0,\"byteEnd\":4},\"features\":[{\"$type\":"
                          "\"app.bsky.richtext.facet#tag\",\"tag\":\"tag\"}]}]"},
      {"# lone mark", ""},
      {"改行\n#次", ",\"facets\":[{\"index\":{\"byteStart\":7,\"byteEnd\":11},\"features\":[{\"$type\":"
                    "\"app.bsky.richtext.facet#tag\",\"tag\":\"次\"}]}]"},
  };
  for (const Case& k : cases) {
    ASSERT_GT(bluesky_record_body("d", k.text, "t", "ja", out, sizeof out), 0) << k.text;
    std::string body = out;
    // The langs member is 14 bytes long, so this is the index just after it. The substring below
    // also drops the last two bytes, the braces that close the record and the body. What remains
    // is the facets member, or nothing at all when there is no tag: an empty facets array would
    // fail.
    size_t at = body.find("\"langs\":[\"ja\"]") + 14;
    EXPECT_EQ(body.substr(at, body.size() - at - 2), k.facets) << k.text;
  }
  // Quotes, backslashes and line breaks are escaped.
  ASSERT_GT(bluesky_record_body("d", "a\"b\\c\nd", "t", "ja", out, sizeof out), 0);
  EXPECT_NE(std::string(out).find("\"text\":\"a\\\"b\\\\c\\nd\""), std::string::npos);
}

TEST(BlueskyBody, LengthRule) {
  // The count is of what a reader sees as one character, not of code points. Combining marks, skin
  // tones and joined emoji add nothing to it. Regional indicators pair up from the left, so three
  // of them make one flag and one left over, which is 2.
  struct Case {
    std::string text;
    int graphemes;
  } cases[] = {{"abc", 3},
               {"テスト", 3},
               {"e\xCC\x81", 1},                                  // e + combining acute
               {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 1},            // thumbs up + skin tone
               {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9", 1},  // man ZWJ woman
               {"\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5", 1},            // JP flag
               {"\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5\xF0\x9F\x87\xAF", 2},
               {"か\xE3\x82\x99", 1}};                             // か + combining voiced mark
  for (const Case& k : cases) EXPECT_EQ(bluesky_graphemes(k.text.c_str()), k.graphemes) << k.text;
  std::string at_limit(300, 'a');
  // The limit itself is allowed: 300 letters pass and 301 do not.
  EXPECT_TRUE(bluesky_post_length_ok(at_limit.c_str()));
  EXPECT_FALSE(bluesky_post_length_ok((at_limit + "b").c_str()));
  std::string kanji;
  for (int i = 0; i < 300; i++) kanji += "字";  // 300 graphemes, 900 bytes
  EXPECT_TRUE(bluesky_post_length_ok(kanji.c_str()));
  std::string flags;
  // Each round adds one family of three 4-byte emoji held together by two 3-byte joiners, 18 bytes
  // that count as one grapheme. 300 of them meet the grapheme limit exactly, so the refusal below
  // can come only from a separate limit on bytes, which the 900 bytes of kanji stay under.
  for (int i = 0; i < 300; i++) flags += "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
  EXPECT_EQ(bluesky_graphemes(flags.c_str()), 300);
  EXPECT_FALSE(bluesky_post_length_ok(flags.c_str()));  // 5400 bytes
}

// A PDS that knows alice with an app password, whose first access token
// has expired: the post refreshes the session once and goes through.
TEST_F(Posting, BlueskyLoginRefreshOnExpiredTokenAndCreateRecord) {
  std::string pds = host();
  std::vector<std::string> bearer_seen;
  // What the server answers depends on the request alone: access-1 is always expired, refresh-1
  // always buys the second pair, and access-2 always posts. A client that retried with the old
  // token, or refreshed with the access token, would therefore never get its 200.
  server.http_handler = [&](const wd::HttpRequest& r) {
    wd::HttpAnswer a;
    // Not every request has to carry an authorization header, and at() throws on a missing key,
    // hence the count() first.
    std::string auth = r.headers.count("authorization") ? r.headers.at("authorization") : "";
    if (r.target == "/xrpc/com.atproto.server.createSession") {
      if (r.body != "{\"identifier\":\"alice.test\",\"password\":\"abcd-efgh-ijkl-mnop\"}") {
        a.status = 401;
        a.body = "{\"error\":\"AuthenticationRequired\",\"message\":\"Invalid identifier or password\"}";
        return a;
      }
      a.status = 200;
      a.body = "{\"did\":\"did:plc:alice\",\"didDoc\":{\"service\":[{\"id\":\"#atproto_pds\",\"type\":"
               "\"AtprotoPersonalDataServer\",\"serviceEndpoint\":\"https://" + pds + "\"}]},"
               "\"handle\":\"alice.test\",\"accessJwt\":\"access-1\",\"refreshJwt\":\"refresh-1\",\"active\":true}";
    } else if (r.target == "/xrpc/com.atproto.server.refreshSession") {
      if (auth != "Bearer refresh-1") {
        a.status = 400;
        a.body = "{\"error\":\"InvalidToken\"}";
        return a;
      }
      a.status = 200;
      a.body = "{\"did\":\"did:plc:alice\",\"handle\":\"alice.test\",\"accessJwt\":\"access-2\",\"refreshJwt\":\"refresh-2\"}";
    } else if (r.target == "/xrpc/com.atproto.repo.createRecord") {
      bearer_seen.push_back(auth);
      if (auth == "Bearer access-1") {
        a.status = 400;
        a.body = "{\"error\":\"ExpiredToken\",\"message\":\"Token has expired\"}";
      } else if (auth == "Bearer access-2") {
        a.status = 200;
        a.body = "{\"uri\":\"at://did:plc:alice/app.bsky.feed.post/3k\",\"cid\":\"bafy\"}";
      } else {
        a.status = 401;
      }
    }
    return a;
  };
  // The refused login comes first, on the same settings, to show that the server's status is
  // handed back and that a later good login still fills everything in.
  EXPECT_EQ(bluesky_login(pds.c_str(), "alice.test", "wrong", &s), 401);
  ASSERT_EQ(bluesky_login(pds.c_str(), "alice.test", "abcd-efgh-ijkl-mnop", &s), 200);
  EXPECT_STREQ(s.bluesky_did, "did:plc:alice");
  EXPECT_STREQ(s.bluesky_handle, "alice.test");
  EXPECT_STREQ(s.bluesky_pds, pds.c_str());
  EXPECT_STREQ(s.bluesky_access, "access-1");
  // One call covers three requests: a createRecord refused as expired, the refresh, and the
  // createRecord that succeeds. The caller sees only the final 200, and finds the new pair in its
  // settings.
  ASSERT_EQ(bluesky_create_post(&s, kJapanese), 200);
  EXPECT_EQ(bearer_seen, (std::vector<std::string>{"Bearer access-1", "Bearer access-2"}));
  EXPECT_STREQ(s.bluesky_access, "access-2");
  EXPECT_STREQ(s.bluesky_refresh, "refresh-2");
  // The body sent, but for its time stamp, is the exact one.
  auto reqs = server.requests();
  // The last request is the retried createRecord, so this also shows that the retry carries the
  // full record.
  std::string sent = reqs.back().body;
  // The pattern is strict on purpose: UTC with exactly three digits of milliseconds. Replacing the
  // match afterwards would otherwise hide a badly formed time.
  std::regex stamp("\"createdAt\":\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z\"");
  ASSERT_TRUE(std::regex_search(sent, stamp)) << sent;
  EXPECT_EQ(std::regex_replace(sent, stamp, "\"createdAt\":\"2026-12-25T06:00:00.000Z\""), kJapaneseBody);
  EXPECT_EQ(reqs.back().headers.at("content-type"), "application/json");
  // Logged in once: one createSession for the good password.
  int logins = 0;
  for (auto& r : reqs) logins += r.target == "/xrpc/com.atproto.server.createSession";
  // Two logins are the refused one and the good one. A third would mean that the expired token was
  // met with a new login instead of a refresh.
  EXPECT_EQ(logins, 2);
}

TEST_F(Posting, BlueskyInputBoxPostThroughThePostWorker) {
  server.http_handler = [](const wd::HttpRequest&) {
    wd::HttpAnswer a;
    a.status = 200;
    a.body = "{\"uri\":\"at://x\",\"cid\":\"c\"}";
    return a;
  };
  // The account is filled in by hand, without a login, so the first request the server sees is the
  // post itself.
  snprintf(s.bluesky_pds, sizeof s.bluesky_pds, "%s", host().c_str());
  snprintf(s.bluesky_did, sizeof s.bluesky_did, "did:plc:alice");
  snprintf(s.bluesky_access, sizeof s.bluesky_access, "access-1");
  ASSERT_TRUE(start_post_worker());
  bluesky_set_post_account(&s);
  // The message and the hashtag box are joined with one space, which yields exactly kJapanese. The
  // hashtag already has its full-width mark, and no second one is added.
  ASSERT_EQ(bluesky_queue_post(u"テスト投稿 #quillmere", u"＃日本語タグ"), 0);
  // Waits for the answer to be dealt with as well as for the request to arrive.
  ASSERT_TRUE(wait_until([&] { return !server.requests().empty() && !post_is_pending(); }));
  auto r = server.requests()[0];
  EXPECT_EQ(r.target, "/xrpc/com.atproto.repo.createRecord");
  EXPECT_EQ(r.headers["authorization"], "Bearer access-1");
  std::regex stamp("\"createdAt\":\"[^\"]*\"");
  EXPECT_EQ(std::regex_replace(r.body, stamp, "\"createdAt\":\"2026-12-25T06:00:00.000Z\""), kJapaneseBody);
  // 301 graphemes: too long, nothing queued.
  std::u16string long_text(301, u'a');
  // 0 means queued and 1 means refused for length, decided at once in the caller without the
  // worker.
  EXPECT_EQ(bluesky_queue_post(long_text.c_str(), nullptr), 1);
}

// The input box's post on a session whose access token has expired: the
// post worker refreshes it once (with the refresh token), sends the same
// record again with the new access token, and the new tokens are kept: the
// next post uses them without a refresh, and they reach the settings. An
// answer that is not an expiry is not retried; a refused refresh fails the
// post.
TEST_F(Posting, BlueskyInputBoxPostRefreshesAnExpiredSession) {
  // The rows separate the decisions to refresh and to retry. Both 400 ExpiredToken and 401
  // AuthenticationRequired lead to one refresh and a second createRecord. 400 InvalidRequest leads
  // to neither, so the status 400 alone is not enough. In the last row the refresh is refused, and
  // the record is not sent again.
  struct Case {
    int status;            // createRecord's answer to the first access token
    const char* error;
    int refresh_ok;        // whether refreshSession takes refresh-1
    int refreshes;         // refreshSession requests made
    int records;           // createRecord requests made
    int posted;            // the post reached the PDS
  } cases[] = {
      {400, "ExpiredToken", 1, 1, 2, 1},
      {401, "AuthenticationRequired", 1, 1, 2, 1},
      {400, "InvalidRequest", 1, 0, 1, 0},
      {400, "ExpiredToken", 0, 1, 1, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.status << " " << k.error << " refresh " << k.refresh_ok);
    // A server for each case, so its request list starts empty and the counts below belong to this
    // case alone.
    wd::Server pds;
    ASSERT_TRUE(pds.ok());
    // The client has to trust this server's certificate, not that of the fixture's server, or the
    // TLS connection fails.
    snprintf(deployment.ca_file, sizeof deployment.ca_file, "%s", pds.ca_file().c_str());
    // The handler appends under this lock. The test reads the list only once no post is pending.
    std::mutex seen_lock;
    std::vector<std::string> seen;  // "target bearer"
    pds.http_handler = [&](const wd::HttpRequest& r) {
      wd::HttpAnswer a;
      std::string auth = r.headers.count("authorization") ? r.headers.at("authorization") : "";
      {
        std::lock_guard<std::mutex> hold(seen_lock);
        seen.push_back(r.target + " " + auth);
      }
      if (r.target == "/xrpc/com.atproto.server.refreshSession") {
        if (!k.refresh_ok || auth != "Bearer refresh-1") {
          a.status = 400;
          a.body = "{\"error\":\"ExpiredToken\",\"message\":\"Token has expired\"}";
          return a;
        }
        a.status = 200;
        a.body = "{\"did\":\"did:plc:alice\",\"handle\":\"alice.test\",\"accessJwt\":\"access-2\","
                 "\"refreshJwt\":\"refresh-2\",\"active\":true}";
      } else if (r.target == "/xrpc/com.atproto.repo.createRecord") {
        // Anything but the refreshed token gets the case's error, so a retry that still used
        // access-1 would fail the post.
        if (auth == "Bearer access-2") {
          a.status = 200;
          a.body = "{\"uri\":\"at://did:plc:alice/app.bsky.feed.post/3k\",\"cid\":\"bafy\"}";
        } else {
          a.status = k.status;
          a.body = std::string("{\"error\":\"") + k.error + "\",\"message\":\"no\"}";
        }
      }
      return a;
    };
    SourceSettings account;
    memset(&account, 0, sizeof account);
    snprintf(account.bluesky_pds, sizeof account.bluesky_pds, "localhost:%d", pds.port());
    snprintf(account.bluesky_did, sizeof account.bluesky_did, "did:plc:alice");
    snprintf(account.bluesky_access, sizeof account.bluesky_access, "access-1");
    snprintf(account.bluesky_refresh, sizeof account.bluesky_refresh, "refresh-1");
    // The info text is what tells success from failure below, so each case begins with a fresh
    // display state.
    reset_display_state();
    ASSERT_TRUE(start_post_worker());
    bluesky_set_post_account(&account);
    ASSERT_EQ(bluesky_queue_post(u"テスト投稿 #quillmere", u"＃日本語タグ"), 0);
    ASSERT_TRUE(wait_until([&] { return !post_is_pending(); }));
    std::vector<wd::HttpRequest> reqs = pds.requests();
    int refreshes = 0, records = 0;
    std::regex stamp("\"createdAt\":\"[^\"]*\"");
    for (const wd::HttpRequest& r : reqs) {
      if (r.target == "/xrpc/com.atproto.server.refreshSession") {
        refreshes++;
        EXPECT_EQ(r.method, "POST");
        // The refresh token travels in the authorization header alone, and the body stays empty.
        EXPECT_EQ(r.body, "");
      } else if (r.target == "/xrpc/com.atproto.repo.createRecord") {
        records++;
        // The same record both times, exactly.
        EXPECT_EQ(std::regex_replace(r.body, stamp, "\"createdAt\":\"2026-12-25T06:00:00.000Z\""), kJapaneseBody);
      }
    }
    EXPECT_EQ(refreshes, k.refreshes);
    EXPECT_EQ(records, k.records);
    // A post that went through after a refresh shows nothing: the user is told only of a post that
    // finally failed.
    EXPECT_EQ(std::u16string(shown_info_text()), k.posted ? u"" : u"投稿に失敗しました");
    if (k.posted) {
      EXPECT_EQ(seen, (std::vector<std::string>{"/xrpc/com.atproto.repo.createRecord Bearer access-1",
                                                "/xrpc/com.atproto.server.refreshSession Bearer refresh-1",
                                                "/xrpc/com.atproto.repo.createRecord Bearer access-2"}));
      // The settings take the new pair (once), and the next post goes with
      // it straight away.
      // Saving the settings keeps the new pair (the old refresh token is
      // spent), once.
      std::string file = testing::TempDir() + "qm-posting-refresh.ini";
      // Both cases that post use this path. Removing it first makes sure that what is loaded was
      // written by this save.
      std::remove(file.c_str());
      setenv("QUILLMERE_SECRET_STORE", "none", 1);
      set_config_file_override(file.c_str());
      config_set_defaults(config);
      // The test itself puts only access-1 and refresh-1 into the account, so the second pair read
      // back from the file below has to come from the worker's refresh.
      config.sources = account;
      snprintf(config.sources.source, sizeof config.sources.source, "bluesky");
      EXPECT_EQ(save_settings(0), 1);
      set_config_file_override(nullptr);
      SourceSettings kept;
      memset(&kept, 0, sizeof kept);
      load_source_settings(file.c_str(), &kept);
      std::remove(file.c_str());
      EXPECT_STREQ(kept.bluesky_access, "access-2");
      EXPECT_STREQ(kept.bluesky_refresh, "refresh-2");
      // A refreshed pair is handed out once. Saving the settings has already taken it, so there is
      // nothing left to take here.
      EXPECT_EQ(bluesky_take_session(&config.sources), 0);
      ASSERT_EQ(bluesky_queue_post(u"二つ目", nullptr), 0);
      ASSERT_TRUE(wait_until([&] { return !post_is_pending(); }));
      reqs = pds.requests();
      // The first post made three requests: record, refresh, record. A total of four means that
      // the second post needed just one, with access-2 from the start.
      ASSERT_EQ(reqs.size(), 4u);
      EXPECT_EQ(reqs[3].target, "/xrpc/com.atproto.repo.createRecord");
      EXPECT_EQ(reqs[3].headers["authorization"], "Bearer access-2");
    } else {
      SourceSettings kept = account;
      // Without a successful refresh there is no pair to take, and the settings passed in keep the
      // access token they had.
      EXPECT_EQ(bluesky_take_session(&kept), 0);
      EXPECT_STREQ(kept.bluesky_access, "access-1");
    }
    // The worker must be gone before this case's server is destroyed at the end of the loop body,
    // and the next case starts its own.
    stop_post_worker();
  }
}

TEST_F(Posting, MisskeyMiAuthLimitAndNotesCreate) {
  std::string session_seen;
  server.http_handler = [&](const wd::HttpRequest& r) {
    wd::HttpAnswer a;
    std::smatch m;
    std::regex check("^/api/miauth/([0-9a-f-]+)/check$");
    if (std::regex_match(r.target, m, check)) {
      // The session id is made up by the client. Keeping the one from the check request lets the
      // test compare it with the one in the browser's address.
      session_seen = m[1];
      a.status = 200;
      a.body = "{\"ok\":true,\"token\":\"MISSKEYTOKEN\",\"user\":{\"id\":\"9a\",\"username\":\"alice\"}}";
    } else if (r.target == "/api/meta") {
      a.status = 200;
      a.body = "{\"maintainerName\":null,\"maxNoteTextLength\":30,\"name\":\"test\"}";
    } else if (r.target == "/api/notes/create") {
      a.status = r.headers.count("authorization") && r.headers.at("authorization") == "Bearer MISSKEYTOKEN" ? 200 : 401;
      a.body = "{\"createdNote\":{\"id\":\"9b\"}}";
    }
    return a;
  };
  snprintf(s.instance, sizeof s.instance, "%s", host().c_str());
  // The callbacks are plain function pointers and cannot capture, so they reach this state through
  // the user pointer.
  struct Ui {
    std::string opened;
    int prompts = 0;
  } ui_state;
  AuthUi ui;
  memset(&ui, 0, sizeof ui);
  ui.open_browser = [](const char* url, void* user) { static_cast<Ui*>(user)->opened = url; };
  // MiAuth gives the user no code to type. The prompt serves only as the pause until access is
  // granted in the browser, so an empty pin with a return of 1 is enough to go on.
  ui.prompt_pin = [](char* pin, size_t, void* user) {
    static_cast<Ui*>(user)->prompts++;
    pin[0] = 0;
    return 1;
  };
  ui.user = &ui_state;
  ASSERT_EQ(misskey_authorise(&ui, &s), 1);
  EXPECT_STREQ(s.misskey_token, "MISSKEYTOKEN");
  EXPECT_EQ(ui_state.prompts, 1);
  EXPECT_EQ(ui_state.opened, "https://" + host() + "/miauth/" + session_seen + "?name=Quillmere&permission=write:notes");
  // The id has the form of a random UUID: a 4 opens the third group, and 8, 9, a or b the fourth.
  EXPECT_TRUE(std::regex_match(session_seen, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(misskey_max_length(), 30);  // read from /api/meta after the token

  ASSERT_TRUE(start_post_worker());
  misskey_set_post_account(s.instance, s.misskey_token);
  ASSERT_EQ(misskey_queue_post(u"こんにちは\n\"世界\"", u"quillmere"), 0);
  // The three requests are the MiAuth check, /api/meta and the note, which is why the note is at
  // index 2.
  ASSERT_TRUE(wait_until([&] { return server.requests().size() == 3 && !post_is_pending(); }));
  auto r = server.requests()[2];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/api/notes/create");
  // Here the tag was given without a mark, and one is added after the joining space. The line
  // break and the quotes reach the server escaped.
  EXPECT_EQ(r.body, "{\"text\":\"こんにちは\\n\\\"世界\\\" #quillmere\",\"visibility\":\"public\"}");
  EXPECT_EQ(r.headers["content-type"], "application/json");
  // 31 code points with the tag: over the instance's 30; 30 are not.
  EXPECT_EQ(misskey_queue_post(u"01234567890123456789", u"quillmere"), 1);
  // 19 digits, a space, the added mark and 9 letters make 30, the limit itself; the line before
  // has one digit more. This note really is queued, and TearDown stops the worker.
  EXPECT_EQ(misskey_queue_post(u"0123456789012345678", u"quillmere"), 0);
}
#endif
