#pragma once
// One complete HTTP or HTTPS request, and the reading of form answers.
//   http_exchange  : the status, or -1; the start of the answer body
//   skip_prefix    : steps over a key at the cursor
//   copy_value     : copies up to a delimiter and steps past it
//   read_form_answer: "a=1&b=2" into the caller's fields by key
//
// The URL is "https://" or "http://", the host (a name, or an IPv6 literal
// in brackets, "[::1]"; with an optional ":port", else 443 or 80), then the
// object from the first "/". The certificates of
// the deployment's ca_file are trusted beside the system's.
#include <cstddef>

enum { HTTP_ANSWER_BYTES = 1024, HTTP_HOST_BYTES = 256 };

// body null: a GET; else a POST of body. headers: extra header lines joined
// by CR LF, or null. Answers the HTTP status, or -1 (nothing reached, no
// path after the host, an answer cut off before its declared end, a proxy
// asking for authentication: 407); the answer
// then is empty. Otherwise the answer holds the body's first capacity - 1
// bytes at most, terminated.
int http_exchange(const char* url, char* answer, int capacity, const char* headers,
                  const char* body);

// Splits url into its parts. Answers 0 when there is nothing after the host
// or the host does not fit host_capacity. *object points into url.
int split_url(const char* url, int* secure, char* host, size_t host_capacity, int* port,
              const char** object);

// A text from the network made safe to show or print, in place: every C0
// control, DEL and C1 control (U+0080..U+009F) becomes a space.
void clean_network_text(char* text);

// Percent-decodes a form value in place ("%XX", "+" for a space). Answers 1,
// or 0 when the decoded value holds a control character (a NUL, a line end,
// an escape), which no token or name has.
int form_decode(char* value);

int skip_prefix(const char* key, const char** cursor);

// Copies up to (not including) delimiter or the end into destination, at
// most capacity - 1 bytes (a longer value is cut), terminates it, and moves
// the cursor past the delimiter (or onto the end). Answers 1 when the value
// fitted whole, 0 when it was cut.
int copy_value(char* destination, size_t capacity, const char** cursor, char delimiter);

struct FormField {
  const char* key;  // with its "=", e.g. "oauth_token="
  char* value;
  size_t capacity;
};

// Reads a form-encoded answer: each pair whose key matches (in the given
// order) fills its field, unmatched pairs are skipped; values are taken as
// they stand, a later pair of the same key wins. Answers 0 when a value did
// not fit its field (a cut token is of no use), else 1.
int read_form_answer(const char* answer, const FormField* fields, int count);
