/*
 * Sends one request for a URL and picks the wanted values out of a form-encoded answer.
 * http_exchange splits the URL, adds the deployment's ca_file and hands the target to the platform
 * layer. The reading helpers share a cursor that moves forward through the answer: skip_prefix
 * moves it past a matching key, copy_value past the value and its delimiter. Values come out still
 * encoded, so form_decode has to follow read_form_answer.
 */
#include "service/http_exchange.h"

#include <cstdlib>
#include <cstring>

#include "platform/http.h"
#include "service/deployment.h"

int split_url(const char* url, int* secure, char* host, size_t host_capacity, int* port,
              const char** object) {
  if (host_capacity > 0) host[0] = 0;
  size_t length = strlen(url);
  // The scheme is told by its fifth character alone.
  size_t start;
  if (length > 4 && url[4] == 's') {
    *secure = 1;
    *port = 443;
    start = 8;
  } else {
    *secure = 0;
    *port = 80;
    start = 7;
  }
  if (length <= start) return 0;
  const char* h = url + start;
  const char* slash = strchr(h, '/');
  if (!slash) return 0;  // nothing after the host
  size_t host_length = static_cast<size_t>(slash - h);
  // An IPv6 literal keeps its brackets ("[::1]"); its port follows them.
  const char* after_name = h;
  if (*h == '[') {
    const char* close = static_cast<const char*>(memchr(h, ']', host_length));
    if (!close) return 0;
    after_name = close + 1;
    if (after_name != slash && *after_name != ':') return 0;
  }
  const char* colon =
      static_cast<const char*>(memchr(after_name, ':', static_cast<size_t>(slash - after_name)));
  size_t name_length = colon ? static_cast<size_t>(colon - h) : host_length;
  if (name_length == 0 || name_length >= host_capacity) return 0;
  if (colon) {
    int p = 0;
    const char* d = colon + 1;
    if (d == slash) return 0;
    for (; d < slash; d++) {
      if (*d < '0' || *d > '9') return 0;
      p = p * 10 + (*d - '0');
      // Testing after each digit keeps p from overflowing on a long run of digits.
      if (p > 65535) return 0;
    }
    if (p == 0) return 0;
    *port = p;
  }
  memcpy(host, h, name_length);
  host[name_length] = 0;
  *object = slash;
  return 1;
}

void clean_network_text(char* text) {
  unsigned char* p = reinterpret_cast<unsigned char*>(text);
  for (; *p; p++) {
    if (*p < 0x20 || *p == 0x7f) {
      *p = ' ';
    } else if (*p == 0xc2 && p[1] >= 0x80 && p[1] <= 0x9f) {
      // U+0080 to U+009F take two bytes in UTF-8, so two spaces replace them and the length stays
      // the same.
      p[0] = ' ';
      p[1] = ' ';
      p++;
    }
  }
}

int form_decode(char* value) {
  auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  char* out = value;
  int ok = 1;
  for (const char* p = value; *p; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (*p == '+') {
      c = ' ';
    } else if (*p == '%' && hex(p[1]) >= 0 && hex(p[2]) >= 0) {
      // "%4a" gives 4 * 16 + 10 = 74, "J". A "%" without two hex digits after it stays as it is.
      c = static_cast<unsigned char>(hex(p[1]) * 16 + hex(p[2]));
      p += 2;
    }
    if (c < 0x20 || c == 0x7f) ok = 0;
    *out++ = static_cast<char>(c);
  }
  *out = 0;
  return ok;
}

int http_exchange(const char* url, char* answer, int capacity, const char* headers,
                  const char* body) {
  if (capacity > 0) answer[0] = 0;
  if (capacity <= 0) return -1;
  HttpTarget target;
  char host[HTTP_HOST_BYTES];
  if (!split_url(url, &target.secure, host, sizeof host, &target.port, &target.object)) return -1;
  target.host = host;
  target.ca_file = deployment.ca_file;
  int result = platform_http_request(&target, headers, body, answer, capacity);
  if (result == -1) answer[0] = 0;
  return result;
}

int skip_prefix(const char* key, const char** cursor) {
  size_t n = strlen(key);
  if (strncmp(*cursor, key, n) != 0) return 0;
  *cursor += n;
  return 1;
}

int copy_value(char* destination, size_t capacity, const char** cursor, char delimiter) {
  const char* p = *cursor;
  size_t n = 0;
  int whole = 1;
  while (*p && *p != delimiter) {
    // Excess bytes are skipped, not left: with capacity 4, "abcdef&" stores "abc", answers 0 and
    // still moves the cursor past the "&", so the next pair is read from its start.
    if (n + 1 < capacity) destination[n++] = *p;
    else whole = 0;
    p++;
  }
  if (capacity > 0) destination[n] = 0;
  if (*p) p++;  // on the delimiter; the terminator is never stepped over
  *cursor = p;
  return whole;
}

int read_form_answer(const char* answer, const FormField* fields, int count) {
  const char* cursor = answer;
  int whole = 1;
  while (*cursor) {
    int matched = 0;
    for (int i = 0; i < count && !matched; i++) {
      // The "=" in the key keeps "oauth_token=" from matching "oauth_token_secret=".
      if (skip_prefix(fields[i].key, &cursor)) {
        if (!copy_value(fields[i].value, fields[i].capacity, &cursor, '&')) whole = 0;
        matched = 1;
      }
    }
    if (!matched) {
      const char* amp = strchr(cursor, '&');
      cursor = amp ? amp + 1 : cursor + strlen(cursor);
    }
  }
  return whole;
}
