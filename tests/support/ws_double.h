#pragma once
// A local WebSocket and HTTPS server on loopback for the WebSocket sources'
// tests, over TLS with a certificate made at run time (Linux). Boost.Beast
// does its framing (RFC 6455) as the real services' libraries do theirs.
// Each connection runs on a thread of its own:
//   - an upgrade request is accepted (or refused with the script's status)
//     and the connection's script runs: text and binary messages, pings
//     with or without data, waits, a close with a code, a stall until the
//     client goes, a wait for one message from the client;
//   - any other request goes to the http handler (status, body).
// A script step "no_answer" holds the upgrade request unanswered.
#ifndef _WIN32

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback.h"

namespace ws_double {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

struct Step {
  enum Kind { Text, Binary, Ping, Sleep, Close, Stall, NoAnswer, Receive, Refuse } kind;
  std::string data;
  int value = 0;  // Sleep: ms; Close: code; Refuse: HTTP status
};

inline Step text(std::string s) { return {Step::Text, std::move(s), 0}; }
inline Step binary(std::string s) { return {Step::Binary, std::move(s), 0}; }
inline Step ping(std::string s) { return {Step::Ping, std::move(s), 0}; }
inline Step sleep_ms(int ms) { return {Step::Sleep, "", ms}; }
inline Step close(int code) { return {Step::Close, "", code}; }
inline Step stall() { return {Step::Stall, "", 0}; }
inline Step no_answer() { return {Step::NoAnswer, "", 0}; }
inline Step receive() { return {Step::Receive, "", 0}; }
inline Step refuse(int status) { return {Step::Refuse, "", status}; }

struct Upgrade {
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
};

struct HttpRequest {
  std::string method, target, body;
  std::map<std::string, std::string> headers;  // names in lower case
};

struct HttpAnswer {
  int status = 404;
  std::string body;
  std::string content_type = "application/json";
};

class Server {
 public:
  // script: the steps for one upgrade; http: the answer to other requests.
  // Either may be empty (a script that ends closes with 1000).
  std::function<std::vector<Step>(const Upgrade&)> script;
  std::function<HttpAnswer(const HttpRequest&)> http_handler;

  Server() {
    char tmpl[] = "/tmp/qm-wsdouble.XXXXXX";
    dir_ = mkdtemp(tmpl) ? tmpl : "/tmp";
    cert_ = dir_ + "/cert.pem";
    std::string key = dir_ + "/key.pem";
    ok_ = loopback::make_certificate(cert_, key, "localhost", false);
    tls_.use_certificate_chain_file(cert_);
    tls_.use_private_key_file(key, asio::ssl::context::pem);
    acceptor_.open(tcp::v4());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { accept_loop(); });
  }

  ~Server() {
    // The accept loop sees the stop on the next connection: one is made.
    stopping_ = 1;
    boost::system::error_code ec;
    {
      asio::io_context poke_context;
      tcp::socket poke(poke_context);
      poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
      thread_.join();
    }
    acceptor_.close(ec);
    std::vector<std::thread> ts;
    {
      std::lock_guard<std::mutex> l(m_);
      ts.swap(threads_);
    }
    for (auto& t : ts) t.join();
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  int ok() const { return ok_; }
  int port() const { return port_; }
  const std::string& ca_file() const { return cert_; }

  std::vector<Upgrade> upgrades() {
    std::lock_guard<std::mutex> l(m_);
    return upgrades_;
  }
  std::vector<std::string> received() {
    std::lock_guard<std::mutex> l(m_);
    return received_;
  }
  std::vector<HttpRequest> requests() {
    std::lock_guard<std::mutex> l(m_);
    return requests_;
  }
  // The pongs the client sent, their data.
  std::vector<std::string> pongs() {
    std::lock_guard<std::mutex> l(m_);
    return pongs_;
  }
  // Connections whose client has gone (their thread ended).
  int finished() const { return finished_.load(); }

 private:
  void accept_loop() {
    for (;;) {
      tcp::socket s(ioc_);
      boost::system::error_code ec;
      acceptor_.accept(s, ec);
      if (stopping_ || ec) return;
      std::lock_guard<std::mutex> l(m_);
      threads_.emplace_back([this, sock = std::move(s)]() mutable {
        serve(std::move(sock));
        finished_++;
      });
    }
  }

  void serve(tcp::socket sock) {
    boost::system::error_code ec;
    asio::ssl::stream<tcp::socket> tls(std::move(sock), tls_);
    tls.handshake(asio::ssl::stream_base::server, ec);
    if (ec) return;
    beast::flat_buffer buf;
    http::request<http::string_body> req;
    http::read(tls, buf, req, ec);
    if (ec) return;
    if (!websocket::is_upgrade(req)) {
      HttpRequest r;
      r.method = std::string(req.method_string());
      r.target = std::string(req.target());
      r.body = req.body();
      for (auto& f : req) r.headers[lower(std::string(f.name_string()))] = std::string(f.value());
      HttpAnswer a;
      if (http_handler) a = http_handler(r);
      {
        std::lock_guard<std::mutex> l(m_);
        requests_.push_back(r);
      }
      http::response<http::string_body> res{static_cast<http::status>(a.status), 11};
      res.set(http::field::content_type, a.content_type);
      res.body() = a.body;
      res.keep_alive(false);
      res.prepare_payload();
      http::write(tls, res, ec);
      tls.shutdown(ec);
      return;
    }
    Upgrade u;
    u.target = std::string(req.target());
    for (auto& f : req) u.headers[lower(std::string(f.name_string()))] = std::string(f.value());
    // The script runs before the upgrade is recorded: a test that has seen
    // the upgrade may then let go of what its script read.
    std::vector<Step> steps;
    if (script) steps = script(u);
    {
      std::lock_guard<std::mutex> l(m_);
      upgrades_.push_back(u);
    }
    if (!steps.empty() && steps[0].kind == Step::NoAnswer) {
      wait_gone(tls.next_layer());
      return;
    }
    if (!steps.empty() && steps[0].kind == Step::Refuse) {
      http::response<http::string_body> res{static_cast<http::status>(steps[0].value), 11};
      res.body() = "{\"error\":\"refused\"}";
      res.prepare_payload();
      http::write(tls, res, ec);
      return;
    }
    websocket::stream<asio::ssl::stream<tcp::socket>&> ws(tls);
    ws.control_callback([this](websocket::frame_type kind, beast::string_view data) {
      if (kind == websocket::frame_type::pong) {
        std::lock_guard<std::mutex> l(m_);
        pongs_.emplace_back(data);
      }
    });
    ws.accept(req, ec);
    if (ec) return;
    for (const Step& s : steps) {
      switch (s.kind) {
        case Step::Text:
        case Step::Binary: {
          // "{{id}}" stands for the "id" of the client's last message (a
          // channel's id, as a server echoes it).
          std::string data = s.data;
          size_t at = data.find("{{id}}");
          if (at != std::string::npos) data.replace(at, 6, last_id_);
          ws.binary(s.kind == Step::Binary);
          ws.write(asio::buffer(data), ec);
          break;
        }
        case Step::Ping:
          // The pong is seen by the control callback while a later step
          // (a receive, a stall, the closing) reads.
          ws.ping(websocket::ping_data(s.data.c_str()), ec);
          break;
        case Step::Sleep:
          std::this_thread::sleep_for(std::chrono::milliseconds(s.value));
          break;
        case Step::Close:
          ws.close(websocket::close_reason(static_cast<websocket::close_code>(s.value)), ec);
          drain(ws);
          return;
        case Step::Stall:
          drain(ws);
          return;
        case Step::Receive: {
          beast::flat_buffer in;
          ws.read(in, ec);
          if (ec) return;
          std::string got = beast::buffers_to_string(in.data());
          size_t at = got.find("\"id\":\"");
          if (at != std::string::npos) last_id_ = got.substr(at + 6, got.find('"', at + 6) - at - 6);
          std::lock_guard<std::mutex> l(m_);
          received_.push_back(got);
          break;
        }
        default:
          break;
      }
      if (ec) return;
    }
    ws.close(websocket::close_code::normal, ec);
    drain(ws);
  }

  template <class Ws>
  void drain(Ws& ws) {
    for (;;) {
      beast::flat_buffer in;
      boost::system::error_code ec;
      ws.read(in, ec);
      if (ec) return;
      std::lock_guard<std::mutex> l(m_);
      received_.push_back(beast::buffers_to_string(in.data()));
    }
  }

  void wait_gone(tcp::socket& s) {
    char b[256];
    boost::system::error_code ec;
    while (!stopping_) {
      s.read_some(asio::buffer(b), ec);
      if (ec) return;
    }
  }

  static std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
  }

  asio::io_context ioc_;
  asio::ssl::context tls_{asio::ssl::context::tls_server};
  tcp::acceptor acceptor_{ioc_};
  std::string dir_, cert_;
  int ok_ = 0, port_ = 0;
  std::atomic<int> stopping_{0};
  std::atomic<int> finished_{0};
  std::thread thread_;
  std::mutex m_;
  std::vector<std::thread> threads_;
  std::vector<Upgrade> upgrades_;
  std::vector<std::string> received_;
  std::vector<HttpRequest> requests_;
  std::vector<std::string> pongs_;
  std::string last_id_;  // one connection's script at a time
};

}  // namespace ws_double

#endif
