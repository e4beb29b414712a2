#pragma once
// WebSocket client: one connection to a ws:// or wss:// address.
//   platform_ws_open       : a connection handle, not yet connected
//   platform_ws_connect    : TCP (through the proxy), TLS, the upgrade
//   platform_ws_status     : the HTTP status of the upgrade's answer
//   platform_ws_receive    : the next whole text message
//   platform_ws_send_text  : one text message
//   platform_ws_close_code : the code of the server's close frame
//   platform_ws_close      : ends the connection from any thread
//   platform_ws_release    : the worker is done with the handle
//
// The library under it does the framing, masking, fragments and control
// frames: pings are answered with a pong that carries the ping's data, a
// close frame is answered. TLS is always verified against the system's
// trusted certificates plus target.ca_file (Linux; on Windows the
// certificate must be trusted by the system store). The proxy comes from
// the system (Linux: https_proxy / http_proxy / all_proxy and no_proxy).
// The upgrade is given 10 s to answer. Nothing is allocated per message.
#include "platform/http.h"

struct WebSocket;

enum {
  WS_ENDED = 0,    // closed by the server, failed, or closed by us
  WS_TEXT = 1,     // a text message is in the buffer
  WS_SKIPPED = 2,  // a binary message, or one longer than the buffer: dropped whole
};

enum { WS_CONNECT_WAIT_MS = 10000 };

// A handle with two owners, as a streaming request has: whoever holds it
// ends the connection with platform_ws_close, the worker that uses it ends
// its use with platform_ws_release. Null when none can be made.
WebSocket* platform_ws_open();

// Connects to target (object is the path and query) and upgrades, sending
// the extra header lines `headers` (joined by CR LF, or null). Answers 1
// when the connection is open (status 101), 0 on failure, on a refused
// upgrade (see platform_ws_status) or when the handle was closed meanwhile.
// Worker thread only.
int platform_ws_connect(WebSocket* ws, const HttpTarget* target, const char* headers);

// The HTTP status of the upgrade's answer: 101 when open; 0 when none came.
int platform_ws_status(WebSocket* ws);

// Waits for the next message. A text message of at most capacity - 1 bytes
// is copied to buffer, terminated, its length in *length: WS_TEXT. A binary
// message or a longer one is read and dropped: WS_SKIPPED. WS_ENDED when the
// server closed (platform_ws_close_code), the connection failed or the
// handle was closed. Worker thread only.
int platform_ws_receive(WebSocket* ws, char* buffer, int capacity, int* length);

// Sends one text message. Answers 1 when it was sent. Worker thread only.
int platform_ws_send_text(WebSocket* ws, const char* text, int length);

// The code of the close frame the server sent (1000, 1008, ...): 1005 when
// its frame had none, 0 when no close frame came.
int platform_ws_close_code(WebSocket* ws);

// Ends the connection from any thread: a pending or later connect, receive
// or send returns promptly (well within 500 ms). Called once, by whoever
// took the handle from its holder.
void platform_ws_close(WebSocket* ws);

// The worker is done with the handle. Called once, after its last use.
void platform_ws_release(WebSocket* ws);
