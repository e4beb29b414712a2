/*
 * Each connection runs through serve, which does the TLS handshake, reads one request and hands it
 * to handle; handle picks a branch by path and method and writes the reply, or plays the script
 * through stream. The login flow passes state between requests: a registered app id is what
 * authorize looks up, authorize stores a code with its challenge, and the token branch turns that
 * code into an entry in tokens_, which the stream and post branches accept. Tests call in from
 * other threads, so containers and strings sit behind lock_, while plain flags and counters are
 * atomic.
 */
#pragma once
// A local stand-in for a Mastodon instance, written from Mastodon's API
// documentation, over HTTPS on loopback with a certificate made at run time
// (Linux). One request per connection, each on a thread of its own.
//   GET  /api/v2/instance                 : configuration.urls.streaming (this
//                                           server, as wss://) and
//                                           configuration.statuses.max_characters
//   POST /api/v1/apps                     : client_id and client_secret for the
//                                           out-of-band redirect
//   GET  /oauth/authorize                 : the page that shows the code
//   POST /oauth/token                     : the code (and its PKCE verifier,
//                                           S256) for an access token
//   GET  /api/v1/streaming/hashtag?tag=   : text/event-stream, ":)" first, then
//                                           the script's steps
//   POST /api/v1/statuses                 : a post, with the length limit and
//                                           the Idempotency-Key (a key seen
//                                           before answers as before)
// Faults on request: 401 for a token, 429 for posts, the stream closed in
// the middle of an event, a stream that stalls, a stream answered with
// another media type.
#ifndef _WIN32

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/crypto.h"
#include "support/loopback.h"

namespace mastodon_double {

// One action of the stream script. Send uses data, Sleep uses ms, and Stall and Close use neither.
struct Step {
  enum Kind { Send, Sleep, Stall, Close } kind;
  std::string data;
  int ms;
};

// A post that was accepted: body is the raw request text, form the same text decoded into fields.
struct Post {
  std::string body, authorization, idempotency_key, content_type;
  std::map<std::string, std::string> form;
};

using loopback::url_decode;

// A repeated key keeps its last value. Callers read the result with operator[], so a field that
// was not sent reads as an empty string.
inline std::map<std::string, std::string> parse_form(const std::string& form) {
  std::map<std::string, std::string> out;
  for (auto& f : loopback::form_pairs(form)) out[f.first] = f.second;
  return out;
}

// Base64 with the URL alphabet and no "=" padding, the form an S256 challenge takes. A 32-byte
// digest gives 43 characters: ten groups of three bytes make 40, and the two bytes left over make
// 3.
inline std::string base64url(const unsigned char* b, size_t n) {
  static const char d[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string o;
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    unsigned v = (b[i] << 16) | (b[i + 1] << 8) | b[i + 2];
    o += d[(v >> 18) & 63];
    o += d[(v >> 12) & 63];
    o += d[(v >> 6) & 63];
    o += d[v & 63];
  }
  // One byte left over gives two characters, the unused low bits being zero: 0x4D becomes
  // 0x4D0000, whose top two groups of six bits are 19 and 16, so "TQ".
  if (n - i == 1) {
    unsigned v = b[i] << 16;
    o += d[(v >> 18) & 63];
    o += d[(v >> 12) & 63];
  } else if (n - i == 2) {
    unsigned v = (b[i] << 16) | (b[i + 1] << 8);
    o += d[(v >> 18) & 63];
    o += d[(v >> 12) & 63];
    o += d[(v >> 6) & 63];
  }
  return o;
}

// Owns the listener, the TLS context and everything the requests have left behind. It can't be
// copied, because the listener's callback holds this and ctx_ is freed in the destructor.
class Instance {
 public:
  Instance() {
    // Writing to a connection the client has already closed would otherwise raise SIGPIPE and end
    // the whole test process. The setting is process-wide and is not put back.
    signal(SIGPIPE, SIG_IGN);
    // The process id keeps test processes running at the same time from writing over each other's
    // certificate and key.
    std::string dir = std::string(QM_BINARY_DIR) + "/test-mastodon-tls-" + std::to_string(getpid());
    cert_ = dir + "/cert.pem";
    std::string key = dir + "/key.pem";
    // An early return here or below leaves ok_ false and the listener not started, which a test
    // sees through ok().
    if (!loopback::make_certificate(cert_, key, "localhost", true)) return;
    ctx_ = loopback::tls_context(cert_, key);
    if (!ctx_) return;
    // Comes last because a connection may be served on another thread at once, and serve needs
    // ctx_ in place.
    ok_ = listener_.start([this](int c) { serve(c); });
  }
  ~Instance() {
    // The listener stops before the context is freed, since serve makes each connection's SSL
    // object from ctx_.
    listener_.stop();
    if (ctx_) SSL_CTX_free(ctx_);
  }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  bool ok() const { return ok_; }
  // Uses the same name that was given to make_certificate, so a client that checks the host name
  // finds it in the certificate.
  std::string host() const { return "localhost:" + std::to_string(listener_.port()); }
  // The server's own certificate doubles as the CA file a client has to trust.
  const std::string& ca_file() const { return cert_; }

  // What the instance answers and does.
  void set_max_characters(int n) { max_characters_ = n; }
  // Takes effect for streams that start afterwards, as a running one works on its own copy. It
  // also re-arms Stall steps that an earlier release_stall let through.
  void set_stream_script(std::vector<Step> steps) {
    std::lock_guard<std::mutex> hold(lock_);
    script_ = std::move(steps);
    stall_released_ = false;
  }
  // The flag stays set, so later Stall steps pass straight through as well until a new script is
  // set.
  void release_stall() { stall_released_ = true; }
  // Tokens are refused but not forgotten: once this is turned off, those issued before work again.
  void refuse_tokens(bool refuse) { refuse_tokens_ = refuse; }
  // The instance's description answers 503 (the server is down).
  void fail_description(bool fail) { fail_description_ = fail; }
  // Counts requests answered with 503 too.
  int description_requests() const { return description_requests_; }
  void limit_posts(bool limit) { limit_posts_ = limit; }
  void stream_media_type(const std::string& type) {
    std::lock_guard<std::mutex> hold(lock_);
    stream_type_ = type;
  }
  // A token valid without the code flow (for the stream and post tests).
  std::string issue_token() {
    std::lock_guard<std::mutex> hold(lock_);
    std::string t = "tok" + std::to_string(++counter_) + "ZZ";
    tokens_.push_back(t);
    return t;
  }

  // What the instance saw.
  std::vector<Post> posts() {
    std::lock_guard<std::mutex> hold(lock_);
    return posts_;
  }
  // Counts every attempt to post, also those refused or answered from an earlier key; posts()
  // holds just the accepted ones.
  int post_requests() const { return post_requests_; }
  int apps_registered() const { return apps_; }
  // Counts tokens given out through the code flow, not those from issue_token.
  int tokens_issued() const { return tokens_issued_; }
  int streams_started() const { return streams_started_; }
  std::string last_stream_target() {
    std::lock_guard<std::mutex> hold(lock_);
    return last_stream_target_;
  }
  std::string last_stream_authorization() {
    std::lock_guard<std::mutex> hold(lock_);
    return last_stream_authorization_;
  }
  std::map<std::string, std::string> last_authorize_query() {
    std::lock_guard<std::mutex> hold(lock_);
    return last_authorize_query_;
  }
  std::map<std::string, std::string> last_token_form() {
    std::lock_guard<std::mutex> hold(lock_);
    return last_token_form_;
  }

 private:
  struct Request {
    std::string method, target, path, query, body;
    std::map<std::string, std::string> headers;  // names in lower case
    // The name must be given in lower case. A missing header and an empty one both give an empty
    // string.
    std::string header(const std::string& n) const {
      auto i = headers.find(n);
      return i == headers.end() ? "" : i->second;
    }
  };
  struct Conn {
    int s = -1;
    SSL* ssl = nullptr;
    // Loops until the whole text is written, since SSL_write may report fewer bytes than it was
    // given. An empty text writes nothing and succeeds; false means the connection can no longer
    // be used.
    bool write(const std::string& t) {
      size_t done = 0;
      while (done < t.size()) {
        int w = SSL_write(ssl, t.data() + done, static_cast<int>(t.size() - done));
        if (w <= 0) return false;
        done += static_cast<size_t>(w);
      }
      return true;
    }
    // Polls without waiting: a zero timeout makes select return at once, and a silent peer counts
    // as present. When the socket is readable, SSL_read tells a close or an error (0 or less) from
    // data; a byte that does arrive is thrown away, which is fine as the request has already been
    // read.
    bool peer_gone() {
      fd_set r;
      FD_ZERO(&r);
      FD_SET(s, &r);
      timeval tv{0, 0};
      if (select(s + 1, &r, nullptr, nullptr, &tv) <= 0) return false;
      char c;
      return SSL_read(ssl, &c, 1) <= 0;
    }
  };

  bool ok_ = false;
  loopback::Listener listener_;
  std::string cert_;
  SSL_CTX* ctx_ = nullptr;
  // Guards the containers, the strings and counter_ below. It is not recursive, so token_good,
  // which takes it, must be called before a handler locks it.
  std::mutex lock_;
  std::atomic<bool> stall_released_{false};
  std::atomic<bool> refuse_tokens_{false};
  std::atomic<bool> fail_description_{false};
  std::atomic<int> description_requests_{0};
  std::atomic<bool> limit_posts_{false};
  std::atomic<int> max_characters_{500};
  std::atomic<int> post_requests_{0};
  std::atomic<int> apps_{0};
  std::atomic<int> tokens_issued_{0};
  std::atomic<int> streams_started_{0};
  // One sequence for app ids, codes, tokens and post ids, so numbers don't repeat between them:
  // registering, authorizing and exchanging on a new instance take 1, 2 and 3.
  int counter_ = 0;
  std::vector<Step> script_;
  std::string stream_type_ = "text/event-stream";
  std::vector<std::string> tokens_;
  std::map<std::string, std::string> apps_by_id_;          // client_id -> secret
  std::map<std::string, std::string> challenges_by_code_;  // code -> challenge
  std::map<std::string, std::string> client_by_code_;
  std::map<std::string, std::string> answers_by_key_;      // Idempotency-Key -> body
  std::vector<Post> posts_;
  std::string last_stream_target_, last_stream_authorization_;
  std::map<std::string, std::string> last_authorize_query_, last_token_form_;

  void serve(int s) {
    // A client that connects and then sends nothing holds this thread for five seconds per read at
    // most. It is set before the handshake so that SSL_accept is covered too.
    timeval timeout{5, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    Conn c;
    c.s = s;
    c.ssl = SSL_new(ctx_);
    SSL_set_fd(c.ssl, s);
    if (SSL_accept(c.ssl) == 1) {
      Request req;
      if (read_request(c, &req)) handle(c, req);
      // Sends the TLS close notice, which is valid only after a completed handshake.
      SSL_shutdown(c.ssl);
    }
    SSL_free(c.ssl);
    // SSL_set_fd leaves ownership of the socket with the caller, so SSL_free does not close it.
    close(s);
  }

  static bool read_request(Conn& c, Request* req) {
    loopback::Head head;
    auto read = [&c](char* b, int n) { return SSL_read(c.ssl, b, n); };
    if (!loopback::read_request(read, &head, &req->body)) return false;
    req->method = head.method;
    req->target = head.target;
    req->path = head.path;
    req->query = head.query;
    for (auto& f : head.fields) {
      std::string name = f.first;
      // Header names are case-insensitive in HTTP; lowering them here lets header() do a plain
      // lookup. The cast matters because tolower is undefined for negative char values.
      for (auto& ch : name) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
      req->headers[name] = f.second;
    }
    return true;
  }

  static const char* reason_of(int status) {
    switch (status) {
      case 200: return "OK";
      case 400: return "Bad Request";
      case 401: return "Unauthorized";
      case 404: return "Not Found";
      case 422: return "Unprocessable Entity";
      case 429: return "Too Many Requests";
      case 503: return "Service Unavailable";
      default: return "Other";
    }
  }

  static void answer(Conn& c, int status, const std::string& type, const std::string& body) {
    c.write("HTTP/1.1 " + std::to_string(status) + " " + reason_of(status) + "\r\nContent-Type: " + type +
            "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  }
  static void json(Conn& c, int status, const std::string& body) {
    answer(c, status, "application/json; charset=utf-8", body);
  }

  // Accepts a header of the exact form "Bearer " plus a token in tokens_. A missing header reads
  // as empty and fails the prefix test, so substr(7) below is reached only with at least seven
  // characters.
  bool token_good(const Request& req) {
    if (refuse_tokens_) return false;
    std::string a = req.header("authorization");
    if (a.compare(0, 7, "Bearer ") != 0) return false;
    std::lock_guard<std::mutex> hold(lock_);
    for (const auto& t : tokens_)
      if (a.substr(7) == t) return true;
    return false;
  }

  // Path and method must both match, so a known path with another method falls through to the 404
  // at the end. Branches that change state do so before they write the answer, so a test that has
  // its reply can already read the effect.
  void handle(Conn& c, const Request& req) {
    if (req.path == "/api/v2/instance" && req.method == "GET") {
      description_requests_++;
      if (fail_description_) return json(c, 503, "{\"error\":\"Service Unavailable\"}");
      json(c, 200, "{\"domain\":\"localhost\",\"title\":\"Quillmere test instance\",\"version\":\"4.5.0\","
                   "\"source_url\":\"https://github.com/mastodon/mastodon\",\"description\":\"\","
                   "\"usage\":{\"users\":{\"active_month\":1}},\"thumbnail\":{\"url\":\"https://" + host() +
                   "/t.png\"},\"languages\":[\"en\",\"ja\"],\"configuration\":{\"urls\":{\"streaming\":\"wss://" +
                   host() + "\",\"status\":null},\"vapid\":{\"public_key\":\"x\"},\"accounts\":"
                   "{\"max_featured_tags\":10},\"statuses\":{\"max_characters\":" +
                   std::to_string(max_characters_.load()) +
                   ",\"max_media_attachments\":4,\"characters_reserved_per_url\":23},\"timelines_access\":"
                   "{\"hashtag_feeds\":{\"local\":\"authenticated\",\"remote\":\"authenticated\"}}},"
                   "\"registrations\":{\"enabled\":false},\"contact\":{\"email\":\"\"},\"rules\":[]}");
    } else if (req.path == "/api/v1/apps" && req.method == "POST") {
      auto form = parse_form(req.body);
      if (form["client_name"].empty() || form["redirect_uris"] != "urn:ietf:wg:oauth:2.0:oob")
        return json(c, 422, "{\"error\":\"Validation failed: Redirect URI must be an absolute URI.\"}");
      // Held across both uses of counter_, so that an id and its secret carry the same number.
      std::lock_guard<std::mutex> hold(lock_);
      std::string id = "cid" + std::to_string(++counter_) + "AbC";
      std::string secret = "csec" + std::to_string(counter_) + "XyZ";
      apps_by_id_[id] = secret;
      apps_++;
      json(c, 200, "{\"id\":\"" + std::to_string(counter_) + "\",\"name\":\"" + form["client_name"] +
                       "\",\"website\":null,\"scopes\":[\"read\",\"write:statuses\"],\"redirect_uri\":\"" +
                       form["redirect_uris"] + "\",\"redirect_uris\":[\"" + form["redirect_uris"] +
                       "\"],\"client_id\":\"" + id + "\",\"client_secret\":\"" + secret +
                       "\",\"client_secret_expires_at\":0}");
    } else if (req.path == "/oauth/authorize" && req.method == "GET") {
      auto q = parse_form(req.query);
      std::lock_guard<std::mutex> hold(lock_);
      // Stored before the checks, so a refused request can be inspected too, and before operator[]
      // adds empty entries to q for fields that were not sent.
      last_authorize_query_ = q;
      if (q["response_type"] != "code" || !apps_by_id_.count(q["client_id"]) ||
          q["redirect_uri"] != "urn:ietf:wg:oauth:2.0:oob")
        return answer(c, 400, "text/html", "<html><body>The redirect uri included is not valid.</body></html>");
      // PKCE is optional here: without a challenge an empty one is stored, and the token request
      // then needs no verifier.
      if (!q["code_challenge"].empty() && q["code_challenge_method"] != "S256")
        return answer(c, 400, "text/html", "<html><body>Invalid code challenge method.</body></html>");
      std::string code = "code" + std::to_string(++counter_) + "-Ab_9xYz0123456789abcdefghijklmnopqrstu";
      challenges_by_code_[code] = q["code_challenge"];
      client_by_code_[code] = q["client_id"];
      answer(c, 200, "text/html; charset=utf-8",
             "<!DOCTYPE html><html><head><title>Authorization code</title></head><body>"
             "<div class=\"form-container\"><p class=\"hint\">Copy this authorization code and paste it to "
             "the application.</p><input class=\"oauth-code\" readonly type=\"text\" value=\"" +
                 code + "\"></div></body></html>");
    } else if (req.path == "/oauth/token" && req.method == "POST") {
      auto f = parse_form(req.body);
      std::lock_guard<std::mutex> hold(lock_);
      last_token_form_ = f;
      auto app = apps_by_id_.find(f["client_id"]);
      if (app == apps_by_id_.end() || app->second != f["client_secret"])
        return json(c, 401, "{\"error\":\"invalid_client\",\"error_description\":\"Client authentication failed\"}");
      auto code = challenges_by_code_.find(f["code"]);
      // The code must exist and have been given to this same client. The order of the tests
      // matters, as the iterator is read below only when good is true.
      bool good = f["grant_type"] == "authorization_code" && code != challenges_by_code_.end() &&
                  client_by_code_[f["code"]] == f["client_id"] && f["redirect_uri"] == "urn:ietf:wg:oauth:2.0:oob";
      if (good && !code->second.empty()) {
        unsigned char digest[32];
        const std::string& v = f["code_verifier"];
        // The verifier is hashed and encoded just as the client did to make its challenge, then
        // compared as text. A missing verifier is hashed as an empty string and does not match.
        good = platform_sha256(v.data(), v.size(), digest) && base64url(digest, 32) == code->second;
      }
      if (!good)
        return json(c, 400, "{\"error\":\"invalid_grant\",\"error_description\":\"The provided authorization "
                            "grant is invalid, expired, revoked, does not match the redirection URI used in the "
                            "authorization request, or was issued to another client.\"}");
      // Reached only on success, so a request with a wrong verifier leaves the code usable for
      // another try.
      challenges_by_code_.erase(code);  // a code is good once
      std::string t = "tok" + std::to_string(++counter_) + "ZZ";
      tokens_.push_back(t);
      tokens_issued_++;
      json(c, 200, "{\"access_token\":\"" + t +
                       "\",\"token_type\":\"Bearer\",\"scope\":\"read write:statuses\",\"created_at\":1735100000}");
    } else if (req.path == "/api/v1/streaming/hashtag" && req.method == "GET") {
      {
        // The scope ends before token_good takes the same lock. Target and header are recorded
        // even when the token is then refused.
        std::lock_guard<std::mutex> hold(lock_);
        last_stream_target_ = req.target;
        last_stream_authorization_ = req.header("authorization");
      }
      if (!token_good(req)) return json(c, 401, "{\"error\":\"Error while retrieving OAuth token\"}");
      stream(c);
    } else if (req.path == "/api/v1/statuses" && req.method == "POST") {
      post_requests_++;
      if (!token_good(req)) return json(c, 401, "{\"error\":\"The access token is invalid\"}");
      if (limit_posts_) return json(c, 429, "{\"error\":\"Too many requests\"}");
      Post p;
      p.body = req.body;
      p.authorization = req.header("authorization");
      p.idempotency_key = req.header("idempotency-key");
      p.content_type = req.header("content-type");
      p.form = parse_form(req.body);
      // Taken after token_good has released it and kept to the end, so that two posts with the
      // same key can't both find it unused.
      std::lock_guard<std::mutex> hold(lock_);
      // The lookup comes before the text checks: a known key gets its first answer back even with
      // different text, and nothing is added to posts_.
      if (!p.idempotency_key.empty() && answers_by_key_.count(p.idempotency_key))
        return json(c, 200, answers_by_key_[p.idempotency_key]);
      const std::string& text = p.form["status"];
      int length = 0;
      // Counts code points by skipping UTF-8 continuation bytes (10xxxxxx): "aあ" is four bytes, 61
      // E3 81 82, and counts as 2. A text of exactly the limit is accepted.
      for (unsigned char ch : text) length += (ch & 0xC0) != 0x80;
      if (text.empty()) return json(c, 422, "{\"error\":\"Validation failed: Text can't be blank\"}");
      if (length > max_characters_)
        return json(c, 422, "{\"error\":\"Validation failed: Text character limit of " +
                                std::to_string(max_characters_.load()) + " exceeded\"}");
      std::string body = "{\"id\":\"" + std::to_string(++counter_) + "\",\"content\":\"<p>posted</p>\"}";
      // Only accepted posts are remembered, so one refused for its length can be sent again under
      // the same key.
      if (!p.idempotency_key.empty()) answers_by_key_[p.idempotency_key] = body;
      posts_.push_back(p);
      json(c, 200, body);
    } else {
      json(c, 404, "{\"error\":\"Record not found\"}");
    }
  }

  // Plays the script to a client whose token has been accepted. A failed write or a stopping
  // listener ends it before the next step.
  void stream(Conn& c) {
    std::vector<Step> steps;
    std::string type;
    {
      // Copied under the lock, which is then released; sleeping or stalling with it held would
      // block the test's own calls.
      std::lock_guard<std::mutex> hold(lock_);
      steps = script_;
      type = stream_type_;
    }
    streams_started_++;
    bool ok = c.write("HTTP/1.1 200 OK\r\nContent-Type: " + type +
                      "\r\nCache-Control: private, no-store\r\nTransfer-Encoding: chunked\r\n"
                      "Connection: close\r\n\r\n");
    // Frames one HTTP chunk, the size in hex first: ":)\n" goes out as "3\r\n:)\n\r\n". Empty data
    // gives "0\r\n\r\n", which ends the body, so a Send step should carry some data.
    auto chunk = [&c](const std::string& d) {
      char size[16];
      snprintf(size, sizeof size, "%zx\r\n", d.size());
      return c.write(size + d + "\r\n");
    };
    ok = ok && chunk(":)\n");
    for (const Step& s : steps) {
      if (!ok || listener_.stopping()) break;
      if (s.kind == Step::Send) {
        ok = chunk(s.data);
      } else if (s.kind == Step::Sleep) {
        // Sleeps in slices of 5 ms so that a stopping listener is noticed soon. The time is
        // rounded up: 12 ms takes three slices.
        for (int t = 0; t < s.ms && !listener_.stopping(); t += 5) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      } else if (s.kind == Step::Stall) {
        // Holds the connection open and silent until the test releases it, the client leaves or
        // the listener stops.
        while (!listener_.stopping() && !stall_released_ && !c.peer_gone())
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
      } else {
        // Leaves out the closing empty chunk, so the client sees a body that was cut off, unlike a
        // script that runs to its end.
        return;  // closed where the script stands, even mid-event
      }
    }
    if (ok) chunk("");
  }
};

}  // namespace mastodon_double

#endif
