// WinHTTP backend of the WebSocket client (WinHttpWebSocket*, Windows 8
// and later). WinHTTP does the upgrade, the framing, the pongs and the close
// handshake. The calls are synchronous on the worker thread; a close from
// another thread closes the handle the worker waits on, which ends its call
// with ERROR_WINHTTP_OPERATION_CANCELLED (or an invalid handle). The handle
// in use is held in an atomic; whoever takes it out of there closes it.
//
// Under Wine 8 a ping that carries data is answered with an empty pong and
// the next receive fails (12152); servers that match pongs by their data
// (Jetstream) then drop the connection and the source connects again.
#include "platform/websocket.h"

#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

enum { SCRATCH_BYTES = 16384, WIDE_CHARS = 4096 };

}  // namespace

struct WebSocket {
  std::atomic<int> owners{2};
  std::atomic<int> closed{0};
  HINTERNET session = nullptr;
  HINTERNET connection = nullptr;
  std::atomic<HINTERNET> active{nullptr};  // the request, then the WebSocket
  int status = 0;
  int close_code = 0;
  int open = 0;
  char scratch[SCRATCH_BYTES];
  wchar_t wide[WIDE_CHARS];
};

namespace {

void close_active(WebSocket* w) {
  HINTERNET h = w->active.exchange(nullptr, std::memory_order_acq_rel);
  if (h) WinHttpCloseHandle(h);
}

void drop_owner(WebSocket* w) {
  if (w->owners.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  close_active(w);
  if (w->connection) WinHttpCloseHandle(w->connection);
  if (w->session) WinHttpCloseHandle(w->session);
  delete w;
}

int widen(const char* s, wchar_t* out, int capacity) {
  if (!s || !*s) {
    out[0] = 0;
    return 1;
  }
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s, -1, out, capacity) > 0;
}

int is_closed(WebSocket* w) { return w->closed.load(std::memory_order_acquire); }

}  // namespace

WebSocket* platform_ws_open() { return new (std::nothrow) WebSocket; }

int platform_ws_connect(WebSocket* w, const HttpTarget* t, const char* headers) {
  if (w->session || is_closed(w)) return 0;
  w->session = WinHttpOpen(L"Quillmere", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                           WINHTTP_NO_PROXY_BYPASS, 0);
  if (!w->session) return 0;
  WinHttpSetTimeouts(w->session, WS_CONNECT_WAIT_MS, WS_CONNECT_WAIT_MS, WS_CONNECT_WAIT_MS,
                     WS_CONNECT_WAIT_MS);
  wchar_t host[512];
  if (!widen(t->host, host, 512)) return 0;
  w->connection = WinHttpConnect(w->session, host, static_cast<INTERNET_PORT>(t->port), 0);
  if (!w->connection || !widen(t->object, w->wide, WIDE_CHARS)) return 0;
  HINTERNET request = WinHttpOpenRequest(w->connection, L"GET", w->wide, nullptr, WINHTTP_NO_REFERER,
                                         WINHTTP_DEFAULT_ACCEPT_TYPES,
                                         t->secure ? WINHTTP_FLAG_SECURE : 0);
  if (!request) return 0;
  w->active.store(request, std::memory_order_release);
  if (is_closed(w)) {
    close_active(w);
    return 0;
  }
  if (!WinHttpSetOption(request, WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0)) return 0;
  if (!widen(headers, w->wide, WIDE_CHARS)) return 0;
  if (!WinHttpSendRequest(request, w->wide[0] ? w->wide : WINHTTP_NO_ADDITIONAL_HEADERS,
                          w->wide[0] ? static_cast<DWORD>(-1L) : 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(request, nullptr))
    return 0;
  DWORD code = 0, size = sizeof code;
  if (WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX))
    w->status = static_cast<int>(code);
  if (w->status != 101) return 0;
  HINTERNET ws = WinHttpWebSocketCompleteUpgrade(request, 0);
  if (!ws) return 0;
  // The request handle is no longer needed; the WebSocket takes its place.
  HINTERNET old = w->active.exchange(ws, std::memory_order_acq_rel);
  if (!old) {  // closed meanwhile
    close_active(w);
    return 0;
  }
  WinHttpCloseHandle(old);
  DWORD forever = 0;
  WinHttpSetOption(ws, WINHTTP_OPTION_RECEIVE_TIMEOUT, &forever, sizeof forever);
  if (is_closed(w)) {
    close_active(w);
    return 0;
  }
  w->open = 1;
  return 1;
}

int platform_ws_status(WebSocket* w) { return w->status; }

int platform_ws_receive(WebSocket* w, char* buffer, int capacity, int* length) {
  *length = 0;
  if (capacity > 0) buffer[0] = 0;
  if (!w->open) return WS_ENDED;
  int used = 0, skip = capacity < 1, binary = 0;
  for (;;) {
    HINTERNET ws = w->active.load(std::memory_order_acquire);
    if (!ws || is_closed(w)) return WS_ENDED;
    char* dst = w->scratch;
    DWORD room = sizeof w->scratch;
    if (!skip && used < capacity - 1) {
      dst = buffer + used;
      room = static_cast<DWORD>(capacity - 1 - used);
    } else {
      skip = 1;
    }
    DWORD got = 0;
    WINHTTP_WEB_SOCKET_BUFFER_TYPE type;
    if (WinHttpWebSocketReceive(ws, dst, room, &got, &type) != NO_ERROR) return WS_ENDED;
    if (type == WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE) {
      USHORT status = 0;
      DWORD reason_length = 0;
      if (WinHttpWebSocketQueryCloseStatus(ws, &status, w->scratch, 123, &reason_length) == NO_ERROR)
        w->close_code = status ? status : 1005;
      else
        w->close_code = 1005;
      return WS_ENDED;
    }
    if (type == WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE ||
        type == WINHTTP_WEB_SOCKET_BINARY_FRAGMENT_BUFFER_TYPE)
      binary = 1;
    if (!skip) used += static_cast<int>(got);
    if (type == WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE ||
        type == WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE)
      break;
  }
  if (skip || binary) return WS_SKIPPED;
  buffer[used] = 0;
  *length = used;
  return WS_TEXT;
}

int platform_ws_send_text(WebSocket* w, const char* text, int length) {
  HINTERNET ws = w->active.load(std::memory_order_acquire);
  if (!w->open || !ws || is_closed(w) || length < 0) return 0;
  return WinHttpWebSocketSend(ws, WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE, const_cast<char*>(text),
                              static_cast<DWORD>(length)) == NO_ERROR;
}

int platform_ws_close_code(WebSocket* w) { return w->close_code; }

void platform_ws_close(WebSocket* w) {
  w->closed.store(1, std::memory_order_release);
  close_active(w);
  drop_owner(w);
}

void platform_ws_release(WebSocket* w) { drop_owner(w); }
