#pragma once
// A loopback TCP server of the test's own for faults that a real service
// does not make on purpose (Linux): a port that refuses, a peer that closes
// at once, one that never answers, one that speaks plain HTTP to a TLS
// client, and a TLS peer whose certificate is for another name.
#ifndef _WIN32

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback.h"

namespace reliability {

// A loopback port that nothing listens on (bound, then closed).
inline int refused_port() {
  int port = 0;
  int s = loopback::listen_socket(0, &port);
  if (s >= 0) close(s);
  return port;
}

class RawServer {
 public:
  // TlsSilent: completes the TLS handshake, then never answers the request.
  enum Mode { CloseAtOnce, Silent, PlainHttp, TlsWrongName, TlsSilent };

  // For TlsWrongName, cert_dir receives a self-signed certificate for
  // "wrong.example" (cert.pem), which the client is then told to trust; for
  // TlsSilent one for "localhost" (localhost.pem).
  RawServer(Mode mode, const std::string& cert_dir = "") : mode_(mode) {
    signal(SIGPIPE, SIG_IGN);
    if (mode == TlsWrongName || mode == TlsSilent) {
      const char* name = mode == TlsSilent ? "localhost" : "wrong.example";
      cert_ = cert_dir + (mode == TlsSilent ? "/localhost.pem" : "/cert.pem");
      std::string key = cert_dir + (mode == TlsSilent ? "/localhost-key.pem" : "/key.pem");
      if (!loopback::make_certificate(cert_, key, name, false)) return;
      ctx_ = loopback::tls_context(cert_, key);
      if (!ctx_) return;
    }
    listener_ = loopback::listen_socket(64, &port_);
    if (listener_ < 0) return;
    thread_ = std::thread([this] { run(); });
  }
  ~RawServer() {
    stopping_.store(true);
    if (thread_.joinable()) thread_.join();
    for (int c : held_) close(c);
    for (SSL* ssl : sessions_) SSL_free(ssl);
    if (listener_ >= 0) close(listener_);
    if (ctx_) SSL_CTX_free(ctx_);
  }
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int port() const { return port_; }
  const std::string& cert_file() const { return cert_; }
  int accepted() const { return accepted_.load(); }
  // Bytes that held connections sent (Silent): the client's TLS hello.
  int received() const { return received_.load(); }
  // Handshakes completed (TlsSilent).
  int handshakes() const { return handshakes_.load(); }

 private:
  Mode mode_;
  int listener_ = -1;
  int port_ = 0;
  std::string cert_;
  SSL_CTX* ctx_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::atomic<int> received_{0};
  std::atomic<int> handshakes_{0};
  std::vector<int> held_;  // connections kept open without an answer
  std::vector<SSL*> sessions_;  // TlsSilent's sessions, freed at the end

  void run() {
    while (!stopping_.load()) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) {
        reap_closed();
        continue;
      }
      int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      accepted_.fetch_add(1);
      serve(c);
    }
  }

  // A TLS session on connection c, whose reads give up after 3 s.
  SSL* tls_session(int c) {
    timeval limit{3, 0};
    setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, c);
    return ssl;
  }

  // Bytes on held connections are read and counted; connections the client
  // has closed are let go.
  void reap_closed() {
    for (size_t i = 0; i < held_.size();) {
      pollfd p{held_[i], POLLIN, 0};
      char b[4096];
      ssize_t n = poll(&p, 1, 0) > 0 ? recv(held_[i], b, sizeof b, MSG_DONTWAIT) : -1;
      if (n > 0) received_.fetch_add(static_cast<int>(n));
      if (n == 0) {
        close(held_[i]);
        held_.erase(held_.begin() + static_cast<long>(i));
      } else {
        i++;
      }
    }
  }

  void serve(int c) {
    switch (mode_) {
      case CloseAtOnce:
        close(c);
        return;
      case Silent:
        held_.push_back(c);
        return;
      case PlainHttp: {
        char b[2048];
        pollfd p{c, POLLIN, 0};
        if (poll(&p, 1, 2000) > 0) (void)recv(c, b, sizeof b, 0);
        const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        (void)send(c, answer, sizeof answer - 1, MSG_NOSIGNAL);
        close(c);
        return;
      }
      case TlsWrongName: {
        SSL* ssl = tls_session(c);
        SSL_accept(ssl);  // the client refuses the certificate
        SSL_free(ssl);
        close(c);
        return;
      }
      case TlsSilent: {
        SSL* ssl = tls_session(c);
        if (SSL_accept(ssl) == 1) handshakes_.fetch_add(1);
        sessions_.push_back(ssl);
        held_.push_back(c);  // the request is read by reap_closed, never answered
        return;
      }
    }
  }
};

}  // namespace reliability

#endif
