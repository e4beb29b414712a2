// quillmere-service: start-up, the listeners, shut-down on SIGINT or SIGTERM.
#include <httplib.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "service.h"

// Reads the options, prepares the state and the feed, opens a TLS and a plain-HTTP listener on
// loopback and then sleeps until a signal comes. The ports are bound before the deployment and
// ready files are written, so that those can name the real numbers, and each server listens on a
// thread of its own. service_stopping is the shared stop flag: a failure after the threads have
// started sets it too, so it takes the same way out as a signal. On that way, subscribers are
// woken and the feed is stopped before the servers are stopped and joined.
Options options;
std::atomic<bool> service_stopping{false};

void service_log(const char* fmt, ...) {
  if (options.quiet) return;
  // Longer messages are cut at 511 characters, as vsnprintf keeps one place for the ending zero.
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  std::fprintf(stderr, "quillmere-service: %s\n", buf);
}

namespace {

const char kUsage[] =
    "usage: quillmere-service [OPTIONS]\n"
    "A local stand-in for the posting service, on loopback only.\n"
    "  --state-dir DIR         credentials, tokens and TLS files\n"
    "                          (default $XDG_STATE_HOME/quillmere-service)\n"
    "  --deployment FILE       deployment file written for the client\n"
    "                          (default $XDG_CONFIG_HOME/quillmere/deployment.ini)\n"
    "  --tls-port N            port of the TLS endpoints (0: any free one; default 0)\n"
    "  --http-port N           port of the plain-HTTP status update (0: any free one)\n"
    "  --ready-file FILE       written once every port listens: tls_port=, http_port=, ...\n"
    "  --feed FILE             the sample feed, one JSON object a line\n"
    "  --feed-interval-ms N    one feed post every N ms, looping (0: none; default 1500)\n"
    "  --keepalive-ms N        a blank line after N ms without data (default 3000)\n"
    "  --screen-name NAME      the name access tokens are issued to\n"
    "  --auto-pin FILE         write every new PIN to FILE; no page visit needed\n"
    "  --timestamp-window S    accepted clock difference in seconds (default 300)\n"
    "  --no-ipv6               listen on 127.0.0.1 only\n"
    "Bounds of every connection:\n"
    "  --handshake-timeout-ms N  the TLS handshake (default 10000)\n"
    "  --header-timeout-ms N     a request's header, from when the connection is ready\n"
    "                            for it (default 10000; larger headers than 64 KiB: 431)\n"
    "  --request-timeout-ms N    the whole request (default 20000)\n"
    "  --max-per-address N       connections per client address; a new one closes the\n"
    "                            oldest idle one (default 16)\n"
    "  --quiet                 no log lines\n"
    "  --show-paths            print the state folder and the deployment file, then end\n"
    "Fault modes (each stream counts its own posts):\n"
    "  --close-after N         drop the connection mid-line after N posts\n"
    "  --stall-after N         after N posts send nothing for --stall-seconds S\n"
    "  --garbage-every N       a line that is no status before every Nth post\n"
    "  --binary-every N        a line of raw bytes before every Nth post\n"
    "  --long-line-every N     a line longer than 16384 bytes before every Nth post\n"
    "  --drip-ms MS            send one byte every MS milliseconds\n"
    "  --flood-rate N          replay the matching feed at N lines a second\n"
    "  --fail-status CODE      answer CODE (for example 401, 407, 500) ...\n"
    "  --fail-endpoint NAME    ... on stream, request_token, authorize, access_token,\n"
    "                          update or all (default all)\n";

// Takes a decimal number that fills the whole argument and changes *out only on success. "250"
// gives 250; "12x" leaves end at the x and is refused, as is an argument with no characters.
int parse_int(const char* s, int* out) {
  char* end = nullptr;
  long v = std::strtol(s, &end, 10);
  if (!*s || *end || v < INT_MIN || v > INT_MAX) return 0;
  *out = static_cast<int>(v);
  return 1;
}

// An environment variable naming an absolute folder, or "".
std::string absolute_env(const char* name) {
  const char* v = std::getenv(name);
  return v && v[0] == '/' ? std::string(v) : std::string();
}

// HOME when it is absolute, else the account's home folder, else "".
std::string home_folder() {
  std::string home = absolute_env("HOME");
  if (!home.empty()) return home;
  // getpwuid_r can answer 0 and still leave found null when the user has no account entry, hence
  // the separate test. The strings of pw lie in buf, so pw_dir is copied into the result before
  // buf goes.
  struct passwd pw, *found = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && pw.pw_dir && pw.pw_dir[0] == '/')
    return pw.pw_dir;
  return std::string();
}

// Answers 0 after printing the reason, and main then ends with status 2. A repeated option keeps
// its last value. The checks after the loop cover the defaults too and do not depend on the order
// of the options.
int parse_options(int argc, char** argv) {
  // A new numeric option needs a row here and a line in kUsage, plus a check after the loop if not
  // every int is valid.
  struct IntOpt {
    const char* name;
    int* field;
  } ints[] = {
      {"--tls-port", &options.tls_port},         {"--http-port", &options.http_port},
      {"--feed-interval-ms", &options.feed_interval_ms}, {"--keepalive-ms", &options.keepalive_ms},
      {"--timestamp-window", &options.timestamp_window_s}, {"--close-after", &options.close_after},
      {"--stall-after", &options.stall_after},   {"--stall-seconds", &options.stall_seconds},
      {"--garbage-every", &options.garbage_every}, {"--binary-every", &options.binary_every},
      {"--long-line-every", &options.long_line_every}, {"--drip-ms", &options.drip_ms},
      {"--flood-rate", &options.flood_rate},     {"--fail-status", &options.fail_status},
      {"--handshake-timeout-ms", &guard_limits.handshake_ms}, {"--header-timeout-ms", &guard_limits.header_ms},
      {"--request-timeout-ms", &guard_limits.request_ms}, {"--max-per-address", &guard_limits.per_address},
  };
  struct StrOpt {
    const char* name;
    std::string* field;
  } strs[] = {
      {"--state-dir", &options.state_dir},   {"--deployment", &options.deployment_file},
      {"--ready-file", &options.ready_file}, {"--feed", &options.feed_file},
      {"--auto-pin", &options.auto_pin_file}, {"--screen-name", &options.screen_name},
      {"--fail-endpoint", &options.fail_endpoint},
  };
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
      std::fputs(kUsage, stdout);
      std::exit(0);
    }
    if (!std::strcmp(a, "--version")) {
      std::printf("quillmere-service %s\n", QM_VERSION);
      std::exit(0);
    }
    if (!std::strcmp(a, "--quiet")) {
      options.quiet = 1;
      continue;
    }
    if (!std::strcmp(a, "--show-paths")) {
      options.show_paths = 1;
      continue;
    }
    if (!std::strcmp(a, "--no-ipv6")) {
      options.ipv6 = 0;
      continue;
    }
    int known = 0;
    for (const IntOpt& o : ints) {
      if (std::strcmp(a, o.name)) continue;
      if (i + 1 >= argc || !parse_int(argv[i + 1], o.field)) {
        std::fprintf(stderr, "quillmere-service: %s needs a number\n", a);
        return 0;
      }
      // Steps over the value. a still points at the option's name, and known keeps the string
      // table and the unknown-option error from acting on it.
      i++;
      known = 1;
    }
    for (const StrOpt& o : strs) {
      if (known || std::strcmp(a, o.name)) continue;
      if (i + 1 >= argc) {
        std::fprintf(stderr, "quillmere-service: %s needs a value\n", a);
        return 0;
      }
      *o.field = argv[++i];
      known = 1;
    }
    if (!known) {
      std::fprintf(stderr, "quillmere-service: unknown option '%s'\n%s", a, kUsage);
      return 0;
    }
  }
  const char* endpoints[] = {"all", "stream", "request_token", "authorize", "access_token", "update"};
  int endpoint_known = 0;
  // The comparison is exact, so "Stream" is refused. One match sets the flag, and later mismatches
  // cannot clear it.
  for (const char* e : endpoints) endpoint_known |= options.fail_endpoint == e;
  if (!endpoint_known) {
    std::fprintf(stderr, "quillmere-service: unknown --fail-endpoint '%s'\n", options.fail_endpoint.c_str());
    return 0;
  }
  // 0 skips the range check; other values must lie from 100 to 599.
  if (options.fail_status && (options.fail_status < 100 || options.fail_status > 599)) {
    std::fprintf(stderr, "quillmere-service: --fail-status is an HTTP status\n");
    return 0;
  }
  // A screen name as the service gave them: letters, digits and "_".
  int name_ok = !options.screen_name.empty() && options.screen_name.size() <= 15;
  // isalnum is undefined for negative values other than EOF, which a plain char can hold, hence
  // the cast. With &= a single bad character keeps name_ok at 0.
  for (char c : options.screen_name) name_ok &= std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  if (!name_ok) {
    std::fprintf(stderr, "quillmere-service: --screen-name takes 1 to 15 letters, digits or _\n");
    return 0;
  }
  // A smaller value is raised without a message, so 0 and negative numbers become 10 as well.
  if (options.keepalive_ms < 10) options.keepalive_ms = 10;
  // A request bound of 5000 with a header bound of 10000 is refused, since the whole request would
  // be due before its header; equal values pass.
  if (guard_limits.handshake_ms < 1 || guard_limits.header_ms < 1 || guard_limits.request_ms < guard_limits.header_ms ||
      guard_limits.per_address < 1) {
    std::fprintf(stderr, "quillmere-service: the connection bounds must be positive (request >= header)\n");
    return 0;
  }

  // The folders follow the XDG rules as the client reads them: a relative
  // XDG_* value is ignored, and without HOME the account's home folder is
  // used. Where neither gives an absolute folder, nothing is written into
  // the current one: the caller names the places.
  const std::string home = home_folder();
  // A given folder is kept as it is, even a relative one, until main makes it absolute. With
  // HOME=/home/u and no XDG_STATE_HOME the result is /home/u/.local/state/quillmere-service.
  if (options.state_dir.empty()) {
    std::string base = absolute_env("XDG_STATE_HOME");
    if (base.empty() && !home.empty()) base = home + "/.local/state";
    if (base.empty()) {
      std::fprintf(stderr, "quillmere-service: no home folder (HOME is not set and the account has none): "
                           "give --state-dir\n");
      return 0;
    }
    options.state_dir = base + "/quillmere-service";
  }
  // Worked out apart from the state folder, so giving only --state-dir still needs a home folder
  // or XDG_CONFIG_HOME here.
  if (options.deployment_file.empty()) {
    std::string base = absolute_env("XDG_CONFIG_HOME");
    if (base.empty() && !home.empty()) base = home + "/.config";
    if (base.empty()) {
      std::fprintf(stderr, "quillmere-service: no home folder (HOME is not set and the account has none): "
                           "give --deployment\n");
      return 0;
    }
    options.deployment_file = base + "/quillmere/deployment.ini";
  }
  // Waits until both paths are final, so a --state-dir that follows --show-paths on the command
  // line still counts.
  if (options.show_paths) {
    std::printf("state_dir=%s\ndeployment=%s\n", options.state_dir.c_str(), options.deployment_file.c_str());
    std::exit(0);
  }
  if (options.feed_file.empty()) {
    options.feed_file = QM_SERVICE_DEFAULT_FEED;
    // Installed: the feed lies in share/quillmere beside the bin folder.
    char exe[PATH_MAX];
    // readlink adds no ending zero; the size less one leaves room for the one stored at exe[n].
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    // A readable built-in path wins. Otherwise /opt/q/bin/quillmere-service leads to
    // /opt/q/bin/../share/quillmere/sample-feed.jsonl, and if that cannot be read either, the
    // built-in path stays.
    if (access(options.feed_file.c_str(), R_OK) != 0 && n > 0) {
      exe[n] = 0;
      std::string dir(exe);
      dir.erase(dir.find_last_of('/'));
      std::string installed = dir + "/../share/quillmere/sample-feed.jsonl";
      if (access(installed.c_str(), R_OK) == 0) options.feed_file = installed;
    }
  }
  return 1;
}

// realpath needs an existing path, which is why main calls this only after prepare_state has
// succeeded. On failure the path comes back unchanged and may still be relative.
std::string absolute(const std::string& path) {
  char buf[PATH_MAX];
  if (realpath(path.c_str(), buf)) return buf;
  return path;
}

// One scheme's listeners: 127.0.0.1, and ::1 on the same port when it can.
struct Listener {
  std::vector<std::unique_ptr<httplib::Server>> servers;
  // The threads use raw pointers to the servers, so they must be joined before the Listener goes
  // away.
  std::vector<std::thread> threads;
  int port = 0;
};

std::unique_ptr<httplib::Server> make_server(int tls) {
  // Every connection has a thread of its own and keeps the guard's bounds.
  std::unique_ptr<httplib::Server> s = make_guarded_server(tls);
  if (!s || !s->is_valid()) return nullptr;
  s->set_tcp_nodelay(true);
  // serve turns this into a read_ms of 30000. The default header and request bounds, 10 s and 20
  // s, run out earlier, so 30 s mainly governs reads on a busy connection.
  s->set_read_timeout(30, 0);
  s->set_write_timeout(30, 0);
  s->set_keep_alive_max_count(100);
  // Every request the client sends is a few kilobytes at most.
  s->set_payload_max_length(64 * 1024);
  s->set_logger([](const httplib::Request& req, const httplib::Response& res) {
    service_log("%s %s %d", req.method.c_str(), req.path.c_str(), res.status);
  });
  install_endpoints(*s, tls);
  return s;
}

int open_listener(Listener* l, int tls, int port) {
  auto v4 = make_server(tls);
  if (!v4) {
    std::fprintf(stderr, "quillmere-service: cannot set up the %s listener\n", tls ? "TLS" : "HTTP");
    return 0;
  }
  // bind_to_any_port answers the chosen port or a negative number, and a failed fixed port is
  // turned into -1, so one test below covers both.
  if (port == 0) {
    port = v4->bind_to_any_port("127.0.0.1");
  } else if (!v4->bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  if (port <= 0) {
    std::fprintf(stderr, "quillmere-service: cannot listen on 127.0.0.1 (%s)\n", tls ? "TLS" : "HTTP");
    return 0;
  }
  l->port = port;
  l->servers.push_back(std::move(v4));
  if (options.ipv6) {
    auto v6 = make_server(tls);
    if (v6 && v6->bind_to_port("::1", port)) l->servers.push_back(std::move(v6));
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (!parse_options(argc, argv)) return 2;

  // Signals are taken by the main thread alone, with sigwait.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Must come before the first thread starts, because threads inherit the mask. A thread without
  // it could take SIGINT with its default action and end the process past the shut-down below.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  // Removes a leftover of an earlier run, so that nobody waiting for the file reads old ports.
  if (!options.ready_file.empty()) unlink(options.ready_file.c_str());
  std::string error;
  if (!prepare_state(&error) || !load_feed(options.feed_file, &error)) {
    std::fprintf(stderr, "quillmere-service: %s\n", error.c_str());
    return 1;
  }
  options.state_dir = absolute(options.state_dir);

  Listener tls, plain;
  // No listener thread runs yet, so returning directly is still possible here.
  if (!open_listener(&tls, 1, options.tls_port) || !open_listener(&plain, 0, options.http_port)) return 1;
  for (Listener* l : {&tls, &plain}) {
    for (auto& s : l->servers) {
      httplib::Server* srv = s.get();
      l->threads.emplace_back([srv] { srv->listen_after_bind(); });
    }
  }
  // From here on a failure sets service_stopping and does not return, because destroying a
  // joinable std::thread calls std::terminate.
  if (!write_deployment_file(tls.port)) {
    std::fprintf(stderr, "quillmere-service: cannot write %s\n", options.deployment_file.c_str());
    service_stopping = true;
  }
  start_feed_thread();
  if (!service_stopping.load()) {
    service_log("listening on localhost:%d (TLS) and localhost:%d (HTTP); deployment file %s", tls.port,
                plain.port, options.deployment_file.c_str());
    if (!options.ready_file.empty() && !write_ready_file(tls.port, plain.port)) {
      std::fprintf(stderr, "quillmere-service: cannot write %s\n", options.ready_file.c_str());
      service_stopping = true;
    }
  }

  // Taken before the flag is set for an ordinary stop, so only a failed start gives 1.
  int status = service_stopping.load() ? 1 : 0;
  if (!service_stopping.load()) {
    int sig = 0;
    // A signal that came during start-up is still pending, since it was blocked, and makes this
    // return at once.
    sigwait(&signals, &sig);
    service_log("stopping");
  }
  // The flag is set before the wake-up, so that woken threads find it. Both come before the joins,
  // because ThreadPerConnection::shutdown waits for every connection thread to end.
  service_stopping = true;
  wake_all_subscribers();
  stop_feed_thread();
  for (Listener* l : {&tls, &plain}) {
    for (auto& s : l->servers) s->stop();
    // listen_after_bind returns only after httplib has shut its task queue down, so this join also
    // waits for the server's last connection.
    for (auto& t : l->threads) t.join();
  }
  if (!options.ready_file.empty()) unlink(options.ready_file.c_str());
  return status;
}
