#pragma once
// Deployment settings: the OAuth client credentials and where the service
// lives. Never compiled in.
//   load_deployment(path)   : reads a deployment.ini (section [deployment]),
//                             then applies the QUILLMERE_* environment
//   deployment_path_beside  : "deployment.ini" in the folder of a settings file
//   deployment              : the values, read-only once loaded
//
// Keys and their environment overrides:
//   consumer_key     QUILLMERE_CONSUMER_KEY
//   consumer_secret  QUILLMERE_CONSUMER_SECRET
//   stream_host      QUILLMERE_STREAM_HOST   (host, or host:port)
//   api_host         QUILLMERE_API_HOST
//   web_host         QUILLMERE_WEB_HOST
//   ca_file          QUILLMERE_CA_FILE       (extra trusted certificates, PEM)
//   web_scheme       QUILLMERE_WEB_SCHEME    ("https" (default) or "http":
//                                             the scheme of the status update)
// The consumer secret is a secret: it is never printed or logged.

enum { DEPLOYMENT_TEXT_BYTES = 256 };

struct Deployment {
  char consumer_key[DEPLOYMENT_TEXT_BYTES];
  char consumer_secret[DEPLOYMENT_TEXT_BYTES];
  char stream_host[DEPLOYMENT_TEXT_BYTES];
  char api_host[DEPLOYMENT_TEXT_BYTES];
  char web_host[DEPLOYMENT_TEXT_BYTES];
  char ca_file[DEPLOYMENT_TEXT_BYTES];
  char web_scheme[DEPLOYMENT_TEXT_BYTES];
};

extern Deployment deployment;

// Empties every value; web_scheme becomes "https".
void reset_deployment();

// Resets, reads path (a missing or unreadable file leaves the defaults; path
// may be null to read the environment only), then applies the environment.
// Answers 1 when the file was read, 0 when it was not.
int load_deployment(const char* path);

// Writes the path of "deployment.ini" in the folder of settings_path into
// out; answers 0 (out empty) when it does not fit.
int deployment_path_beside(const char* settings_path, char* out, int capacity);

// 1 when the credentials and the three hosts are all present.
int deployment_complete();

// What is wrong with the loaded values, for the user: web_scheme other than
// "http" or "https", a host that is not NAME, NAME:PORT, [IPv6] or
// [IPv6]:PORT with PORT 1..65535, a ca_file that cannot be read. Answers 1
// with one line (no line end) in out, or 0 (out empty) when all is well.
// Every text taken from the file is shown cut to printable ASCII.
int deployment_problem(char* out, int capacity);

// The scheme of the status update, "https://" or "http://".
const char* web_scheme_prefix();
