// quillmere-account-double READY_FILE LOG_FILE: the accounts' side of
// Bluesky and Misskey on loopback over HTTPS (the WebSocket double's
// server), until SIGTERM, written from the AT Protocol lexicons and
// Misskey's API documentation:
//   POST /xrpc/com.atproto.server.createSession : alice.test with the app
//        password "abcd-efgh-ijkl-mnop" gets a session whose didDoc names
//        this host as the PDS; anything else 401 AuthenticationRequired
//   POST /xrpc/com.atproto.server.refreshSession, /xrpc/com.atproto.repo.createRecord
//   GET  /miauth/SESSION       : the page the browser shows; it allows the
//                                session (as the user's press there would)
//   POST /api/miauth/SESSION/check : the token once the page has allowed it,
//                                else {"ok":false}
//   POST /api/meta, /api/notes/create
// READY_FILE gets "localhost:PORT CA_FILE" once it listens; LOG_FILE one
// line per request: "METHOD TARGET BODY" (the body on one line as sent).
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <set>
#include <string>

#include "support/ws_double.h"

namespace {
volatile sig_atomic_t stop = 0;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: quillmere-account-double READY_FILE LOG_FILE\n");
    return 2;
  }
  namespace wd = ws_double;
  static FILE* log = std::fopen(argv[2], "w");
  if (!log) return 1;
  static wd::Server* server = new wd::Server;
  if (!server->ok()) return 1;
  static std::mutex lock;
  static std::set<std::string> allowed;  // MiAuth sessions the page allowed
  static std::string host = "localhost:" + std::to_string(server->port());
  server->http_handler = [](const wd::HttpRequest& r) {
    std::lock_guard<std::mutex> hold(lock);
    std::fprintf(log, "%s %s %s\n", r.method.c_str(), r.target.c_str(), r.body.c_str());
    std::fflush(log);
    wd::HttpAnswer a;
    std::string auth = r.headers.count("authorization") ? r.headers.at("authorization") : "";
    const std::string& t = r.target;
    if (t == "/xrpc/com.atproto.server.createSession") {
      if (r.body != "{\"identifier\":\"alice.test\",\"password\":\"abcd-efgh-ijkl-mnop\"}") {
        a.status = 401;
        a.body = "{\"error\":\"AuthenticationRequired\",\"message\":\"Invalid identifier or password\"}";
        return a;
      }
      a.status = 200;
      a.body = "{\"did\":\"did:plc:alice\",\"didDoc\":{\"id\":\"did:plc:alice\",\"service\":[{\"id\":\"#atproto_pds\","
               "\"type\":\"AtprotoPersonalDataServer\",\"serviceEndpoint\":\"https://" + host + "\"}]},"
               "\"handle\":\"alice.test\",\"accessJwt\":\"access-1\",\"refreshJwt\":\"refresh-1\",\"active\":true}";
    } else if (t == "/xrpc/com.atproto.server.refreshSession") {
      a.status = auth == "Bearer refresh-1" ? 200 : 400;
      a.body = a.status == 200 ? "{\"did\":\"did:plc:alice\",\"handle\":\"alice.test\",\"accessJwt\":\"access-2\","
                                 "\"refreshJwt\":\"refresh-2\",\"active\":true}"
                               : "{\"error\":\"ExpiredToken\",\"message\":\"Token has expired\"}";
    } else if (t == "/xrpc/com.atproto.repo.createRecord") {
      a.status = auth == "Bearer access-1" || auth == "Bearer access-2" ? 200 : 401;
      a.body = "{\"uri\":\"at://did:plc:alice/app.bsky.feed.post/3k\",\"cid\":\"bafy\"}";
    } else if (t.compare(0, 8, "/miauth/") == 0) {
      std::string session = t.substr(8, t.find('?') - 8);
      allowed.insert(session);
      a.status = 200;
      a.content_type = "text/html";
      a.body = "<!DOCTYPE html><title>MiAuth</title><p>Quillmere is allowed. Go back to it.</p>";
    } else if (t.compare(0, 12, "/api/miauth/") == 0 && t.size() > 18 && t.compare(t.size() - 6, 6, "/check") == 0) {
      std::string session = t.substr(12, t.size() - 18);
      a.status = 200;
      a.body = allowed.count(session) ? "{\"ok\":true,\"token\":\"MISSKEYTOKEN\",\"user\":{\"id\":\"9a\",\"username\":\"alice\"}}"
                                      : "{\"ok\":false}";
    } else if (t == "/api/meta") {
      a.status = 200;
      a.body = "{\"maxNoteTextLength\":3000,\"name\":\"double\"}";
    } else if (t == "/api/notes/create") {
      a.status = auth == "Bearer MISSKEYTOKEN" ? 200 : 401;
      a.body = "{\"createdNote\":{\"id\":\"9b\"}}";
    }
    return a;
  };
  std::string ready = std::string(argv[1]) + ".tmp";
  FILE* f = std::fopen(ready.c_str(), "w");
  if (!f) return 1;
  std::fprintf(f, "%s %s\n", host.c_str(), server->ca_file().c_str());
  std::fclose(f);
  std::rename(ready.c_str(), argv[1]);
  // A stop ends the server, which removes its certificate's folder.
  signal(SIGTERM, [](int) { stop = 1; });
  while (!stop) pause();
  delete server;
  std::fclose(log);
  return 0;
}
