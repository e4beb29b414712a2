/*
 * Fills the one global deployment record from an ini file and then from the environment, so the
 * environment wins. Both sources use a table that pairs a key and a variable name with the field
 * they fill, and both write through set_value, which bounds the length. The checks read the record
 * as it stands, so they mean something only after load_deployment. Presence and form are judged
 * apart: an empty host passes deployment_problem and is caught by deployment_complete.
 */
#include "service/deployment.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

Deployment deployment;

namespace {

struct Field {
  const char* key;
  const char* env;
  char* value;
};

// The pointers lead straight into the global record, which lives as long as the program. A new
// setting needs a row here to be read from either source.
const Field fields[] = {
    {"consumer_key", "QUILLMERE_CONSUMER_KEY", deployment.consumer_key},
    {"consumer_secret", "QUILLMERE_CONSUMER_SECRET", deployment.consumer_secret},
    {"stream_host", "QUILLMERE_STREAM_HOST", deployment.stream_host},
    {"api_host", "QUILLMERE_API_HOST", deployment.api_host},
    {"web_host", "QUILLMERE_WEB_HOST", deployment.web_host},
    {"ca_file", "QUILLMERE_CA_FILE", deployment.ca_file},
    {"web_scheme", "QUILLMERE_WEB_SCHEME", deployment.web_scheme},
};

void set_value(char* field, const char* text, size_t length) {
  if (length >= DEPLOYMENT_TEXT_BYTES) length = DEPLOYMENT_TEXT_BYTES - 1;
  memcpy(field, text, length);
  field[length] = 0;
}

int is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// One line of the file: "[section]", "key = value", a comment or blank.
void read_line(char* line, int* in_section) {
  char* p = line;
  while (is_space(*p)) p++;
  size_t n = strlen(p);
  while (n > 0 && is_space(p[n - 1])) p[--n] = 0;
  if (n == 0 || *p == ';' || *p == '#') return;
  // "[deployment]" has n = 12, and n - 2 = 10 is the length of the name. Any other header clears
  // the flag, so the keys under it are ignored.
  if (*p == '[') {
    *in_section = n >= 2 && p[n - 1] == ']' && n - 2 == strlen("deployment") &&
                  strncmp(p + 1, "deployment", n - 2) == 0;
    return;
  }
  if (!*in_section) return;
  char* eq = strchr(p, '=');
  if (!eq) return;
  char* key_end = eq;
  while (key_end > p && is_space(key_end[-1])) key_end--;
  char* value = eq + 1;
  while (is_space(*value)) value++;
  size_t key_length = static_cast<size_t>(key_end - p);
  for (const Field& f : fields) {
    // The key is not terminated at its end, so the lengths are compared too; strncmp alone would
    // let "api" match api_host.
    if (strlen(f.key) == key_length && strncmp(f.key, p, key_length) == 0) {
      set_value(f.value, value, strlen(value));
      return;
    }
  }
}

}  // namespace

void reset_deployment() {
  memset(&deployment, 0, sizeof deployment);
  strcpy(deployment.web_scheme, "https");
}

int load_deployment(const char* path) {
  reset_deployment();
  int read = 0;
  if (path && *path) {
    FILE* f = fopen(path, "rb");
    if (f) {
      char line[1024];
      int in_section = 0;
      while (fgets(line, sizeof line, f)) {
        size_t n = strlen(line);
        // A full buffer without a line end means the line goes on. It is dropped whole, because
        // its tail would otherwise be read as a line of its own.
        if (n == sizeof line - 1 && line[n - 1] != '\n') {
          // An over-long line: skip the rest of it.
          int c;
          while ((c = fgetc(f)) != EOF && c != '\n') {
          }
          continue;
        }
        read_line(line, &in_section);
      }
      fclose(f);
      read = 1;
    }
  }
  for (const Field& f : fields) {
    // An empty variable counts as unset and cannot blank a value from the file.
    const char* v = getenv(f.env);
    if (v && *v) set_value(f.value, v, strlen(v));
  }
  // A bare "web_scheme =" in the file empties the default set by the reset, so it is put back.
  if (!deployment.web_scheme[0]) strcpy(deployment.web_scheme, "https");
  return read;
}

int deployment_path_beside(const char* settings_path, char* out, int capacity) {
  if (capacity <= 0) return 0;
  out[0] = 0;
  const char* name = "deployment.ini";
  size_t dir = 0;
  // dir ends one past the last separator of either kind: "conf/app.ini" gives 5, so need is 5 + 14
  // + 1 = 20. A null path or one without a folder gives 0 and the bare file name.
  for (size_t i = 0; settings_path && settings_path[i]; i++)
    if (settings_path[i] == '/' || settings_path[i] == '\\') dir = i + 1;
  size_t need = dir + strlen(name) + 1;
  if (need > static_cast<size_t>(capacity)) return 0;
  if (dir) memcpy(out, settings_path, dir);
  strcpy(out + dir, name);
  return 1;
}

int deployment_complete() {
  return deployment.consumer_key[0] && deployment.consumer_secret[0] && deployment.stream_host[0] &&
         deployment.api_host[0] && deployment.web_host[0];
}

namespace {

// The value as shown in a message: printable ASCII, at most 64 bytes.
void shown(const char* value, char* out) {
  int n = 0;
  for (const char* p = value; *p && n < 64; p++) out[n++] = (*p >= 0x20 && *p < 0x7f) ? *p : '?';
  out[n] = 0;
}

// Answers 0 and writes why when `host` is not a usable host[:port].
int check_host(const char* key, const char* host, char* out, int capacity) {
  char v[72];
  shown(host, v);
  const char* port = nullptr;
  if (host[0] == '[') {
    const char* close = strchr(host, ']');
    if (!close || close == host + 1) {
      snprintf(out, static_cast<size_t>(capacity), "%s \"%s\": an IPv6 address needs its closing bracket, as in [::1]:8443",
               key, v);
      return 0;
    }
    for (const char* p = host + 1; p < close; p++) {
      if (!strchr("0123456789abcdefABCDEF:.", *p)) {
        snprintf(out, static_cast<size_t>(capacity), "%s \"%s\": not an IPv6 address in brackets", key, v);
        return 0;
      }
    }
    if (close[1] && close[1] != ':') {
      snprintf(out, static_cast<size_t>(capacity), "%s \"%s\": only \":PORT\" may follow the brackets", key, v);
      return 0;
    }
    if (close[1]) port = close + 2;
  } else {
    const char* colon = strchr(host, ':');
    // A second colon marks a bare IPv6 literal, where the port could not be told from the address.
    if (colon && strchr(colon + 1, ':')) {
      snprintf(out, static_cast<size_t>(capacity),
               "%s \"%s\": an IPv6 address is written in brackets, as in [::1]:8443", key, v);
      return 0;
    }
    if (colon == host || strchr(host, '/') || strchr(host, ' ')) {
      snprintf(out, static_cast<size_t>(capacity), "%s \"%s\": not a host name", key, v);
      return 0;
    }
    if (colon) port = colon + 1;
  }
  if (port) {
    long p = 0;
    int digits = 0;
    for (const char* d = port; *d; d++, digits++) {
      // Stopping at a sixth digit keeps p at 99999 or less, so it cannot overflow; "70000" is read
      // in full and fails the range test. A port left empty fails on digits == 0.
      if (*d < '0' || *d > '9' || digits >= 5) {
        p = -1;
        break;
      }
      p = p * 10 + (*d - '0');
    }
    if (digits == 0 || p < 1 || p > 65535) {
      snprintf(out, static_cast<size_t>(capacity), "%s \"%s\": the port is not a number from 1 to 65535", key, v);
      return 0;
    }
  }
  return 1;
}

}  // namespace

int deployment_problem(char* out, int capacity) {
  if (capacity <= 0) return 0;
  out[0] = 0;
  char v[72];
  if (strcmp(deployment.web_scheme, "http") != 0 && strcmp(deployment.web_scheme, "https") != 0) {
    shown(deployment.web_scheme, v);
    snprintf(out, static_cast<size_t>(capacity), "web_scheme \"%s\" is neither http nor https", v);
    return 1;
  }
  const struct {
    const char* key;
    const char* value;
  } hosts[] = {{"stream_host", deployment.stream_host},
               {"api_host", deployment.api_host},
               {"web_host", deployment.web_host}};
  for (const auto& h : hosts)
    if (h.value[0] && !check_host(h.key, h.value, out, capacity)) return 1;
  if (deployment.ca_file[0]) {
    FILE* f = fopen(deployment.ca_file, "rb");
    if (!f) {
      shown(deployment.ca_file, v);
      snprintf(out, static_cast<size_t>(capacity), "ca_file \"%s\" does not exist or cannot be read", v);
      return 1;
    }
    fclose(f);
  }
  return 0;
}

const char* web_scheme_prefix() {
  // Any value other than exactly "http" gives the https prefix.
  return strcmp(deployment.web_scheme, "http") == 0 ? "http://" : "https://";
}
