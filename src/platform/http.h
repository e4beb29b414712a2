#pragma once
// HTTP service: one-shot exchanges and the long-lived streaming request.
//   platform_http_request : one complete request, status or -1
//   platform_stream_*     : open (POST or GET), send, status, reason,
//                           content type, read, close
//
// TLS is always verified against the system's trusted certificates, plus the
// certificates of target.ca_file when it is given (Linux; on Windows the
// certificate must be trusted by the system store). The system's proxy
// configuration is used (Linux: the proxy environment variables).
#include <cstdint>

struct StreamRequest;  // an open streaming request

struct HttpTarget {
  int secure;           // 1: https
  const char* host;     // host name without port
  int port;
  const char* object;   // path and query, from its "/"
  const char* ca_file;  // extra trusted certificates (PEM), or null / ""
};

// One request: a POST of body when body is not null, else a GET; headers are
// extra header lines joined by CR LF (or null). Answers the HTTP status, or
// -1 when no usable answer came (nothing reached, refused, sent in vain, a
// head or body cut off: the connection closed inside the head, before the
// body's Content-Length or before the end of its chunked encoding, or a
// proxy asking for authentication: 407). The answer holds at most
// capacity - 1 bytes of the body and is always terminated; it is empty for
// -1.
int platform_http_request(const HttpTarget* target, const char* headers, const char* body,
                          char* answer, int capacity);

// The bounds of every one-shot exchange: at most connect_ms until the peer
// is reached (the TLS handshake included where the platform can tell) and
// at most total_ms for the whole exchange, however the peer behaves (one
// that takes the connection and never answers, one that sends a byte now
// and then). An exchange that passes its bound answers -1. The stream has
// no such bound. Tests set short bounds; the program keeps these:
enum { HTTP_CONNECT_BOUND_MS = 15000, HTTP_EXCHANGE_BOUND_MS = 60000 };
void platform_http_set_bounds(int connect_ms, int total_ms);

// Prepares a streaming POST to target; null when that cannot be done.
// platform_stream_open_get prepares a streaming GET instead (its send
// carries no body).
// The request then has two owners: the one that holds the handle in
// DisplayState.stream_request (who ends it with platform_stream_close) and
// the worker that uses it (who ends its use with platform_stream_release).
// The memory goes when both are done.
StreamRequest* platform_stream_open(const HttpTarget* target);
StreamRequest* platform_stream_open_get(const HttpTarget* target);

// Sends the request with the header block and body, and waits for the
// response head. Answers 1 when the head was received, 0 on failure or when
// the request was closed meanwhile.
int platform_stream_send(StreamRequest* request, const char* headers, const char* body);

// The start of a stream is bounded: the connection, the TLS handshake and
// the response head all come within this many milliseconds of the send
// (15 000), or the send fails and platform_stream_failure says which did
// not. Tests shorten it; it is read when a send starts.
enum { STREAM_START_BOUND_MS = 15000 };
void platform_stream_set_start_bound(int ms);

// Why a send failed, when the start bound was reached: "no connection
// within 15 s", "no TLS handshake within 15 s" or "no answer within 15 s"
// into out (terminated). Answers 1, or 0 (out empty) for any other failure.
int platform_stream_failure(StreamRequest* request, char* out, int capacity);

// The numeric status of the response head. Answers 1, or 0 when none is
// known.
int platform_stream_status(StreamRequest* request, int32_t* code);

// The reason phrase of the status line into out (terminated). Answers 1, or
// 0 when none is known.
int platform_stream_reason(StreamRequest* request, char* out, int capacity);

// The media type of the response (its Content-Type header, parameters
// included) into out (terminated). Answers 1, or 0 when the head had none.
int platform_stream_content_type(StreamRequest* request, char* out, int capacity);

// Waits until body bytes arrive and copies at most capacity of them to
// buffer. Answers the count, or 0 when the stream has ended, failed or been
// closed. Worker thread only.
int platform_stream_read(StreamRequest* request, char* buffer, int capacity);

// Ends the request from any thread: a pending or later send or read returns
// 0 promptly (well within 100 ms). Called once, by whoever took the request
// out of DisplayState.stream_request.
void platform_stream_close(StreamRequest* request);

// The worker is done with the request. Called once, by the worker, after
// its last use.
void platform_stream_release(StreamRequest* request);
