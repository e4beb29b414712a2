// The listeners' own connection handling, so that one local user cannot
// starve the service:
//   - a thread of its own for every connection (nothing waits in a queue
//     behind connections that send nothing);
//   - the TLS handshake bounded in time (guard_limits.handshake_ms);
//   - each request's header bounded in size (header_bytes, then 431) and in
//     time (header_ms from the moment the connection is ready for it), the
//     whole request in request_ms;
//   - at most per_address connections per client address (and total in
//     all): a new one closes the oldest idle connection of its address
//     (idle: handshaking, receiving a request or waiting between requests;
//     a connection answering a request is busy), or is refused when none is
//     idle.
// httplib parses and routes the requests (Server::process_request) over the
// Stream of this file.
#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <malloc.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <list>

#include "service.h"

// Runs each accepted connection on its own thread, from admission to close, and feeds its bytes to
// httplib through a stream that enforces the size and time bounds. httplib hands a socket to
// process_and_close_socket, which registers a Connection, does any TLS handshake and then serves
// requests until the stream dies, a side closes or the server stops. The registry, guarded by
// registry_lock, is shared by the connection threads: a newcomer may shut down another
// connection's socket, whose own thread then notices and cleans up. A connection must leave the
// registry before its descriptor is closed.
GuardLimits guard_limits;

namespace {

using Clock = std::chrono::steady_clock;

// Every phase but PHASE_BUSY counts as idle and may be closed to make room. PHASE_BUSY begins at
// the first response byte, not when the request is complete.
enum Phase { PHASE_HANDSHAKE, PHASE_RECEIVING, PHASE_WAITING, PHASE_BUSY };

// Lives on the stack of the thread that serves it. The registry holds only a pointer, so leave
// must run before that function returns.
struct Connection {
  int fd = -1;
  std::string address;
  // Changed under registry_lock by set_phase, but atomic because the owning thread also reads it
  // without the lock.
  std::atomic<int> phase{PHASE_HANDSHAKE};
  Clock::time_point idle_since = Clock::now();  // under registry_lock
  // Once true, admit no longer counts the connection and close_oldest_idle no longer picks it,
  // though it stays registered until its thread calls leave.
  bool closed_by_guard = false;                 // under registry_lock
};

std::mutex registry_lock;
std::list<Connection*> registry;
std::atomic<long> guard_evicted{0}, guard_timed_out{0}, guard_too_large{0}, guard_refused{0};

// Closes (shuts down: its own thread then ends it) the oldest idle
// connection among those `match` selects; answers 0 when none is idle.
template <typename Match>
int close_oldest_idle(Match match) {
  // The caller holds registry_lock. That keeps each registered pointer valid and its descriptor
  // open during the scan, since leave needs the same lock and runs before close.
  Connection* oldest = nullptr;
  for (Connection* c : registry) {
    if (c->closed_by_guard || !match(c) || c->phase.load(std::memory_order_acquire) == PHASE_BUSY) continue;
    if (!oldest || c->idle_since < oldest->idle_since) oldest = c;
  }
  if (!oldest) return 0;
  oldest->closed_by_guard = true;
  // Unlike close, shutdown keeps the descriptor number taken, so the owner's poll or read wakes up
  // and no new socket can get the number meanwhile.
  shutdown(oldest->fd, SHUT_RDWR);
  guard_evicted.fetch_add(1, std::memory_order_relaxed);
  return 1;
}

// Takes the connection in, making room as needed; answers 0 to refuse it.
int admit(Connection* c) {
  std::lock_guard<std::mutex> hold(registry_lock);
  // Counts afresh after each closing. With per_address 16 and 16 open from one address, the 17th
  // finds same = 16, closes the oldest idle one, recounts 15 and goes on to the total.
  for (;;) {
    int same = 0, all = 0;
    for (Connection* o : registry) {
      if (o->closed_by_guard) continue;
      all++;
      same += o->address == c->address;
    }
    // The address bound comes first, so a client at its own limit loses one of its own connections
    // and not another client's.
    if (same >= guard_limits.per_address) {
      if (!close_oldest_idle([c](Connection* o) { return o->address == c->address; })) return 0;
      continue;
    }
    if (all >= guard_limits.total) {
      if (!close_oldest_idle([](Connection*) { return true; })) return 0;
      continue;
    }
    break;
  }
  c->idle_since = Clock::now();
  // Added under the same lock as the count, so two threads cannot both take the last place.
  registry.push_back(c);
  return 1;
}

void leave(Connection* c) {
  std::lock_guard<std::mutex> hold(registry_lock);
  registry.remove(c);
}

// Takes registry_lock so that a connection cannot turn busy between being chosen by
// close_oldest_idle and being shut down.
void set_phase(Connection* c, int phase) {
  std::lock_guard<std::mutex> hold(registry_lock);
  // The idle age restarts only when an answer ends. Going from WAITING to RECEIVING keeps the old
  // time, so starting a request does not make a connection look younger.
  if (phase != PHASE_BUSY && c->phase.load(std::memory_order_relaxed) == PHASE_BUSY) c->idle_since = Clock::now();
  c->phase.store(phase, std::memory_order_release);
}

int ms_until(Clock::time_point t) {
  // Rounds down, so 9.7 ms becomes 9. A passed deadline gives 0, because poll takes a negative
  // timeout as waiting forever.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
  return ms < 0 ? 0 : static_cast<int>(ms);
}

// Waits for `events` on fd until the deadline; answers 1 when they came.
int wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p = {fd, events, 0};
    int n = poll(&p, 1, ms_until(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    // POLLHUP alone still counts as ready, so the read that follows finds the remaining data or
    // the end of the stream.
    if (p.revents & (POLLERR | POLLNVAL)) return 0;
    return 1;
  }
}

std::string peer_address(int fd) {
  sockaddr_storage a;
  socklen_t n = sizeof a;
  char text[INET6_ADDRSTRLEN] = "";
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) return "";
  if (a.ss_family == AF_INET) inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&a)->sin_addr, text, sizeof text);
  if (a.ss_family == AF_INET6) inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&a)->sin6_addr, text, sizeof text);
  return text;
}

void address_and_port(int fd, int peer, std::string& ip, int& port) {
  sockaddr_storage a;
  socklen_t n = sizeof a;
  ip.clear();
  port = -1;
  int r = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&a), &n)
               : getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  if (r != 0) return;
  char text[INET6_ADDRSTRLEN] = "";
  if (a.ss_family == AF_INET) {
    auto* s = reinterpret_cast<sockaddr_in*>(&a);
    inet_ntop(AF_INET, &s->sin_addr, text, sizeof text);
    port = ntohs(s->sin_port);
  } else if (a.ss_family == AF_INET6) {
    auto* s = reinterpret_cast<sockaddr_in6*>(&a);
    inet_ntop(AF_INET6, &s->sin6_addr, text, sizeof text);
    port = ntohs(s->sin6_port);
  }
  ip = text;
}

const char kTooLarge[] =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// One connection's byte stream (plain or TLS on a non-blocking socket),
// which keeps the request's bounds.
class GuardStream : public httplib::Stream {
 public:
  GuardStream(Connection* c, SSL* ssl, int read_ms, int write_ms)
      : c_(c), ssl_(ssl), read_ms_(read_ms), write_ms_(write_ms) {}

  // The connection is ready for a request: its header is due by header_ms
  // from now, the whole request by request_ms.
  void expect_request() {
    // Only the counters are reset. pos_ and len_ stay, because buf_ may already hold the start of
    // the next request, sent together with the last one.
    header_bytes_ = 0;
    line_length_ = 0;
    header_done_ = false;
    header_deadline_ = Clock::now() + std::chrono::milliseconds(guard_limits.header_ms);
    request_deadline_ = Clock::now() + std::chrono::milliseconds(guard_limits.request_ms);
  }
  bool dead() const { return dead_; }
  // Waits (at most ms) for the first byte of another request.
  bool wait_request(int ms) {
    if (dead_) return false;
    // Bytes in buf_ or already decrypted inside OpenSSL have left the socket, so poll alone could
    // wait for them in vain.
    if (pos_ < len_ || (ssl_ && SSL_pending(ssl_) > 0)) return true;
    return wait_for(c_->fd, POLLIN, Clock::now() + std::chrono::milliseconds(ms));
  }

  bool is_readable() const override {
    if (dead_) return false;
    if (pos_ < len_ || (ssl_ && SSL_pending(ssl_) > 0)) return true;
    return wait_for(c_->fd, POLLIN, read_deadline());
  }
  bool is_writable() const override {
    if (dead_) return false;
    pollfd p = {c_->fd, POLLOUT, 0};
    int n = poll(&p, 1, write_ms_);
    return n > 0 && (p.revents & POLLOUT) && !(p.revents & (POLLERR | POLLHUP | POLLNVAL));
  }

  ssize_t read(char* out, size_t size) override {
    if (dead_) return -1;
    if (pos_ == len_ && !fill()) return -1;
    size_t n = len_ - pos_;
    if (n > size) n = size;
    // Counting comes before the copy, so httplib never receives the piece that breaks the bound.
    if (c_->phase.load(std::memory_order_relaxed) != PHASE_BUSY && !header_done_ && !count_header(n)) {
      // Sent directly, not through write, so the phase stays as it is; dead_ then stops whatever
      // httplib tries to write afterwards.
      send_raw(kTooLarge, sizeof kTooLarge - 1);
      guard_too_large.fetch_add(1, std::memory_order_relaxed);
      service_log("request header over %zu bytes: closed", guard_limits.header_bytes);
      dead_ = true;
      return -1;
    }
    std::memcpy(out, buf_ + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* data, size_t size) override {
    if (dead_) return -1;
    // The first response byte makes the connection busy, which protects it from close_oldest_idle
    // and lifts the header and request deadlines.
    if (c_->phase.load(std::memory_order_relaxed) != PHASE_BUSY) set_phase(c_, PHASE_BUSY);
    if (!send_raw(data, size)) {
      dead_ = true;
      return -1;
    }
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address_and_port(c_->fd, 1, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address_and_port(c_->fd, 0, ip, port); }
  socket_t socket() const override { return c_->fd; }

 private:
  Clock::time_point read_deadline() const {
    // read_ms starts anew on each call, but the header and request deadlines are fixed. With
    // read_ms 30000 and header_ms 10000, an unfinished header is due 10 s after expect_request,
    // however often bytes arrive.
    Clock::time_point t = Clock::now() + std::chrono::milliseconds(read_ms_);
    if (c_->phase.load(std::memory_order_relaxed) != PHASE_BUSY) {
      Clock::time_point bound = header_done_ ? request_deadline_ : header_deadline_;
      if (bound < t) t = bound;
    }
    return t;
  }

  // Counts header bytes about to be handed over; finds the blank line that
  // ends the header. Answers 0 when the header grows past its bound.
  bool count_header(size_t n) {
    for (size_t i = 0; i < n; i++) {
      char ch = buf_[pos_ + i];
      if (++header_bytes_ > guard_limits.header_bytes) return false;
      // Skipping CR lets CRLF and a bare LF both end a line. After "A: b" line_length_ is 4; the
      // first LF resets it to 0, and an LF straight after finds 0 and ends the header.
      if (ch == '\r') continue;
      if (ch == '\n') {
        if (line_length_ == 0) {
          header_done_ = true;
          return true;
        }
        line_length_ = 0;
      } else {
        line_length_++;
      }
    }
    return true;
  }

  bool fill() {
    pos_ = len_ = 0;
    for (;;) {
      // Checked before every read, since a client that keeps sending single bytes may have data
      // ready each time and would otherwise outlast the deadline.
      if (Clock::now() >= read_deadline() && c_->phase.load(std::memory_order_relaxed) != PHASE_BUSY) {
        time_out();
        return false;
      }
      ssize_t n;
      if (ssl_) {
        // SSL_get_error also looks at the thread's error queue, where a stale entry could make a
        // plain retry look like a failure.
        ERR_clear_error();
        int r = SSL_read(ssl_, buf_, sizeof buf_);
        if (r > 0) {
          len_ = static_cast<size_t>(r);
          return true;
        }
        int e = SSL_get_error(ssl_, r);
        if (e == SSL_ERROR_WANT_READ) {
          if (!wait_for(c_->fd, POLLIN, read_deadline())) return give_up();
          continue;
        }
        if (e == SSL_ERROR_WANT_WRITE) {
          if (!wait_for(c_->fd, POLLOUT, read_deadline())) return give_up();
          continue;
        }
        dead_ = true;
        return false;
      }
      n = recv(c_->fd, buf_, sizeof buf_, 0);
      if (n > 0) {
        len_ = static_cast<size_t>(n);
        return true;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        if (!wait_for(c_->fd, POLLIN, read_deadline())) return give_up();
        continue;
      }
      // Reached when recv gives 0, as after the peer's orderly end or a shutdown by
      // close_oldest_idle, and on real errors.
      dead_ = true;
      return false;
    }
  }

  bool give_up() {
    // The 1 ms allows for the rounding in ms_until. When read_ms is what ran out, read_deadline
    // lies ahead of now again, so the connection ends without counting as a timeout.
    if (c_->phase.load(std::memory_order_relaxed) != PHASE_BUSY && Clock::now() >= read_deadline() - std::chrono::milliseconds(1))
      time_out();
    dead_ = true;
    return false;
  }

  void time_out() {
    // A connection that sent no header byte since expect_request ends without a log line or a
    // count.
    if (!dead_ && header_bytes_ > 0) {
      guard_timed_out.fetch_add(1, std::memory_order_relaxed);
      service_log("request not received in time: closed");
    }
    dead_ = true;
  }

  bool send_raw(const char* data, size_t size) {
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(write_ms_);
    while (size > 0) {
      if (ssl_) {
        ERR_clear_error();
        // SSL_write takes an int, hence pieces of at most 1 GiB. When it asks for a retry, data
        // and size are unchanged, as OpenSSL expects the same arguments again.
        int r = SSL_write(ssl_, data, static_cast<int>(size > (1u << 30) ? (1u << 30) : size));
        if (r > 0) {
          data += r;
          size -= static_cast<size_t>(r);
          // Progress renews the deadline, so write_ms bounds a stall and not the whole response.
          deadline = Clock::now() + std::chrono::milliseconds(write_ms_);
          continue;
        }
        int e = SSL_get_error(ssl_, r);
        short ev = e == SSL_ERROR_WANT_READ ? POLLIN : e == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
        if (!ev || !wait_for(c_->fd, ev, deadline)) return false;
        continue;
      }
      ssize_t n = send(c_->fd, data, size, MSG_NOSIGNAL);
      if (n > 0) {
        data += n;
        size -= static_cast<size_t>(n);
        deadline = Clock::now() + std::chrono::milliseconds(write_ms_);
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        if (!wait_for(c_->fd, POLLOUT, deadline)) return false;
        continue;
      }
      return false;
    }
    return true;
  }

  Connection* c_;
  SSL* ssl_;
  int read_ms_, write_ms_;
  char buf_[4096];
  size_t pos_ = 0, len_ = 0;
  size_t header_bytes_ = 0, line_length_ = 0;
  bool header_done_ = false;
  bool dead_ = false;
  Clock::time_point header_deadline_, request_deadline_;
};

// A thread for every connection; shutdown waits for all of them.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    {
      // Counted before the thread starts, so shutdown cannot see zero while a connection is about
      // to run.
      std::lock_guard<std::mutex> hold(lock_);
      running_++;
    }
    std::thread([this, fn] {
      fn();
      std::lock_guard<std::mutex> hold(lock_);
      // Notifies with the lock held, so shutdown cannot return, and the queue be destroyed, before
      // done_ has been used.
      if (--running_ == 0) done_.notify_all();
    }).detach();
  }
  void shutdown() override {
    std::unique_lock<std::mutex> hold(lock_);
    done_.wait(hold, [this] { return running_ == 0; });
  }

 private:
  std::mutex lock_;
  std::condition_variable done_;
  int running_ = 0;
};

// Connections that ended: when the last of a burst goes, the freed memory
// goes back to the system.
std::atomic<int> live_connections{0};

class GuardedServer : public httplib::Server {
 public:
  explicit GuardedServer(SSL_CTX* ctx) : ctx_(ctx) {
    new_task_queue = [] { return new ThreadPerConnection; };
  }
  ~GuardedServer() override {
    if (ctx_) SSL_CTX_free(ctx_);
  }

 private:
  bool process_and_close_socket(socket_t sock) override {
    live_connections.fetch_add(1, std::memory_order_relaxed);
    Connection c;
    c.fd = sock;
    c.address = peer_address(sock);
    bool ok = false;
    // A refused connection was never registered, so it skips leave and goes straight to the close.
    if (!admit(&c)) {
      guard_refused.fetch_add(1, std::memory_order_relaxed);
      service_log("connection from %s refused: %d busy connections from it", c.address.c_str(),
                  guard_limits.per_address);
    } else {
      ok = serve(&c);
      leave(&c);
    }
    shutdown(sock, SHUT_RDWR);
    close(sock);
    // fetch_sub answers the value before the subtraction, so 1 means that this was the last live
    // connection.
    if (live_connections.fetch_sub(1, std::memory_order_acq_rel) == 1) malloc_trim(0);
    return ok;
  }

  bool serve(Connection* c) {
    // The deadlines depend on non-blocking mode: reads and writes must come back with a retry
    // condition, so that the waiting happens in wait_for.
    int flags = fcntl(c->fd, F_GETFL);
    if (flags < 0 || fcntl(c->fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
    SSL* ssl = nullptr;
    if (ctx_) {
      ssl = SSL_new(ctx_);
      if (!ssl || !SSL_set_fd(ssl, c->fd) || !handshake(c, ssl)) {
        if (ssl) SSL_free(ssl);
        return false;
      }
    }
    set_phase(c, PHASE_RECEIVING);
    const int read_ms = static_cast<int>(read_timeout_sec_ * 1000 + read_timeout_usec_ / 1000);
    const int write_ms = static_cast<int>(write_timeout_sec_ * 1000 + write_timeout_usec_ / 1000);
    GuardStream strm(c, ssl, read_ms, write_ms);
    bool ok = true;
    // With a maximum of 100, count runs from 100 down to 1, and process_request is told at 1 to
    // close the connection.
    for (size_t count = keep_alive_max_count_; count > 0 && is_running(); count--) {
      if (count != keep_alive_max_count_) {
        set_phase(c, PHASE_WAITING);
        if (!strm.wait_request(static_cast<int>(keep_alive_timeout_sec_ * 1000))) break;
        set_phase(c, PHASE_RECEIVING);
      }
      strm.expect_request();
      bool connection_closed = false;
      ok = process_request(strm, count == 1 || service_stopping.load(), connection_closed,
                           [ssl](httplib::Request& req) { req.ssl = ssl; });
      if (!ok || connection_closed || strm.dead()) break;
    }
    if (ssl) {
      // Skipped on a dead stream, because OpenSSL does not allow SSL_shutdown after a fatal error.
      if (!strm.dead()) SSL_shutdown(ssl);  // one try, no waiting for the peer's
      SSL_free(ssl);
    }
    return ok;
  }

  bool handshake(Connection* c, SSL* ssl) {
    // One deadline covers all rounds of the handshake, so a slow peer gains no time by sending
    // piecemeal.
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(guard_limits.handshake_ms);
    for (;;) {
      ERR_clear_error();
      int r = SSL_accept(ssl);
      if (r == 1) return true;
      int e = SSL_get_error(ssl, r);
      short ev = e == SSL_ERROR_WANT_READ ? POLLIN : e == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
      if (!ev) return false;
      if (!wait_for(c->fd, ev, deadline)) {
        if (Clock::now() >= deadline) {
          guard_timed_out.fetch_add(1, std::memory_order_relaxed);
          service_log("TLS handshake from %s not done in %d ms: closed", c->address.c_str(),
                      guard_limits.handshake_ms);
        }
        return false;
      }
    }
  }

  SSL_CTX* ctx_;
};

SSL_CTX* make_tls_context() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) return nullptr;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION);
  // Stops at the first failing step. The last one checks that key and certificate belong together,
  // so a mismatch shows at start-up and not at a handshake.
  if (SSL_CTX_use_certificate_chain_file(ctx, server_cert_path().c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, server_key_path().c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(ctx) != 1) {
    SSL_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

}  // namespace

// Answers nullptr when the TLS context cannot be made. The server takes ctx over and frees it; a
// null one makes serve skip the handshake.
std::unique_ptr<httplib::Server> make_guarded_server(int tls) {
  SSL_CTX* ctx = nullptr;
  if (tls && !(ctx = make_tls_context())) return nullptr;
  return std::unique_ptr<httplib::Server>(new GuardedServer(ctx));
}

// The counters are loaded one by one, so the values are not a single snapshot.
void guard_counts(long* evicted, long* timed_out, long* too_large, long* refused) {
  *evicted = guard_evicted.load(std::memory_order_relaxed);
  *timed_out = guard_timed_out.load(std::memory_order_relaxed);
  *too_large = guard_too_large.load(std::memory_order_relaxed);
  *refused = guard_refused.load(std::memory_order_relaxed);
}
