// Boost.Beast backend of the WebSocket client, over Boost.Asio's TCP and
// OpenSSL. Every step is an asynchronous operation run to its end on the
// handle's own io_context by the worker thread; a close from another thread
// posts the socket's closing onto that context (post is the one call of it
// that another thread may make), so the pending operation ends at once with
// "aborted". Beast does the framing, the masking, fragments, pings and the
// close handshake; this file only reads whole messages into the caller's
// buffer.
#include "platform/websocket.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <strings.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

// Plain sockets under the streams: Beast's tcp_stream needs exceptions.
using PlainStream = websocket::stream<tcp::socket>;
using TlsStream = websocket::stream<asio::ssl::stream<tcp::socket>>;

enum { SCRATCH_BYTES = 16384 };

}  // namespace

struct WebSocket {
  std::atomic<int> owners{2};
  std::atomic<int> closed{0};
  asio::io_context ioc;
  asio::ssl::context tls{asio::ssl::context::tls_client};
  tcp::resolver resolver{ioc};
  PlainStream* plain = nullptr;
  TlsStream* secure = nullptr;
  int status = 0;
  int close_code = 0;
  char scratch[SCRATCH_BYTES];
  ~WebSocket() {
    delete plain;
    delete secure;
  }
};

namespace {

void drop_owner(WebSocket* w) {
  if (w->owners.fetch_sub(1, std::memory_order_acq_rel) == 1) delete w;
}

tcp::socket& tcp_of(WebSocket* w) {
  if (w->secure) return beast::get_lowest_layer(*w->secure);
  return beast::get_lowest_layer(*w->plain);
}

// Runs the context until *done, for at most wait_ms when wait_ms > 0: past
// that the socket is closed, which ends the operation with "aborted".
void run_until(WebSocket* w, const bool* done, int wait_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  int expired = 0;
  w->ioc.restart();
  while (!*done) {
    if (wait_ms > 0 && !expired) {
      if (w->ioc.run_one_until(deadline) == 0 && std::chrono::steady_clock::now() >= deadline) {
        expired = 1;
        error_code ec;
        w->resolver.cancel();
        if (w->plain || w->secure) tcp_of(w).close(ec);
      }
    } else if (w->ioc.run_one() == 0) {
      break;
    }
  }
}

// Starts one asynchronous operation through start(handler) and runs the
// context until it completes. Answers 1 when it ended without error.
template <class Start>
int run_op(WebSocket* w, error_code& ec, int wait_ms, Start start) {
  bool done = false;
  ec = {};
  start([&done, &ec](error_code e, auto&&...) {
    ec = e;
    done = true;
  });
  run_until(w, &done, wait_ms);
  return done && !ec;
}

// Same, for operations whose handler also gives a byte count.
template <class Start>
int run_op_n(WebSocket* w, error_code& ec, size_t* count, int wait_ms, Start start) {
  bool done = false;
  ec = {};
  *count = 0;
  start([&done, &ec, count](error_code e, size_t n) {
    ec = e;
    *count = n;
    done = true;
  });
  run_until(w, &done, wait_ms);
  return done && !ec;
}

int is_closed(WebSocket* w) { return w->closed.load(std::memory_order_acquire); }

// The proxy for target from the environment, as curl reads it: https_proxy
// (wss) or http_proxy (ws), else all_proxy; none when no_proxy names the
// host ("*", a name, or a domain suffix). Answers 1 with host and port.
int proxy_for(const HttpTarget* t, char* host, int capacity, int* port) {
  const char* np = getenv("no_proxy");
  if (!np) np = getenv("NO_PROXY");
  if (np && *np) {
    const char* p = np;
    size_t hl = strlen(t->host);
    while (*p) {
      while (*p == ',' || *p == ' ') p++;
      size_t n = strcspn(p, ", ");
      if (n == 1 && *p == '*') return 0;
      const char* e = p;
      size_t en = n;
      if (en > 0 && *e == '.') {
        e++;
        en--;
      }
      if (en > 0 && en <= hl && strncasecmp(t->host + hl - en, e, en) == 0 &&
          (en == hl || t->host[hl - en - 1] == '.'))
        return 0;
      p += n;
    }
  }
  const char* v = getenv(t->secure ? "https_proxy" : "http_proxy");
  if (!v || !*v) v = getenv(t->secure ? "HTTPS_PROXY" : "HTTP_PROXY");
  if (!v || !*v) v = getenv("all_proxy");
  if (!v || !*v) v = getenv("ALL_PROXY");
  if (!v || !*v) return 0;
  const char* s = strstr(v, "://");
  s = s ? s + 3 : v;
  const char* at = strchr(s, '@');
  const char* slash = strchr(s, '/');
  if (at && (!slash || at < slash)) s = at + 1;  // credentials: not sent
  size_t n = strcspn(s, ":/");
  if (n == 0 || static_cast<int>(n) >= capacity) return 0;
  memcpy(host, s, n);
  host[n] = 0;
  *port = s[n] == ':' ? atoi(s + n + 1) : 1080;
  if (s[n] != ':' && strncmp(v, "http://", 7) == 0) *port = 80;
  return *port > 0;
}

// TCP to the target, or to the proxy and through it with CONNECT.
int open_tcp(WebSocket* w, tcp::socket& stream, const HttpTarget* t) {
  char proxy_host[256];
  int proxy_port = 0;
  int proxied = proxy_for(t, proxy_host, sizeof proxy_host, &proxy_port);
  char port_text[16];
  snprintf(port_text, sizeof port_text, "%d", proxied ? proxy_port : t->port);
  error_code ec;
  tcp::resolver::results_type found;
  bool done = false;
  w->resolver.async_resolve(proxied ? proxy_host : t->host, port_text,
                            [&](error_code e, tcp::resolver::results_type r) {
                              ec = e;
                              found = r;
                              done = true;
                            });
  run_until(w, &done, WS_CONNECT_WAIT_MS);
  if (!done || ec || is_closed(w)) return 0;
  if (!run_op(w, ec, WS_CONNECT_WAIT_MS, [&](auto h) {
        asio::async_connect(stream, found, [h](error_code e, const tcp::endpoint&) mutable { h(e); });
      }))
    return 0;
  if (!proxied) return 1;
  namespace http = beast::http;
  char authority[300];
  snprintf(authority, sizeof authority, "%s:%d", t->host, t->port);
  http::request<http::empty_body> req{http::verb::connect, authority, 11};
  req.set(http::field::host, authority);
  size_t n = 0;
  if (!run_op_n(w, ec, &n, WS_CONNECT_WAIT_MS, [&](auto h) { http::async_write(stream, req, h); })) return 0;
  beast::flat_static_buffer<4096> head;
  http::response_parser<http::empty_body> parser;
  parser.skip(true);  // the answer to CONNECT has no body
  if (!run_op_n(w, ec, &n, WS_CONNECT_WAIT_MS, [&](auto h) { http::async_read_header(stream, head, parser, h); }))
    return 0;
  return parser.get().result_int() == 200;
}

// The upgrade request's extra header lines onto the request.
void add_headers(beast::http::request<beast::http::empty_body>& req, const char* headers) {
  const char* p = headers ? headers : "";
  while (*p) {
    size_t n = strcspn(p, "\r\n");
    const char* colon = static_cast<const char*>(memchr(p, ':', n));
    if (colon && colon > p) {
      const char* v = colon + 1;
      while (v < p + n && *v == ' ') v++;
      req.set(beast::string_view(p, colon - p), beast::string_view(v, p + n - v));
    }
    p += n;
    while (*p == '\r' || *p == '\n') p++;
  }
}

template <class Stream>
int upgrade(WebSocket* w, Stream& ws, const HttpTarget* t, const char* headers) {
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = std::chrono::milliseconds(WS_CONNECT_WAIT_MS);
  timeouts.idle_timeout = websocket::stream_base::none();
  timeouts.keep_alive_pings = false;
  ws.set_option(timeouts);
  ws.set_option(websocket::stream_base::decorator(
      [headers](beast::http::request<beast::http::empty_body>& req) { add_headers(req, headers); }));
  ws.auto_fragment(false);
  char host[300];
  if ((t->secure && t->port == 443) || (!t->secure && t->port == 80))
    snprintf(host, sizeof host, "%s", t->host);
  else
    snprintf(host, sizeof host, "%s:%d", t->host, t->port);
  websocket::response_type answer;
  error_code ec;
  int ok = run_op(w, ec, 0, [&](auto h) { ws.async_handshake(answer, host, t->object, h); });
  w->status = answer.result_int();
  if (ok && w->status != 101) ok = 0;
  return ok;
}

template <class Stream>
int receive(WebSocket* w, Stream& ws, char* buffer, int capacity, int* length) {
  int used = 0;
  int skip = capacity < 1;
  for (;;) {
    char* dst = w->scratch;
    size_t room = sizeof w->scratch;
    if (!skip && used < capacity - 1) {
      dst = buffer + used;
      room = static_cast<size_t>(capacity - 1 - used);
    } else {
      skip = 1;
    }
    error_code ec;
    size_t n = 0;
    if (is_closed(w) ||
        !run_op_n(w, ec, &n, 0, [&](auto h) { ws.async_read_some(asio::buffer(dst, room), h); })) {
      if (ec == websocket::error::closed) {
        int code = ws.reason().code;
        w->close_code = code ? code : 1005;
      }
      return WS_ENDED;
    }
    if (!skip) used += static_cast<int>(n);
    if (ws.is_message_done()) break;
  }
  if (skip || !ws.got_text()) return WS_SKIPPED;
  buffer[used] = 0;
  *length = used;
  return WS_TEXT;
}

}  // namespace

WebSocket* platform_ws_open() { return new (std::nothrow) WebSocket; }

int platform_ws_connect(WebSocket* w, const HttpTarget* t, const char* headers) {
  if (w->plain || w->secure || is_closed(w)) return 0;
  if (t->secure) {
    error_code ec;
    w->tls.set_verify_mode(asio::ssl::verify_peer, ec);
    w->tls.set_default_verify_paths(ec);
    if (t->ca_file && *t->ca_file) {
      w->tls.load_verify_file(t->ca_file, ec);
      if (ec) return 0;
    }
    w->secure = new (std::nothrow) TlsStream(w->ioc, w->tls);
    if (!w->secure) return 0;
    SSL* ssl = w->secure->next_layer().native_handle();
    if (!SSL_set_tlsext_host_name(ssl, t->host)) return 0;
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (!SSL_set1_host(ssl, t->host)) return 0;
    if (!open_tcp(w, beast::get_lowest_layer(*w->secure), t) || is_closed(w)) return 0;
    if (!run_op(w, ec, WS_CONNECT_WAIT_MS, [&](auto h) { w->secure->next_layer().async_handshake(asio::ssl::stream_base::client, h); }))
      return 0;
    if (is_closed(w)) return 0;
    return upgrade(w, *w->secure, t, headers);
  }
  w->plain = new (std::nothrow) PlainStream(w->ioc);
  if (!w->plain) return 0;
  if (!open_tcp(w, beast::get_lowest_layer(*w->plain), t) || is_closed(w)) return 0;
  return upgrade(w, *w->plain, t, headers);
}

int platform_ws_status(WebSocket* w) { return w->status; }

int platform_ws_receive(WebSocket* w, char* buffer, int capacity, int* length) {
  *length = 0;
  if (capacity > 0) buffer[0] = 0;
  if (w->status != 101) return WS_ENDED;
  if (w->secure) return receive(w, *w->secure, buffer, capacity, length);
  return receive(w, *w->plain, buffer, capacity, length);
}

int platform_ws_send_text(WebSocket* w, const char* text, int length) {
  if (w->status != 101 || is_closed(w) || length < 0) return 0;
  error_code ec;
  size_t n = 0;
  if (w->secure) {
    w->secure->text(true);
    return run_op_n(w, ec, &n, 0, [&](auto h) { w->secure->async_write(asio::buffer(text, length), h); });
  }
  w->plain->text(true);
  return run_op_n(w, ec, &n, 0, [&](auto h) { w->plain->async_write(asio::buffer(text, length), h); });
}

int platform_ws_close_code(WebSocket* w) { return w->close_code; }

void platform_ws_close(WebSocket* w) {
  w->closed.store(1, std::memory_order_release);
  // Runs on the worker's context, inside whichever operation it waits in
  // (or at its next one).
  asio::post(w->ioc, [w] {
    w->resolver.cancel();
    if (w->plain || w->secure) {
      error_code ec;
      tcp_of(w).shutdown(tcp::socket::shutdown_both, ec);
      tcp_of(w).close(ec);
    }
  });
  drop_owner(w);
}

void platform_ws_release(WebSocket* w) { drop_owner(w); }
