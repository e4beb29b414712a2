#pragma once
// quillmere-service: a small stand-in for the posting service on loopback.
//
// Map of the parts:
//   service.h        options, shared state, the pieces each file offers
//   oauth_check.cpp  OAuth 1.0a HMAC-SHA1 checking of every request
//   state_files.cpp  the state folder: client credentials, tokens, TLS
//                    certificates; the deployment and ready files
//   feed.cpp         the sample feed, status objects, the hub that hands
//                    every post to each matching open stream
//   endpoints.cpp    the five endpoints and the fault modes
//   guard.cpp        connection handling: bounds per connection and address
//   main.cpp         options, start-up, shut-down on a signal
//
// The service speaks only to loopback and keeps everything it issues in its
// own state folder (mode 0700, files 0600).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace httplib {
struct Request;
struct Response;
class Server;
}  // namespace httplib

struct Options {
  std::string state_dir;
  std::string deployment_file;
  std::string ready_file;
  std::string feed_file;
  std::string auto_pin_file;  // every new PIN is written here; the token counts as approved
  std::string screen_name = "quillmere_user";
  int tls_port = 0;
  int http_port = 0;
  int feed_interval_ms = 1500;
  int keepalive_ms = 3000;
  int timestamp_window_s = 300;
  int quiet = 0;
  int ipv6 = 1;
  int show_paths = 0;

  // Fault modes of the filter stream, counted per stream in lines sent.
  int close_after = -1;      // close the stream abruptly, mid-line, after N lines
  int stall_after = -1;      // after N lines send nothing at all ...
  int stall_seconds = 0;     // ... for this long, then go on
  int garbage_every = 0;     // a line that is not a status before every Nth line
  int binary_every = 0;      // a line of raw bytes before every Nth line
  int long_line_every = 0;   // a line longer than 16384 bytes before every Nth line
  int drip_ms = 0;           // write one byte at a time, this far apart
  int flood_rate = 0;        // lines a second, the feed replayed as fast as this
  // A refusal on every request of the named endpoint (or "all").
  int fail_status = 0;
  std::string fail_endpoint = "all";
};

extern Options options;
extern std::atomic<bool> service_stopping;

// Log one line to standard error unless --quiet. Never given secrets.
void service_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// ---- state_files.cpp
struct Credentials {
  std::string consumer_key;     // 22 letters and digits
  std::string consumer_secret;  // 42 letters and digits
};
struct AccessToken {
  std::string token, secret, user_id, screen_name;
};
extern Credentials credentials;

std::string random_alnum(int n);
std::string random_digits(int n);
// Makes the state folder, loads or makes the credentials and the TLS files.
int prepare_state(std::string* error);
std::string ca_file_path();
std::string server_cert_path();
std::string server_key_path();
// Issued access tokens, kept across restarts.
int find_access_token(const std::string& token, AccessToken* out);
AccessToken issue_access_token(const std::string& screen_name);
// Writes `text` to path through a temporary file and a rename, mode 0600.
int write_private_file(const std::string& path, const std::string& text);
int write_deployment_file(int tls_port);
int write_ready_file(int tls_port, int http_port);

// ---- oauth_check.cpp
std::string percent_encode(const std::string& in);
// Percent-decoding of a form or query value; "+" is a space.
std::string percent_decode(const std::string& in);
using ParamList = std::vector<std::pair<std::string, std::string>>;
// name=value pairs of a query or form body, decoded.
ParamList parse_form(const std::string& text);

enum TokenKind { TOKEN_NONE, TOKEN_REQUEST, TOKEN_ACCESS };
struct OAuthResult {
  int status = 0;          // 200 when the request is signed correctly
  std::string message;     // why not, for the answer body
  std::string token;       // oauth_token as sent
  ParamList params;        // every parameter that was signed
  std::string param(const char* name) const;
};
// Checks the request's signature and that its nonce is new. `scheme` is the one it arrived on; the
// token's secret is looked up by `lookup_secret` (answers 0 when unknown).
OAuthResult check_oauth(const httplib::Request& req, const char* scheme, TokenKind kind,
                        int (*lookup_secret)(const std::string& token, std::string* secret));
// Answers 0 if a request with this nonce, timestamp, client and token was
// seen before within the timestamp window; check_oauth refuses it then.
int remember_nonce(const OAuthResult& r);

// ---- feed.cpp
struct Post {
  std::string line;        // the JSON object, without line end
  std::string match_text;  // its text in UTF-8, ASCII letters in lower case
};
// Decodes the top-level "text" member of a JSON object into UTF-8; answers 0
// when there is none.
int json_top_text(const std::string& line, std::string* out);
std::string lower_ascii(std::string s);
// JSON string body for a UTF-8 text: every non-ASCII character as \u escapes,
// with &, < and > written as HTML entities.
std::string json_escape_text(const std::string& utf8);
int load_feed(const std::string& path, std::string* error);
const std::vector<Post>& feed_posts();
Post make_status_post(const std::string& text_utf8, const AccessToken& who);
size_t utf8_char_count(const std::string& s);

struct Subscriber {
  std::vector<std::string> terms;  // lower case
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::shared_ptr<const std::string>> queue;
  unsigned long dropped = 0;
};
std::shared_ptr<Subscriber> subscribe(std::vector<std::string> terms);
void unsubscribe(const std::shared_ptr<Subscriber>& s);
// Hands the post to every open stream whose track list it matches.
void publish(const Post& p);
int post_matches(const Post& p, const std::vector<std::string>& terms);
void wake_all_subscribers();
void start_feed_thread();
void stop_feed_thread();

// ---- guard.cpp
// The bounds every listener keeps (see guard.cpp).
struct GuardLimits {
  int handshake_ms = 10000;      // the TLS handshake
  int header_ms = 10000;         // a request's header, from when the connection is ready for it
  int request_ms = 20000;        // the whole request, header and body
  size_t header_bytes = 64 * 1024;
  int per_address = 16;          // connections per client address
  int total = 256;               // connections in all
};
extern GuardLimits guard_limits;
// A listener (plain, or TLS with the state folder's certificate) whose
// connections keep those bounds; null when the TLS files do not load.
std::unique_ptr<httplib::Server> make_guarded_server(int tls);
// How often each bound closed or refused a connection so far.
void guard_counts(long* evicted, long* timed_out, long* too_large, long* refused);

// ---- endpoints.cpp
// Installs the endpoints that belong on a listener of this scheme.
void install_endpoints(httplib::Server& server, int tls);
