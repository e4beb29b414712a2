// quillmere-ws-double READY_FILE [LOG_FILE]: the WebSocket double on
// loopback, one script per path, until SIGTERM. Writes "localhost:PORT
// CA_FILE" to READY_FILE once it listens. Its pings carry no data: Wine's
// WinHTTP answers a ping with data by an empty pong and then fails its next
// receive, which is the one case the Windows client cannot be shown here.
//   /stream   : an empty ping, "one", "二つ目", a binary message, a message
//               of 1 MiB + 1, "after", then nothing until the client goes
//   /close    : "x", then a close with 1008
//   /stall    : an empty ping, then nothing
//   /noanswer : the upgrade is never answered
//   /refuse   : the upgrade is refused with 403
// The services that exist today, on the same port (written from Jetstream's,
// the AT Protocol lexicons' and Misskey's documentation):
//   /subscribe?wantedCollections=app.bsky.feed.post[&cursor=N]: Jetstream.
//       Every 300 ms a post that creates an app.bsky.feed.post with a #tag
//       facet for "quillmere" over "WWWW...W #quillmere", an identity event
//       and a delete from the shared fixtures between, empty pings; each
//       event's time_us later than the one before.
//   /streaming[?i=TOKEN]: Misskey. Waits for the client's connect message,
//       then every 300 ms a note on that channel ("WWWW...W #quillmere").
//   Both send their first post at once; QM_WS_DOUBLE_INTERVAL_MS in the
//   environment sets the time between posts (a whole-program test that
//   follows one entry across the screen asks for a long one).
//   POST /xrpc/com.atproto.server.createSession: alice.test with the app
//       password "abcd-efgh-ijkl-mnop"; the session's PDS is this double.
//   POST /xrpc/com.atproto.server.refreshSession: with the refresh token.
//   POST /xrpc/com.atproto.repo.createRecord: with the access token; with
//       QM_WS_DOUBLE_EXPIRE=1 in the environment, the first access token
//       answers 400 ExpiredToken (the session must be refreshed).
//   GET  /miauth/SESSION: the page where the user allows the application;
//       opening it allows the session.
//   POST /api/miauth/SESSION/check: the token, once the session is allowed.
//   POST /api/meta: maxNoteTextLength 3000.
//   POST /api/notes/create: with the token.
// With QM_WS_DOUBLE_HOLD=PATH in the environment, a createSession or a
// MiAuth check that comes while PATH exists is logged as "held TARGET" and
// answered only once PATH is gone (a login or a check the network holds).
// LOG_FILE gets a line per event worth waiting for: "upgrade TARGET",
// "received MESSAGE", "session created", "session refreshed", "token
// issued", "posted: BODY" (the exact body of createRecord or notes/create),
// "refused TARGET STATUS", "held TARGET".
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "support/ws_double.h"

namespace {

namespace wd = ws_double;

const char kPassword[] = "abcd-efgh-ijkl-mnop";
const char kMisskeyToken[] = "MISSKEYTOKEN0123";
const char kEntryText[] = "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWW #quillmere";  // the tag at bytes 31..41

std::mutex log_lock;
FILE* log_file = nullptr;

void log_line(const std::string& line) {
  if (!log_file) return;
  std::lock_guard<std::mutex> l(log_lock);
  std::fprintf(log_file, "%s\n", line.c_str());
  std::fflush(log_file);
}

std::string fixture_line(const char* name, int index) {
  std::ifstream in(std::string(QM_SHARED_TESTDATA) + "/sources/" + name, std::ios::binary);
  std::string line;
  for (int i = 0; std::getline(in, line);) {
    if (line.empty()) continue;
    if (i++ == index) return line;
  }
  return "";
}

std::string jetstream_post(long long time_us) {
  return "{\"did\":\"did:plc:doubleauthor\",\"time_us\":" + std::to_string(time_us) +
         ",\"kind\":\"commit\",\"commit\":{\"rev\":\"3mdouble\",\"operation\":\"create\",\"collection\":"
         "\"app.bsky.feed.post\",\"rkey\":\"3mdouble" + std::to_string(time_us % 100000) +
         "\",\"record\":{\"$type\":\"app.bsky.feed.post\",\"createdAt\":\"2026-12-25T06:00:00.000Z\","
         "\"facets\":[{\"features\":[{\"$type\":\"app.bsky.richtext.facet#tag\",\"tag\":\"quillmere\"}],"
         "\"index\":{\"byteEnd\":41,\"byteStart\":31}}],\"langs\":[\"en\"],\"text\":\"" +
         kEntryText + "\"},\"cid\":\"bafydouble\"}}";
}

// A fixture's event with its time_us replaced.
std::string retimed(std::string event, long long time_us) {
  size_t at = event.find("\"time_us\":");
  if (at == std::string::npos) return event;
  size_t from = at + 10, to = from;
  while (to < event.size() && event[to] >= '0' && event[to] <= '9') to++;
  return event.replace(from, to - from, std::to_string(time_us));
}

std::string misskey_note(int n) {
  return "{\"type\":\"channel\",\"body\":{\"id\":\"{{id}}\",\"type\":\"note\",\"body\":{\"id\":\"9double" +
         std::to_string(n) +
         "\",\"createdAt\":\"2026-12-25T06:00:00.000Z\",\"userId\":\"9alice\",\"user\":{\"id\":\"9alice\","
         "\"name\":\"Alice\",\"username\":\"alice\",\"host\":\"misskey.example\"},\"text\":\"" +
         kEntryText + "\",\"cw\":null,\"visibility\":\"public\",\"renoteCount\":0,\"repliesCount\":0,"
         "\"tags\":[\"quillmere\"],\"fileIds\":[],\"files\":[],\"replyId\":null,\"renoteId\":null}}}";
}

int interval_ms = 300;

std::vector<wd::Step> jetstream_script() {
  std::string identity = fixture_line("jetstream-v1-identity-account.jsonl", 0);
  std::string removal = fixture_line("jetstream-v1-post-delete.jsonl", 0);
  long long now_us = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  std::vector<wd::Step> s;
  s.push_back(wd::ping(""));
  for (int i = 0; i < 2000; i++) {
    long long t = now_us + i * 1000LL * interval_ms;
    s.push_back(wd::text(jetstream_post(t)));
    if (!identity.empty()) s.push_back(wd::text(retimed(identity, t + 1)));
    if (!removal.empty()) s.push_back(wd::text(retimed(removal, t + 2)));
    s.push_back(wd::sleep_ms(interval_ms / 2));
    s.push_back(wd::ping(""));
    s.push_back(wd::sleep_ms(interval_ms - interval_ms / 2));
  }
  s.push_back(wd::stall());
  return s;
}

std::vector<wd::Step> misskey_script() {
  std::vector<wd::Step> s;
  s.push_back(wd::receive());
  for (int i = 0; i < 2000; i++) {
    s.push_back(wd::text(misskey_note(i)));
    s.push_back(wd::sleep_ms(interval_ms));
  }
  s.push_back(wd::stall());
  return s;
}

std::string header(const wd::HttpRequest& r, const char* name) {
  auto it = r.headers.find(name);
  return it == r.headers.end() ? "" : it->second;
}

std::mutex state_lock;
int access_generation = 1;     // access-N and refresh-N are the valid pair
int first_access_expired = 0;
std::set<std::string> allowed;  // MiAuth sessions the user allowed

std::string hold_path;  // QM_WS_DOUBLE_HOLD

// The logins and checks that come while the hold file exists wait for it
// to go (each connection has its own thread).
void hold_while_asked(const wd::HttpRequest& r) {
  static const std::regex held("^(/xrpc/com\\.atproto\\.server\\.createSession|/api/miauth/[0-9A-Za-z-]+/check)$");
  if (hold_path.empty() || r.method != "POST" || !std::regex_match(r.target, held)) return;
  if (access(hold_path.c_str(), F_OK) != 0) return;
  log_line("held " + r.target);
  while (access(hold_path.c_str(), F_OK) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

wd::HttpAnswer serve(const wd::HttpRequest& r, const std::string& self) {
  hold_while_asked(r);
  wd::HttpAnswer a;
  std::lock_guard<std::mutex> l(state_lock);
  std::string bearer = header(r, "authorization");
  std::smatch m;
  static const std::regex miauth_page("^/miauth/([0-9A-Za-z-]+)(\\?.*)?$");
  static const std::regex miauth_check("^/api/miauth/([0-9A-Za-z-]+)/check$");
  if (r.method == "POST" && r.target == "/xrpc/com.atproto.server.createSession") {
    if (r.body != std::string("{\"identifier\":\"alice.test\",\"password\":\"") + kPassword + "\"}") {
      a.status = 401;
      a.body = "{\"error\":\"AuthenticationRequired\",\"message\":\"Invalid identifier or password\"}";
    } else {
      access_generation = 1;
      a.status = 200;
      a.body = "{\"did\":\"did:plc:alice\",\"didDoc\":{\"@context\":[\"https://www.w3.org/ns/did/v1\"],\"id\":"
               "\"did:plc:alice\",\"service\":[{\"id\":\"#atproto_pds\",\"type\":\"AtprotoPersonalDataServer\","
               "\"serviceEndpoint\":\"https://" + self + "\"}]},\"handle\":\"alice.test\","
               "\"accessJwt\":\"access-1\",\"refreshJwt\":\"refresh-1\",\"active\":true}";
      log_line("session created");
    }
  } else if (r.method == "POST" && r.target == "/xrpc/com.atproto.server.refreshSession") {
    if (bearer != "Bearer refresh-" + std::to_string(access_generation)) {
      a.status = 400;
      a.body = "{\"error\":\"InvalidToken\",\"message\":\"Token could not be verified\"}";
    } else {
      access_generation++;
      std::string n = std::to_string(access_generation);
      a.status = 200;
      a.body = "{\"did\":\"did:plc:alice\",\"handle\":\"alice.test\",\"accessJwt\":\"access-" + n +
               "\",\"refreshJwt\":\"refresh-" + n + "\",\"active\":true}";
      log_line("session refreshed");
    }
  } else if (r.method == "POST" && r.target == "/xrpc/com.atproto.repo.createRecord") {
    if (first_access_expired && bearer == "Bearer access-1" && access_generation == 1) {
      a.status = 400;
      a.body = "{\"error\":\"ExpiredToken\",\"message\":\"Token has expired\"}";
    } else if (bearer == "Bearer access-" + std::to_string(access_generation)) {
      a.status = 200;
      a.body = "{\"uri\":\"at://did:plc:alice/app.bsky.feed.post/3mdoublepost\",\"cid\":\"bafypost\"}";
      log_line("posted: " + r.body);
    } else {
      a.status = 401;
      a.body = "{\"error\":\"AuthenticationRequired\",\"message\":\"Invalid token\"}";
    }
  } else if (r.method == "GET" && std::regex_match(r.target, m, miauth_page)) {
    allowed.insert(m[1]);
    a.status = 200;
    a.content_type = "text/html; charset=utf-8";
    a.body = "<!DOCTYPE html><html><body><p>Quillmere is allowed: write:notes</p></body></html>";
  } else if (r.method == "POST" && std::regex_match(r.target, m, miauth_check)) {
    a.status = 200;
    if (allowed.count(m[1])) {
      a.body = std::string("{\"ok\":true,\"token\":\"") + kMisskeyToken +
               "\",\"user\":{\"id\":\"9alice\",\"username\":\"alice\",\"host\":null}}";
      log_line("token issued");
    } else {
      a.body = "{\"ok\":false}";
    }
  } else if (r.method == "POST" && r.target == "/api/meta") {
    a.status = 200;
    a.body = "{\"maintainerName\":null,\"name\":\"double\",\"maxNoteTextLength\":3000}";
  } else if (r.method == "POST" && r.target == "/api/notes/create") {
    if (bearer != std::string("Bearer ") + kMisskeyToken) {
      a.status = 401;
      a.body = "{\"error\":{\"message\":\"Credential required.\",\"code\":\"CREDENTIAL_REQUIRED\"}}";
    } else {
      a.status = 200;
      a.body = "{\"createdNote\":{\"id\":\"9doublepost\",\"text\":null}}";
      log_line("posted: " + r.body);
    }
  }
  if (a.status >= 400) log_line("refused " + r.target + " " + std::to_string(a.status));
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: quillmere-ws-double READY_FILE [LOG_FILE]\n");
    return 2;
  }
  if (argc == 3) {
    log_file = std::fopen(argv[2], "w");
    if (!log_file) return 1;
  }
  const char* expire = std::getenv("QM_WS_DOUBLE_EXPIRE");
  first_access_expired = expire && std::string(expire) == "1";
  const char* hold = std::getenv("QM_WS_DOUBLE_HOLD");
  if (hold) hold_path = hold;
  const char* interval = std::getenv("QM_WS_DOUBLE_INTERVAL_MS");
  if (interval && std::atoi(interval) > 0) interval_ms = std::atoi(interval);
  static wd::Server* server = new wd::Server;
  if (!server->ok()) return 1;
  static std::string self = "localhost:" + std::to_string(server->port());
  server->script = [](const wd::Upgrade& u) {
    std::vector<wd::Step> s;
    log_line("upgrade " + u.target);
    if (u.target == "/stream") {
      s = {wd::ping(""), wd::text("one"), wd::text("二つ目"), wd::binary("\x28\xb5\x2f\xfd"),
           wd::text(std::string(1024 * 1024 + 1, 'x')), wd::text("after"), wd::stall()};
    } else if (u.target == "/close") {
      s = {wd::text("x"), wd::close(1008)};
    } else if (u.target == "/stall") {
      s = {wd::ping(""), wd::stall()};
    } else if (u.target == "/noanswer") {
      s = {wd::no_answer()};
    } else if (u.target.rfind("/subscribe?", 0) == 0) {
      s = jetstream_script();
    } else if (u.target == "/streaming" || u.target.rfind("/streaming?", 0) == 0) {
      s = misskey_script();
    } else {
      s = {wd::refuse(403)};
    }
    return s;
  };
  server->http_handler = [](const wd::HttpRequest& r) { return serve(r, self); };
  std::string ready = std::string(argv[1]) + ".tmp";
  FILE* f = std::fopen(ready.c_str(), "w");
  if (!f) return 1;
  std::fprintf(f, "%s %s\n", self.c_str(), server->ca_file().c_str());
  std::fclose(f);
  std::rename(ready.c_str(), argv[1]);
  signal(SIGTERM, [](int) { _exit(0); });
  // The client's messages (Misskey's connect) as they come.
  size_t seen = 0;
  for (;;) {
    std::vector<std::string> got = server->received();
    for (; seen < got.size(); seen++) log_line("received " + got[seen]);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}
