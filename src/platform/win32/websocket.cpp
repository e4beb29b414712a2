// WinHTTP backend of the WebSocket client (WinHttpWebSocket*, Windows 8
// and later). WinHTTP does the upgrade, the framing, the pongs and the close
// handshake. The session is asynchronous (WINHTTP_FLAG_ASYNC): the worker
// starts each call and waits for its completion or for the stop event, so
// that a close from another thread ends a wait at once also where closing
// a handle does not wake a blocked call (Wine). Every buffer handed to a
// pending call lives in the handle's record, which stays until WinHTTP has
// said that each of its handles is closing.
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

enum { SCRATCH_BYTES = 16384, SEND_BYTES = 4096, WIDE_CHARS = 4096 };

}  // namespace

struct WebSocket {
  // The two owners and every WinHTTP handle until its closing callback:
  // whoever takes the last one frees the record.
  std::atomic<int> refs{2};
  std::atomic<int> owners{2};
  std::atomic<int> closed{0};
  HANDLE done_event = nullptr;  // auto-reset: a call completed
  HANDLE stop_event = nullptr;  // manual-reset: closed
  HINTERNET session = nullptr;
  HINTERNET connection = nullptr;
  std::atomic<HINTERNET> request{nullptr};
  std::atomic<HINTERNET> socket{nullptr};
  // What the last completion said (written by the callback before
  // done_event is set, read by the worker after it).
  DWORD error = 0;
  DWORD bytes = 0;
  WINHTTP_WEB_SOCKET_BUFFER_TYPE type = WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE;
  int status = 0;
  int close_code = 0;
  int open = 0;
  char scratch[SCRATCH_BYTES];
  char send_buffer[SEND_BYTES];
  wchar_t wide[WIDE_CHARS];
};

namespace {

void unref(WebSocket* w);

void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  WebSocket* w = reinterpret_cast<WebSocket*>(context);
  if (!w) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      w->error = 0;
      SetEvent(w->done_event);
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_WRITE_COMPLETE:
      if (info && length >= sizeof(WINHTTP_WEB_SOCKET_STATUS)) {
        const WINHTTP_WEB_SOCKET_STATUS* s = static_cast<const WINHTTP_WEB_SOCKET_STATUS*>(info);
        w->bytes = s->dwBytesTransferred;
        w->type = s->eBufferType;
      }
      w->error = 0;
      SetEvent(w->done_event);
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
      const WINHTTP_ASYNC_RESULT* r = static_cast<const WINHTTP_ASYNC_RESULT*>(info);
      w->error = r && r->dwError ? r->dwError : ERROR_WINHTTP_INTERNAL_ERROR;
      SetEvent(w->done_event);
      break;
    }
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      unref(w);
      break;
    default:
      break;
  }
}

int is_closed(WebSocket* w) { return w->closed.load(std::memory_order_acquire); }

// Waits for the pending call's completion; 0 when it failed or a close came
// first.
int wait_call(WebSocket* w, DWORD ms) {
  HANDLE both[2] = {w->done_event, w->stop_event};
  DWORD r = WaitForMultipleObjects(2, both, FALSE, ms);
  if (r != WAIT_OBJECT_0) return 0;
  return w->error == 0 && !is_closed(w);
}

void close_handle(std::atomic<HINTERNET>& slot) {
  HINTERNET h = slot.exchange(nullptr, std::memory_order_acq_rel);
  if (h) WinHttpCloseHandle(h);
}

void unref(WebSocket* w) {
  if (w->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  CloseHandle(w->done_event);
  CloseHandle(w->stop_event);
  delete w;
}

// An owner is done. The second one closes the handles still open; the
// record goes with the last closing callback (a pending call may write into
// its buffers until then).
void drop_owner(WebSocket* w) {
  if (w->owners.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    HINTERNET c = w->connection, s = w->session;
    w->connection = nullptr;
    w->session = nullptr;
    close_handle(w->socket);
    close_handle(w->request);
    if (c) WinHttpCloseHandle(c);
    if (s) WinHttpCloseHandle(s);
  }
  unref(w);
}

int widen(const char* s, wchar_t* out, int capacity) {
  if (!s || !*s) {
    out[0] = 0;
    return 1;
  }
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s, -1, out, capacity) > 0;
}

HINTERNET counted(WebSocket* w, HINTERNET h) {
  if (h) w->refs.fetch_add(1, std::memory_order_acq_rel);
  return h;
}

}  // namespace

WebSocket* platform_ws_open() {
  WebSocket* w = new (std::nothrow) WebSocket;
  if (!w) return nullptr;
  w->done_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  w->stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!w->done_event || !w->stop_event) {
    if (w->done_event) CloseHandle(w->done_event);
    if (w->stop_event) CloseHandle(w->stop_event);
    delete w;
    return nullptr;
  }
  return w;
}

int platform_ws_connect(WebSocket* w, const HttpTarget* t, const char* headers) {
  if (w->session || is_closed(w)) return 0;
  w->session = counted(w, WinHttpOpen(L"Quillmere", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                      WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
  if (!w->session) return 0;
  WinHttpSetTimeouts(w->session, WS_CONNECT_WAIT_MS, WS_CONNECT_WAIT_MS, WS_CONNECT_WAIT_MS, WS_CONNECT_WAIT_MS);
  if (WinHttpSetStatusCallback(w->session, on_status,
                               WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                               0) == WINHTTP_INVALID_STATUS_CALLBACK)
    return 0;
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(w);
  WinHttpSetOption(w->session, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
  wchar_t host[512];
  if (!widen(t->host, host, 512)) return 0;
  w->connection = counted(w, WinHttpConnect(w->session, host, static_cast<INTERNET_PORT>(t->port), 0));
  if (!w->connection || !widen(t->object, w->wide, WIDE_CHARS)) return 0;
  WinHttpSetOption(w->connection, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
  HINTERNET request =
      counted(w, WinHttpOpenRequest(w->connection, L"GET", w->wide, nullptr, WINHTTP_NO_REFERER,
                                    WINHTTP_DEFAULT_ACCEPT_TYPES, t->secure ? WINHTTP_FLAG_SECURE : 0));
  if (!request) return 0;
  w->request.store(request, std::memory_order_release);
  if (is_closed(w)) return 0;
  WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
  if (!WinHttpSetOption(request, WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0)) return 0;
  if (!widen(headers, w->wide, WIDE_CHARS)) return 0;
  if (!WinHttpSendRequest(request, w->wide[0] ? w->wide : WINHTTP_NO_ADDITIONAL_HEADERS,
                          w->wide[0] ? static_cast<DWORD>(-1L) : 0, WINHTTP_NO_REQUEST_DATA, 0, 0, context) ||
      !wait_call(w, WS_CONNECT_WAIT_MS + 1000))
    return 0;
  if (!WinHttpReceiveResponse(request, nullptr) || !wait_call(w, WS_CONNECT_WAIT_MS + 1000)) return 0;
  DWORD code = 0, size = sizeof code;
  if (WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX))
    w->status = static_cast<int>(code);
  if (w->status != 101) return 0;
  HINTERNET ws = counted(w, WinHttpWebSocketCompleteUpgrade(request, context));
  if (!ws) return 0;
  w->socket.store(ws, std::memory_order_release);
  close_handle(w->request);  // the WebSocket has taken its place
  DWORD forever = 0;
  WinHttpSetOption(ws, WINHTTP_OPTION_RECEIVE_TIMEOUT, &forever, sizeof forever);
  if (is_closed(w)) return 0;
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
    HINTERNET ws = w->socket.load(std::memory_order_acquire);
    if (!ws || is_closed(w)) return WS_ENDED;
    // Into the record's own buffer: a call still pending after a close
    // writes there, never into the caller's.
    if (WinHttpWebSocketReceive(ws, w->scratch, sizeof w->scratch, nullptr, nullptr) != NO_ERROR ||
        !wait_call(w, INFINITE))
      return WS_ENDED;
    DWORD got = w->bytes;
    WINHTTP_WEB_SOCKET_BUFFER_TYPE type = w->type;
    if (type == WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE) {
      USHORT status = 0;
      DWORD reason_length = 0;
      char reason[123];
      if (WinHttpWebSocketQueryCloseStatus(ws, &status, reason, sizeof reason, &reason_length) == NO_ERROR)
        w->close_code = status ? status : 1005;
      else
        w->close_code = 1005;
      return WS_ENDED;
    }
    if (type == WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE ||
        type == WINHTTP_WEB_SOCKET_BINARY_FRAGMENT_BUFFER_TYPE)
      binary = 1;
    if (!skip && !binary) {
      if (used + static_cast<int>(got) > capacity - 1) {
        skip = 1;
      } else {
        memcpy(buffer + used, w->scratch, got);
        used += static_cast<int>(got);
      }
    }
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
  HINTERNET ws = w->socket.load(std::memory_order_acquire);
  if (!w->open || !ws || is_closed(w) || length < 0 || length > SEND_BYTES) return 0;
  memcpy(w->send_buffer, text, static_cast<size_t>(length));
  if (WinHttpWebSocketSend(ws, WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE, w->send_buffer,
                           static_cast<DWORD>(length)) != NO_ERROR)
    return 0;
  return wait_call(w, WS_CONNECT_WAIT_MS);
}

int platform_ws_close_code(WebSocket* w) { return w->close_code; }

void platform_ws_close(WebSocket* w) {
  w->closed.store(1, std::memory_order_release);
  SetEvent(w->stop_event);
  close_handle(w->socket);
  close_handle(w->request);
  drop_owner(w);
}

void platform_ws_release(WebSocket* w) { drop_owner(w); }
