// The five endpoints and the stream's fault modes.
//   POST /1/statuses/filter.json   the stream of posts matching "track"
//   GET  /oauth/request_token      a request token (and its PIN)
//   GET  /oauth/authorize          the page that shows the PIN
//   POST /oauth/access_token       PIN and request token for an access token
//   POST /statuses/update.json     a new post, handed to every matching stream
#include <httplib.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "service.h"

namespace {

// A request token between its issue and its exchange for an access token. approved turns 1 when
// the authorise page is opened for it or when the PIN goes to a file; without it the exchange is
// refused even with the right PIN. expires is in seconds of the system clock.
struct RequestToken {
  std::string secret, pin;
  int approved = 0;
  long long expires = 0;
};
// Guards request_tokens, since httplib runs handlers on several threads at once.
std::mutex request_mutex;
std::map<std::string, RequestToken> request_tokens;
const int kRequestTokenLifetime = 900;

long long now_s() { return static_cast<long long>(std::time(nullptr)); }

// Passed to check_oauth by handle_access_token to find the secret. The secret is copied under the
// lock, so no reference into the map outlives it. A token still works in the second it expires:
// issued at 1000, it is good up to and including 1900.
int request_secret(const std::string& token, std::string* secret) {
  std::lock_guard<std::mutex> hold(request_mutex);
  auto it = request_tokens.find(token);
  if (it == request_tokens.end() || it->second.expires < now_s()) return 0;
  *secret = it->second.secret;
  return 1;
}

// The same kind of lookup for access tokens, passed to check_oauth by the stream and posting
// handlers.
int access_secret(const std::string& token, std::string* secret) {
  AccessToken t;
  if (!find_access_token(token, &t)) return 0;
  *secret = t.secret;
  return 1;
}

// The message is escaped, because a quote or line break in it would break the JSON. The code is 32
// for a 401 and 0 for other statuses.
void answer_error(httplib::Response& res, int status, const std::string& message) {
  res.status = status;
  res.set_content("{\"errors\":[{\"message\":\"" + json_escape_text(message) + "\",\"code\":" +
                      (status == 401 ? "32" : "0") + "}]}\n",
                  "application/json; charset=utf-8");
}

// Answers 1 when it has already filled in the refusal, and the handler must then return at once.
// Handlers call it before the OAuth check, so a forced failure also reaches a badly signed
// request. A fail_status of 0 turns the mode off.
int failing(const char* endpoint, httplib::Response& res) {
  if (!options.fail_status) return 0;
  if (options.fail_endpoint != "all" && options.fail_endpoint != endpoint) return 0;
  answer_error(res, options.fail_status, "refused on purpose (--fail-status)");
  return 1;
}

// Turns a failed check into the error answer; 0 tells the handler to stop.
int signed_ok(const OAuthResult& a, httplib::Response& res) {
  if (a.status == 200) return 1;
  answer_error(res, a.status, a.message);
  return 0;
}

// ---- the stream

const char* const kGarbage[] = {
    "this line is not JSON at all",
    "{\"text\":",
    "{\"id\":1,\"text\":12345}",
    "]]]}}}{{{",
    "{\"text\":\"an unterminated string #quillmere",
    "\"text\":\"a member outside any object #quillmere\"",
    "{\"user\":{\"text\":\"only a nested text #quillmere\"}}",
    "{\"text\":\"a broken escape \\uZZ #quillmere\"}",
    "{\"limit\":{\"track\":12}}",
};

// An odd which gives a fixed line with raw bytes, an even one 300 pseudo-random bytes. seed is the
// xorshift state and moves on with each byte, so later lines of a stream differ while a new stream
// repeats the same sequence. It must not start at 0, where xorshift would stay.
std::string binary_line(unsigned* seed, int which) {
  if (which % 2) {
    // Raw UTF-8 bytes where escapes belong.
    return "{\"text\":\"raw bytes \xE3\x81\x82\xE3\x81\x84 \xFF\xFE #quillmere\"}";
  }
  std::string s;
  for (int i = 0; i < 300; i++) {
    *seed ^= *seed << 13;
    *seed ^= *seed >> 17;
    *seed ^= *seed << 5;
    char c = static_cast<char>(*seed & 0xFF);
    // A stray CR or LF would split the line in two for the reader.
    if (c == '\r' || c == '\n') c = 0;
    s += c;
  }
  return s;
}

std::string long_line() {
  return "{\"text\":\"a line longer than the reader's buffer #quillmere\",\"padding\":\"" +
         std::string(20000, 'x') + "\"}";
}

// Writes to one open stream and remembers when it last did, so that run_stream can tell when a
// keep-alive is due. A 0 from write, line or quiet_wait means the stream is to end.
class StreamWriter {
 public:
  explicit StreamWriter(httplib::DataSink& sink) : sink_(sink) {}

  int write(const std::string& bytes) {
    last_ = std::chrono::steady_clock::now();
    if (options.drip_ms <= 0) return sink_.write(bytes.data(), bytes.size());
    // Drip mode pauses after each byte, so 100 bytes at 20 ms take about 2 seconds. The stop flag
    // is read per byte, or a long line would hold up the shutdown.
    for (char c : bytes) {
      if (service_stopping.load() || !sink_.write(&c, 1)) return 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(options.drip_ms));
    }
    // Taken again at the end, since the drip itself may last longer than the keep-alive time.
    last_ = std::chrono::steady_clock::now();
    return 1;
  }
  int line(const std::string& text) { return write(text + "\r\n"); }
  int idle_ms() const {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - last_).count());
  }
  // Waits, sending nothing, while watching for the peer going away.
  int quiet_wait(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Steps of 50 ms let a shutdown or a departed client end the wait early.
    while (std::chrono::steady_clock::now() < end) {
      if (service_stopping.load() || !sink_.is_writable()) return 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 1;
  }
  httplib::DataSink& sink() { return sink_; }

 private:
  httplib::DataSink& sink_;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// The state of one stream, shared by the two callbacks that handle_filter installs. stalled keeps
// the stall from happening twice, and odd numbers the binary lines.
struct StreamRun {
  std::shared_ptr<Subscriber> sub;
  int sent = 0;  // posts sent on this stream
  int stalled = 0;
  unsigned seed = 2463534242u;
  int odd = 0;
};

// Sends one post with whatever the fault modes put before it.
int send_post(StreamRun& run, StreamWriter& w, const std::string& line) {
  // n is the number this post will have, counted from 1, so garbage_every 3 puts a bad line before
  // posts 3, 6 and 9. When several modes hit the same post, their lines go out in the order
  // garbage, binary, long. The extra lines are not counted in sent.
  int n = run.sent + 1;
  if (options.garbage_every > 0 && n % options.garbage_every == 0) {
    const size_t count = sizeof kGarbage / sizeof kGarbage[0];
    // The first bad line is entry 1 of the table; entry 0 comes up once the quotient reaches the
    // table's size.
    if (!w.line(kGarbage[static_cast<size_t>(n / options.garbage_every) % count])) return 0;
  }
  if (options.binary_every > 0 && n % options.binary_every == 0) {
    if (!w.line(binary_line(&run.seed, run.odd++))) return 0;
  }
  if (options.long_line_every > 0 && n % options.long_line_every == 0) {
    if (!w.line(long_line())) return 0;
  }
  if (!w.line(line)) return 0;
  run.sent++;
  return 1;
}

// Answers true when the stream ended cleanly, false to drop the connection.
bool run_stream(StreamRun& run, httplib::DataSink& sink) {
  StreamWriter w(sink);
  // Pointers into the loaded feed, picked once per stream. They hold as long as the feed's vector
  // does not grow.
  std::vector<const Post*> flood;
  if (options.flood_rate > 0) {
    for (const Post& p : feed_posts()) {
      if (post_matches(p, run.sub->terms)) flood.push_back(&p);
    }
  }
  size_t flood_next = 0;
  auto flood_due = std::chrono::steady_clock::now();
  double flood_owed = 0;

  for (;;) {
    if (service_stopping.load()) {
      // done() finishes the chunked body, so the client sees a complete answer; returning false
      // instead cuts the connection.
      sink.done();
      return true;
    }
    // A negative close_after turns this off, and 0 drops the stream before its first post. Flood
    // lines count too but go out in batches, so flooding can pass the number before this test sees
    // it.
    if (options.close_after >= 0 && run.sent >= options.close_after) {
      // Half a line, then the connection is dropped.
      const std::string& l = feed_posts().empty() ? long_line() : feed_posts()[0].line;
      w.write(l.substr(0, l.size() / 2));
      return false;
    }
    if (options.stall_after >= 0 && run.sent >= options.stall_after && !run.stalled) {
      // Set before the wait, as the condition would otherwise hold again on the next turn. Posts
      // published during the stall gather in the subscriber's queue.
      run.stalled = 1;
      if (!w.quiet_wait(options.stall_seconds * 1000)) return false;
      if (!w.write("\r\n")) return false;
    }

    std::shared_ptr<const std::string> item;
    {
      // The lock covers taking the item, not sending it. publish needs the same mutex, so a slow
      // client would otherwise hold up the posts for the other streams.
      std::unique_lock<std::mutex> lock(run.sub->mutex);
      // With flood lines to send, this is just a glance at the queue. Otherwise 200 ms bounds how
      // long the loop goes without looking at the keep-alive and the connection.
      int wait_ms = flood.empty() ? 200 : 0;
      run.sub->wake.wait_for(lock, std::chrono::milliseconds(wait_ms),
                             [&] { return !run.sub->queue.empty() || service_stopping.load(); });
      if (!run.sub->queue.empty()) {
        item = run.sub->queue.front();
        run.sub->queue.pop_front();
      }
    }
    if (item) {
      if (!send_post(run, w, *item)) return false;
      // Back to the top, so that close_after and stall_after are tested after each queued post,
      // and queued posts go ahead of flood lines.
      continue;
    }
    if (options.flood_rate > 0 && !flood.empty()) {
      // A batch every 10 ms: the lines owed since the last one.
      flood_due += std::chrono::milliseconds(10);
      // flood_due moves on from its last value and not from the present time, so after a slow
      // write the missed batches follow without a pause.
      std::this_thread::sleep_until(flood_due);
      // The fraction is carried over: at a rate of 250 each batch is owed 2.5 lines, so 2 go out,
      // then 3, then 2 again.
      flood_owed += options.flood_rate / 100.0;
      std::string batch;
      while (flood_owed >= 1) {
        flood_owed -= 1;
        batch += flood[flood_next]->line;
        batch += "\r\n";
        flood_next = (flood_next + 1) % flood.size();
        run.sent++;
      }
      if (!batch.empty() && !w.write(batch)) return false;
      continue;
    }
    // A blank line keeps a quiet connection in use. Before one is due nothing is written, so a
    // client that has left is noticed by asking the sink.
    if (w.idle_ms() >= options.keepalive_ms) {
      if (!w.write("\r\n")) return false;
    } else if (!sink.is_writable()) {
      return false;
    }
  }
}

// Splits at commas, trims spaces, drops empty pieces and lower-cases the rest to suit match_text:
// "a, ,B C" gives "a" and "b c". At the last piece comma is set to the size, which moves i past
// the end and stops the loop.
std::vector<std::string> track_terms(const std::string& track) {
  std::vector<std::string> terms;
  size_t i = 0;
  while (i <= track.size()) {
    size_t comma = track.find(',', i);
    if (comma == std::string::npos) comma = track.size();
    std::string t = track.substr(i, comma - i);
    while (!t.empty() && t.front() == ' ') t.erase(t.begin());
    while (!t.empty() && t.back() == ' ') t.pop_back();
    if (!t.empty()) terms.push_back(lower_ascii(t));
    i = comma + 1;
  }
  return terms;
}

void handle_filter(const httplib::Request& req, httplib::Response& res) {
  if (failing("stream", res)) return;
  OAuthResult a = check_oauth(req, "https", TOKEN_ACCESS, access_secret);
  if (!signed_ok(a, res)) return;
  std::vector<std::string> terms = track_terms(a.param("track"));
  if (terms.empty()) {
    answer_error(res, 406, "Parameter track is missing or empty");
    return;
  }
  // The stream runs after this handler has returned, so the state is shared with both callbacks
  // and lives as long as they do.
  auto run = std::make_shared<StreamRun>();
  run->sub = subscribe(terms);
  service_log("stream opened (%zu terms)", terms.size());
  // With a charset the type is not one that the server compresses: a
  // compressed stream would hold lines back.
  res.set_chunked_content_provider(
      "application/json; charset=utf-8",
      [run](size_t, httplib::DataSink& sink) { return run_stream(*run, sink); },
      [run](bool) {
        // Without this the hub would go on queueing posts for a stream that has ended.
        unsubscribe(run->sub);
        service_log("stream closed after %d posts", run->sent);
      });
}

// ---- authorisation

void handle_request_token(const httplib::Request& req, httplib::Response& res) {
  if (failing("request_token", res)) return;
  OAuthResult a = check_oauth(req, "https", TOKEN_NONE, nullptr);
  if (!signed_ok(a, res)) return;
  std::string token = random_alnum(32);
  RequestToken t;
  t.secret = random_alnum(40);
  t.pin = random_digits(7);
  t.expires = now_s() + kRequestTokenLifetime;
  // In this mode nobody has to open the authorise page, so the token is approved at once. The PIN
  // is written before the answer is sent, so a client holding the token can already read it. A
  // failed write is logged and the token is issued all the same.
  if (!options.auto_pin_file.empty()) {
    t.approved = 1;
    if (!write_private_file(options.auto_pin_file, t.pin + "\n")) {
      service_log("cannot write the PIN file %s", options.auto_pin_file.c_str());
    }
  }
  std::string answer = "oauth_token=" + token + "&oauth_token_secret=" + t.secret + "&oauth_callback_confirmed=true";
  {
    std::lock_guard<std::mutex> hold(request_mutex);
    // Request tokens that were never exchanged leave the map here, so abandoned ones do not pile
    // up.
    for (auto it = request_tokens.begin(); it != request_tokens.end();) {
      if (it->second.expires < now_s()) {
        it = request_tokens.erase(it);
      } else {
        ++it;
      }
    }
    request_tokens[token] = t;
  }
  res.set_content(answer, "text/plain; charset=utf-8");
}

void handle_authorize(const httplib::Request& req, httplib::Response& res) {
  if (failing("authorize", res)) return;
  std::string token = req.get_param_value("oauth_token");
  std::string pin;
  {
    std::lock_guard<std::mutex> hold(request_mutex);
    auto it = request_tokens.find(token);
    // Opening the page is the approval. The PIN is copied under the lock, and if it is still empty
    // afterwards the token was unknown or expired.
    if (it != request_tokens.end() && it->second.expires >= now_s()) {
      it->second.approved = 1;
      pin = it->second.pin;
    }
  }
  const char* head =
      "<!DOCTYPE html>\n<html lang=\"ja\"><head><meta charset=\"utf-8\">"
      "<title>Quillmere - authorise</title></head>\n<body style=\"font-family:sans-serif;margin:3em\">\n"
      "<h1>Quillmere</h1>\n";
  if (pin.empty()) {
    res.status = 404;
    res.set_content(std::string(head) +
                        "<p>This authorisation request is unknown or has expired. Start again from Quillmere.</p>\n"
                        "<p>この認証リクエストは見つからないか、期限が切れています。</p>\n</body></html>\n",
                    "text/html; charset=utf-8");
    return;
  }
  res.set_content(std::string(head) +
                      "<p>Quillmere may now read the stream and post as you. Type this PIN into Quillmere:</p>\n"
                      "<p>Quillmereに次のPINコードを入力してください:</p>\n"
                      "<p style=\"font-size:2.5em;letter-spacing:0.2em\"><code id=\"pin\">" + pin +
                      "</code></p>\n</body></html>\n",
                  "text/html; charset=utf-8");
}

void handle_access_token(const httplib::Request& req, httplib::Response& res) {
  if (failing("access_token", res)) return;
  OAuthResult a = check_oauth(req, "https", TOKEN_REQUEST, request_secret);
  if (!signed_ok(a, res)) return;
  RequestToken t;
  {
    // A request token is good for one exchange, right or wrong.
    std::lock_guard<std::mutex> hold(request_mutex);
    // request_secret found the token during the check, but another request may have taken it
    // since, so it is looked up again.
    auto it = request_tokens.find(a.token);
    if (it == request_tokens.end()) {
      answer_error(res, 401, "Invalid or expired token");
      return;
    }
    t = it->second;
    request_tokens.erase(it);
  }
  // A token that was not approved gets the same answer as a wrong PIN.
  if (!t.approved || a.param("oauth_verifier") != t.pin) {
    answer_error(res, 401, "Invalid oauth_verifier parameter");
    return;
  }
  AccessToken at = issue_access_token(options.screen_name);
  service_log("access token issued to user %s", at.user_id.c_str());
  res.set_content("oauth_token=" + at.token + "&oauth_token_secret=" + at.secret + "&user_id=" + at.user_id +
                      "&screen_name=" + at.screen_name,
                  "text/plain; charset=utf-8");
}

// ---- posting

void handle_update(const httplib::Request& req, httplib::Response& res, const char* scheme) {
  if (failing("update", res)) return;
  // An OAuth 1.0 signature covers the URL with its scheme, so the scheme has to be the one of the
  // server that took the request.
  OAuthResult a = check_oauth(req, scheme, TOKEN_ACCESS, access_secret);
  if (!signed_ok(a, res)) return;
  int has_status = 0;
  std::string status;
  // The first status parameter counts. has_status tells a missing one (400) from an empty one
  // (403).
  for (const auto& p : a.params) {
    if (p.first == "status") {
      has_status = 1;
      status = p.second;
      break;
    }
  }
  if (!has_status) {
    answer_error(res, 400, "Missing required parameter: status");
    return;
  }
  if (status.empty()) {
    answer_error(res, 403, "Missing status text");
    return;
  }
  // Counted in code points, not bytes: 140 kana pass although they take 420 bytes.
  if (utf8_char_count(status) > 140) {
    answer_error(res, 403, "Status is over 140 characters");
    return;
  }
  AccessToken who;
  find_access_token(a.token, &who);
  Post p = make_status_post(status, who);
  publish(p);
  service_log("post by user %s handed to the streams", who.user_id.c_str());
  res.set_content(p.line + "\n", "application/json; charset=utf-8");
}

}  // namespace

// The plain server gets just the posting endpoint. The other signed handlers check against a fixed
// "https", so they would not suit requests signed for http.
void install_endpoints(httplib::Server& server, int tls) {
  if (tls) {
    server.Post("/1/statuses/filter.json", handle_filter);
    server.Get("/oauth/request_token", handle_request_token);
    server.Post("/oauth/request_token", handle_request_token);
    server.Post("/oauth/access_token", handle_access_token);
    server.Get("/oauth/authorize", handle_authorize);
    server.Post("/statuses/update.json",
                [](const httplib::Request& req, httplib::Response& res) { handle_update(req, res, "https"); });
  } else {
    server.Post("/statuses/update.json",
                [](const httplib::Request& req, httplib::Response& res) { handle_update(req, res, "http"); });
  }
}
