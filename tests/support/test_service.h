#pragma once
// An in-test service on a loopback socket (a small HTTP/1.1 server of its
// own, one request per connection), speaking the client's endpoints:
// it checks every OAuth 1.0a signature (its own base string, RFC 5849),
// answers the token requests, takes status updates, streams scripted bytes,
// and answers any status on /status/<code>. HTTPS with a self-signed
// certificate made at run time (Linux), or plain HTTP.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <wincrypt.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#endif
#include "platform/crypto.h"
#include "support/loopback.h"
#include "service/deployment.h"

namespace test_service {

inline const char* consumer_key() { return "qmTestConsumerKey00001"; }  // 22
inline const char* consumer_secret() { return "qmTestConsumerSecret0000000000000000000042"; }  // 42
inline const char* request_token() { return "reqTOKEN1"; }
inline const char* request_secret() { return "reqSECRET1"; }
inline const char* access_token() { return "accTOKEN1"; }
inline const char* access_secret() { return "accSECRET1"; }
inline const char* good_pin() { return "4242"; }

// Sets the deployment to the test credentials and a host.
inline void use_test_deployment(const std::string& host_port, const std::string& ca_file) {
  reset_deployment();
  snprintf(deployment.consumer_key, sizeof deployment.consumer_key, "%s", consumer_key());
  snprintf(deployment.consumer_secret, sizeof deployment.consumer_secret, "%s", consumer_secret());
  snprintf(deployment.stream_host, sizeof deployment.stream_host, "%s", host_port.c_str());
  snprintf(deployment.api_host, sizeof deployment.api_host, "%s", host_port.c_str());
  snprintf(deployment.web_host, sizeof deployment.web_host, "%s", host_port.c_str());
  snprintf(deployment.ca_file, sizeof deployment.ca_file, "%s", ca_file.c_str());
}

inline std::string decode(const std::string& s) { return loopback::url_decode(s); }

inline std::string encode(const std::string& s) {
  std::string o;
  for (unsigned char c : s) {
    if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      o += char(c);
    } else {
      char b[4];
      snprintf(b, sizeof b, "%%%02X", c);
      o += b;
    }
  }
  return o;
}

typedef std::vector<std::pair<std::string, std::string>> Params;

inline void add_form(Params* p, const std::string& form) {
  for (auto& f : loopback::form_pairs(form)) p->push_back(f);
}

// The oauth_* values of an "Authorization: OAuth k="v", ..." header.
inline void add_authorization(Params* p, const std::string& header) {
  if (header.compare(0, 6, "OAuth ") != 0) return;
  size_t i = 6;
  while (i < header.size()) {
    while (i < header.size() && (header[i] == ' ' || header[i] == ',')) i++;
    size_t eq = header.find('=', i);
    if (eq == std::string::npos) return;
    std::string name = header.substr(i, eq - i);
    if (eq + 1 >= header.size() || header[eq + 1] != '"') return;
    size_t end = header.find('"', eq + 2);
    if (end == std::string::npos) return;
    if (name != "realm") p->emplace_back(decode(name), decode(header.substr(eq + 2, end - eq - 2)));
    i = end + 1;
  }
}

struct StreamStep {
  enum Kind { Send, Sleep, Stall, Close } kind;
  std::string data;
  int ms;
};

struct Recorded {
  std::string method, path, query, body, authorization, content_type;
  bool signature_ok = false;
  std::string token;
};

using loopback::close_socket;
using loopback::kNoSocket;
using loopback::Socket;

struct Request {
  std::string method, target, path, query, body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string header(const std::string& name) const {
    for (const auto& h : headers) {
      if (h.first.size() != name.size()) continue;
      bool same = true;
      for (size_t i = 0; i < name.size() && same; i++)
        same = tolower(static_cast<unsigned char>(h.first[i])) == tolower(static_cast<unsigned char>(name[i]));
      if (same) return h.second;
    }
    return "";
  }
};

inline const char* reason_of(int status) {
  switch (status) {
    case 200: return "OK";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 407: return "Proxy Authentication Required";
    case 500: return "Internal Server Error";
    // A hostile server's phrase: terminal escapes, a bell, a C1 CSI.
    case 418: return "I\x1b[2J\x1b]0;owned\x07 am \xc2\x9b" "31m a teapot";
    default: return "Other";
  }
}

#ifdef _WIN32
using loopback::run_host_program;
using loopback::trust_as_root;
#endif

class Service {
 public:
  // tls: HTTPS with a certificate made at run time (Linux only).
  explicit Service(bool tls) : tls_(tls) {
#ifdef _WIN32
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
#else
    signal(SIGPIPE, SIG_IGN);  // a client that went away must not end the test
    if (tls_) {
      make_certificate();
      ctx_ = loopback::tls_context(cert_, key_);
    }
#endif
    listener_.start([this](Socket c) { serve(c); });
#ifdef _WIN32
    if (tls_) tls_ = start_tls_front();
#endif
  }
  ~Service() {
#ifdef _WIN32
    stop_tls_front();
#endif
    listener_.stop();
#ifndef _WIN32
    if (ctx_) SSL_CTX_free(ctx_);
#endif
  }

  // The port that clients use (the TLS front's under Wine).
  int port() const { return front_port_ ? front_port_ : listener_.port(); }
  std::string host() const { return "localhost:" + std::to_string(port()); }
  bool tls() const { return tls_; }
  const std::string& ca_file() const { return cert_; }
  std::string url(const std::string& path) const {
    return std::string(tls_ ? "https://" : "http://") + host() + path;
  }

  void set_stream_script(std::vector<StreamStep> steps) {
    std::lock_guard<std::mutex> hold(lock_);
    script_ = std::move(steps);
    stall_released_ = false;
  }
  void release_stall() { stall_released_ = true; }
  // A status answered by every endpoint, 0 for the normal answers.
  void set_forced_status(int status) { forced_status_ = status; }
  void set_token_answer(const std::string& answer) {
    std::lock_guard<std::mutex> hold(lock_);
    token_answer_ = answer;
  }
  void set_access_answer(const std::string& answer) {
    std::lock_guard<std::mutex> hold(lock_);
    access_answer_ = answer;
  }
  Recorded last() {
    std::lock_guard<std::mutex> hold(lock_);
    return last_;
  }
  std::vector<Recorded> all() {
    std::lock_guard<std::mutex> hold(lock_);
    return all_;
  }
  int requests() {
    std::lock_guard<std::mutex> hold(lock_);
    return static_cast<int>(all_.size());
  }
  bool stream_client_gone() const { return stream_client_gone_; }
  int streams_started() const { return streams_started_; }
  int streams_ended() const { return streams_ended_; }
  // The answer of every request to `path` is sent as far as its first `at`
  // bytes (head included) and the connection then closed; at < 0: whole.
  // chunked: bodies go in the chunked encoding, in two chunks.
  void set_cut(const std::string& path, int at, bool chunked) {
    std::lock_guard<std::mutex> hold(lock_);
    cut_path_ = path;
    cut_at_ = at;
    chunked_ = chunked;
  }
  // The whole answer as it would be sent for status and body.
  static std::string whole_answer(int status, const std::string& body, bool chunked) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason_of(status) + "\r\nContent-Type: text/plain\r\n";
    if (!chunked)
      return head + "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    size_t half = body.size() / 2;
    auto chunk = [](const std::string& part) {
      char size[16];
      snprintf(size, sizeof size, "%zx", part.size());
      return std::string(size) + "\r\n" + part + "\r\n";
    };
    std::string r = head + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    if (half) r += chunk(body.substr(0, half));
    if (body.size() > half) r += chunk(body.substr(half));
    return r + "0\r\n\r\n";
  }
  // Delay before answering status updates (ms).
  void set_update_delay(int ms) { update_delay_ms_ = ms; }

 private:
  bool tls_;
  loopback::Listener listener_;
  std::string cert_, key_;
  int front_port_ = 0;
#ifndef _WIN32
  SSL_CTX* ctx_ = nullptr;
#else
  std::string front_pid_file_;

  // The process's one certificate, trusted as a machine root for as long
  // as the process runs (the Root store is read once per process).
  struct Certificate {
    std::string dir, cert, key, trusted_key;
    bool ok = false;
    Certificate() {
      dir = std::string(QM_BINARY_DIR) + "/test-tls-" + std::to_string(getpid());
      cert = dir + "/cert.pem";
      key = dir + "/key.pem";
      ok = make() && trust();
    }
    ~Certificate() {
      if (!trusted_key.empty()) RegDeleteKeyA(HKEY_LOCAL_MACHINE, trusted_key.c_str());
      run_host_program("/bin/sh -c \"rm -rf '" + dir + "'\"", false);
    }
    // A host program's end is not seen through its handle: wait for the
    // files, which appear whole (made under other names, then moved).
    bool make() {
      if (!run_host_program("/bin/sh -c \"mkdir -p '" + dir + "' && cd '" + dir + "' && openssl req -x509 "
                    "-newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -addext subjectAltName=DNS:localhost "
                    "-keyout key.tmp -out cert.tmp >/dev/null 2>&1 && mv key.tmp key.pem && mv cert.tmp cert.pem\"",
                    false))
        return false;
      return loopback::wait_file(cert);
    }
    bool trust() { return trust_as_root(cert, &trusted_key); }
  };

  // Under Wine the TLS side is socat in front of the plain service, with the
  // process's certificate (connect to "localhost": Wine does not match IP
  // addresses in certificates).
  bool start_tls_front() {
    static Certificate certificate;
    if (!certificate.ok) return false;
    cert_ = certificate.cert;
    key_ = certificate.key;
    // A free port for the front.
    int front = 0;
    close_socket(loopback::listen_socket(0, &front));
    front_pid_file_ = certificate.dir + "/front-" + std::to_string(front) + ".pid";
    std::string socat = "/bin/sh -c \"echo $$ > '" + front_pid_file_ + "'; exec timeout 600 socat OPENSSL-LISTEN:" +
                        std::to_string(front) + ",bind=127.0.0.1,reuseaddr,fork,cert='" + cert_ + "',key='" + key_ +
                        "',verify=0 TCP:127.0.0.1:" + std::to_string(listener_.port()) + "\"";
    if (!run_host_program(socat, false)) return false;
    for (int i = 0; i < 500; i++) {
      if (loopback::port_open(front)) {
        front_port_ = front;
        return true;
      }
      Sleep(10);
    }
    return false;
  }

  void stop_tls_front() {
    if (!front_pid_file_.empty()) run_host_program("/bin/sh -c \"kill $(cat '" + front_pid_file_ + "')\"", true);
  }
#endif
  std::mutex lock_;
  std::vector<StreamStep> script_;
  std::string token_answer_ = std::string("oauth_token=") + request_token() +
                              "&oauth_token_secret=" + request_secret() +
                              "&oauth_callback_confirmed=true";
  std::string access_answer_ = std::string("oauth_token=") + access_token() +
                               "&user_id=7&oauth_token_secret=" + access_secret() +
                               "&screen_name=tester";
  Recorded last_;
  std::vector<Recorded> all_;
  std::atomic<bool> stall_released_{false};
  std::atomic<bool> stream_client_gone_{false};
  std::atomic<int> streams_started_{0};
  std::atomic<int> streams_ended_{0};
  std::atomic<int> forced_status_{0};
  std::atomic<int> update_delay_ms_{0};
  std::string cut_path_;  // these three under lock_
  int cut_at_ = -1;
  bool chunked_ = false;
  // The serving thread's answer: cut at this many bytes (-1: whole), chunked.
  inline static thread_local int answer_cut_ = -1;
  inline static thread_local bool answer_chunked_ = false;

  // One connection, plain or TLS.
  struct Conn {
    Socket s = kNoSocket;
#ifndef _WIN32
    SSL* ssl = nullptr;
#endif
    int read(char* b, int n) {
#ifndef _WIN32
      if (ssl) return SSL_read(ssl, b, n);
#endif
      return static_cast<int>(recv(s, b, n, 0));
    }
    bool write(const char* b, size_t n) {
      while (n > 0) {
        int w;
#ifndef _WIN32
        if (ssl) w = SSL_write(ssl, b, static_cast<int>(n));
        else
#endif
          w = static_cast<int>(send(s, b, static_cast<int>(n), 0));
        if (w <= 0) return false;
        b += w;
        n -= static_cast<size_t>(w);
      }
      return true;
    }
    bool write(const std::string& t) { return write(t.data(), t.size()); }
    // 1 when the peer has closed (or sent something unexpected).
    bool peer_gone() {
      fd_set r;
      FD_ZERO(&r);
      FD_SET(s, &r);
      timeval tv{0, 0};
      if (select(static_cast<int>(s + 1), &r, nullptr, nullptr, &tv) <= 0) return false;
      char c;
#ifndef _WIN32
      // A TLS peer says goodbye with an alert first: read through it.
      if (ssl) return SSL_read(ssl, &c, 1) <= 0;
#endif
      return recv(s, &c, 1, MSG_PEEK) <= 0;
    }
  };

#ifndef _WIN32
  void make_certificate() {
    std::string dir = std::string(QM_BINARY_DIR) + "/test-tls-" + std::to_string(getpid());
    cert_ = dir + "/cert.pem";
    key_ = dir + "/key.pem";
    if (!loopback::make_certificate(cert_, key_, "localhost", true)) cert_.clear();
  }
#endif

  void serve(Socket s) {
#ifdef _WIN32
    DWORD timeout = 5000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
#else
    timeval timeout{5, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
#endif
    Conn c;
    c.s = s;
#ifndef _WIN32
    if (tls_) {
      c.ssl = SSL_new(ctx_);
      SSL_set_fd(c.ssl, s);
      if (SSL_accept(c.ssl) <= 0) {
        SSL_free(c.ssl);
        close_socket(s);
        return;
      }
    }
#endif
    Request req;
    if (read_request(c, &req)) handle(c, req);
#ifndef _WIN32
    if (c.ssl) {
      SSL_shutdown(c.ssl);
      SSL_free(c.ssl);
    }
#endif
    close_socket(s);
  }

  static bool read_request(Conn& c, Request* req) {
    loopback::Head head;
    if (!loopback::read_request([&c](char* b, int n) { return c.read(b, n); }, &head, &req->body)) return false;
    req->method = head.method;
    req->target = head.target;
    req->path = head.path;
    req->query = head.query;
    req->headers = head.fields;
    return true;
  }

  void answer(Conn& c, int status, const std::string& body) {
    std::string r = whole_answer(status, body, answer_chunked_);
    int cut = answer_cut_;
    if (cut >= 0 && static_cast<size_t>(cut) < r.size()) r.resize(static_cast<size_t>(cut));
    c.write(r);  // then the connection closes (after a TLS close_notify)
  }

  static std::string secret_of(const std::string& token) {
    if (token.empty()) return "";
    if (token == request_token()) return request_secret();
    if (token == access_token()) return access_secret();
    return "\x01unknown";
  }

  // Checks the request's signature the way a service does: every parameter
  // of the query, the form body and the Authorization header, decoded,
  // sorted and encoded again; the URL from the Host header.
  Recorded check(const Request& req) {
    Recorded r;
    r.method = req.method;
    r.path = req.path;
    r.query = req.query;
    r.body = req.body;
    r.authorization = req.header("Authorization");
    r.content_type = req.header("Content-Type");
    Params params;
    add_form(&params, req.query);
    if (req.method == "POST") add_form(&params, req.body);
    add_authorization(&params, r.authorization);
    std::string signature, consumer, token;
    Params signed_params;
    for (const auto& p : params) {
      if (p.first == "oauth_signature") signature = p.second;
      else signed_params.emplace_back(encode(p.first), encode(p.second));
      if (p.first == "oauth_consumer_key") consumer = p.second;
      if (p.first == "oauth_token") token = p.second;
    }
    std::sort(signed_params.begin(), signed_params.end());
    std::string normal;
    for (const auto& p : signed_params) {
      if (!normal.empty()) normal += "&";
      normal += p.first + "=" + p.second;
    }
    std::string host = req.header("Host");
    for (auto& ch : host) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    std::string base_url = std::string(tls_ ? "https://" : "http://") + host + req.path;
    std::string base = req.method + "&" + encode(base_url) + "&" + encode(normal);
    std::string key = std::string(consumer_secret()) + "&" + secret_of(token);
    char expected[64];
    bool made = platform_hmac_sha1_base64(key.data(), key.size(), base.data(), base.size(), expected,
                                          sizeof expected) == 1;
    r.signature_ok = made && consumer == consumer_key() && signature == expected;
    r.token = token;
    std::lock_guard<std::mutex> hold(lock_);
    last_ = r;
    all_.push_back(r);
    return r;
  }

  void handle(Conn& c, const Request& req) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      answer_cut_ = req.path == cut_path_ ? cut_at_ : -1;
      answer_chunked_ = chunked_;
    }
    Recorded r = check(req);
    int forced = forced_status_;
    if (req.path.compare(0, 8, "/status/") == 0) {
      int s = std::atoi(req.path.c_str() + 8);
      answer(c, s, "status " + std::to_string(s) + " body");
    } else if (req.path == "/big") {
      std::string s;
      for (int i = 0; i < 2000; i++) s += char('a' + i % 26);
      answer(c, 200, s);
    } else if (req.path == "/echo/a/b") {
      answer(c, 200, "echo");
    } else if (forced) {
      answer(c, forced, "forced");
    } else if (req.path == "/oauth/request_token" && req.method == "GET") {
      if (!r.signature_ok || !r.token.empty()) return answer(c, 401, "bad signature");
      std::string a;
      {
        std::lock_guard<std::mutex> hold(lock_);
        a = token_answer_;
      }
      answer(c, 200, a);
    } else if (req.path == "/oauth/access_token" && req.method == "POST") {
      Params body;
      add_form(&body, req.body);
      std::string verifier;
      for (const auto& p : body)
        if (p.first == "oauth_verifier") verifier = p.second;
      if (!r.signature_ok || r.token != request_token() || verifier != good_pin())
        return answer(c, 401, "refused");
      std::string a;
      {
        std::lock_guard<std::mutex> hold(lock_);
        a = access_answer_;
      }
      answer(c, 200, a);
    } else if (req.path == "/statuses/update.json" && req.method == "POST") {
      int delay = update_delay_ms_;
      if (delay) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      answer(c, r.signature_ok && r.token == access_token() ? 200 : 401, "{}");
    } else if (req.path == "/1/statuses/filter.json" && req.method == "POST") {
      if (!r.signature_ok || r.token != access_token()) return answer(c, 401, "refused");
      stream(c);
    } else {
      answer(c, 404, "no such endpoint");
    }
  }

  // The body stays open: no length, bytes as the script says, then the
  // connection closes.
  void stream(Conn& c) {
    std::vector<StreamStep> steps;
    {
      std::lock_guard<std::mutex> hold(lock_);
      steps = script_;
    }
    streams_started_++;
    bool ok = c.write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n");
    for (const StreamStep& s : steps) {
      if (!ok || listener_.stopping()) break;
      if (s.kind == StreamStep::Send) {
        ok = c.write(s.data);
      } else if (s.kind == StreamStep::Sleep) {
        for (int t = 0; t < s.ms && !listener_.stopping(); t += 5)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
      } else if (s.kind == StreamStep::Stall) {
        while (!listener_.stopping() && !stall_released_) {
          if (c.peer_gone()) {
            stream_client_gone_ = true;
            break;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
      } else {
        break;
      }
    }
    streams_ended_++;
  }
};

}  // namespace test_service
