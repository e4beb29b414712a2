#pragma once
// Starts the real quillmere-service for a test: free loopback ports, a state
// folder of its own in a temporary directory, its deployment file loaded
// into the client's deployment settings. The service is a Linux program:
// a Windows test under Wine starts the Linux build's (build/linux), shares
// one state folder among the services of the process and trusts its
// authority in the Root store once, before the first TLS connection (the
// store is read once per process).
//
//   BundledService s;
//   ASSERT_TRUE(s.start({"--feed-interval-ms", "20"}));
//   s.host()            "localhost:PORT" of the TLS endpoints
//   s.http_port         the plain-HTTP status update
//   s.stop()            SIGTERM; answers the exit status (0: clean)
#include <cstdlib>
#include <fstream>
#include <string>

// What the service's ready file says so far; read_ready_file answers a mask
// of the lines seen: 1 tls_port=, 2 http_port=, 4 pid=, 8 ca_file=.
struct ReadyFile {
  int tls_port = 0, http_port = 0, pid = 0;
  std::string ca_file;
};
inline int read_ready_file(const std::string& path, ReadyFile* r) {
  std::ifstream f(path);
  std::string line;
  int got = 0;
  while (std::getline(f, line)) {
    if (!line.compare(0, 9, "tls_port=")) r->tls_port = std::atoi(line.c_str() + 9), got |= 1;
    if (!line.compare(0, 10, "http_port=")) r->http_port = std::atoi(line.c_str() + 10), got |= 2;
    if (!line.compare(0, 4, "pid=")) r->pid = std::atoi(line.c_str() + 4), got |= 4;
    if (!line.compare(0, 8, "ca_file=")) r->ca_file = line.substr(8), got |= 8;
  }
  return got;
}

#ifndef _WIN32
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "service/deployment.h"

extern char** environ;

#ifndef QM_SERVICE_BIN
#define QM_SERVICE_BIN QM_BINARY_DIR "/tools/quillmere-service/quillmere-service"
#endif

struct BundledService {
  pid_t pid = -1;
  std::string dir;
  std::string deployment_file;
  std::string state_dir;  // where the credentials and tokens are kept
  int tls_port = 0;
  bool ipv6 = false;  // listen on ::1 beside 127.0.0.1
  int http_port = 0;

  BundledService() {
    char tmpl[] = "/tmp/qm-bundled-service.XXXXXX";
    if (mkdtemp(tmpl)) dir = tmpl;
    deployment_file = dir + "/config/deployment.ini";
    state_dir = dir + "/state";
  }
  ~BundledService() {
    stop();
    if (!dir.empty()) {
      std::string cmd = "rm -rf '" + dir + "'";
      if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", dir.c_str());
    }
  }
  BundledService(const BundledService&) = delete;
  BundledService& operator=(const BundledService&) = delete;

  std::string host() const { return "localhost:" + std::to_string(tls_port); }
  std::string pin_file() const { return dir + "/pin"; }

  // Starts the service with extra flags and waits (at most 30 s) until it
  // listens; then loads its deployment file (unless `load` is false: a
  // restart on the same state and port while a worker reads it). Answers 1
  // when it runs.
  int start(const std::vector<std::string>& flags, const std::string& state = "state", bool load = true) {
    if (dir.empty() || pid > 0) return 0;
    std::string ready = dir + "/ready";
    unlink(ready.c_str());
    state_dir = dir + "/" + state;
    std::vector<std::string> args = {QM_SERVICE_BIN, "--state-dir", state_dir, "--deployment",
                                     deployment_file, "--ready-file", ready, "--no-ipv6", "--quiet"};
    if (ipv6) args.erase(args.begin() + 7);  // ::1 as well
    args.insert(args.end(), flags.begin(), flags.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    // Under ThreadSanitizer the uninstrumented TLS libraries are not judged.
    std::vector<std::string> env;
    std::string tsan = "TSAN_OPTIONS=";
    for (char** e = environ; *e; e++) {
      if (!std::strncmp(*e, "TSAN_OPTIONS=", 13)) {
        tsan = *e;
      } else {
        env.push_back(*e);
      }
    }
    env.push_back(tsan + ":suppressions=" QM_SOURCE_DIR "/tests/service-tool/tsan-service.supp");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) {
      pid = -1;
      return 0;
    }
    for (int i = 0; i < 300; i++) {
      ReadyFile r;
      if ((read_ready_file(ready, &r) & 3) == 3) {
        tls_port = r.tls_port;
        http_port = r.http_port;
        return load ? load_deployment(deployment_file.c_str()) : 1;
      }
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
  }

  int stop() {
    if (pid <= 0) return 0;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};
#else  // _WIN32: the Linux service, started from under Wine

#include "support/test_service.h"  // winsock2.h before windows.h

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "service/deployment.h"

#ifndef QM_SERVICE_BIN
#define QM_SERVICE_BIN QM_SOURCE_DIR "/build/linux/tools/quillmere-service/quillmere-service"
#endif

struct BundledService {
  std::string dir;
  std::string deployment_file;
  std::string state_dir;
  int tls_port = 0;
  int http_port = 0;
  int host_pid = 0;

  // 1 when the Linux build's service is there to be started.
  static bool available() {
    FILE* f = fopen(QM_SERVICE_BIN, "rb");
    if (f) fclose(f);
    return f != nullptr;
  }

  BundledService() {
    static int sockets = [] {
      WSADATA data;
      return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    (void)sockets;
    static int made = 0;
    std::string base = std::string(QM_BINARY_DIR) + "/bundled-service-" + std::to_string(GetCurrentProcessId());
    dir = base + "-" + std::to_string(++made);
    deployment_file = dir + "/deployment.ini";
    state_dir = base + "-state";
    shared().state_dir = state_dir;
    host_sh("mkdir -p '" + dir + "' '" + state_dir + "' && chmod 700 '" + state_dir + "' && touch '" + dir + "/made'");
    wait_file(dir + "/made");
  }
  ~BundledService() {
    stop();
    test_service::run_host_program("/bin/sh -c \"rm -rf '" + dir + "'\"", false);
  }
  BundledService(const BundledService&) = delete;
  BundledService& operator=(const BundledService&) = delete;

  std::string host() const { return "localhost:" + std::to_string(tls_port); }

  // What the services of the process share, removed at its end.
  struct Shared {
    std::string state_dir, trusted_key;
    ~Shared() {
      if (!trusted_key.empty()) RegDeleteKeyA(HKEY_LOCAL_MACHINE, trusted_key.c_str());
      if (!state_dir.empty()) test_service::run_host_program("/bin/sh -c \"rm -rf '" + state_dir + "'\"", false);
    }
  };
  static Shared& shared() {
    static Shared s;
    return s;
  }

  // Runs a shell command on the host and waits for it (at most 30 s).
  static void host_sh(const std::string& command) {
    test_service::run_host_program("/bin/sh -c \"" + command + "\"", true);
  }
  static bool wait_file(const std::string& path) { return loopback::wait_file(path); }

  int start(const std::vector<std::string>& flags) {
    if (dir.empty() || host_pid > 0 || !available()) return 0;
    std::string ready = dir + "/ready";
    std::string command = "exec '" QM_SERVICE_BIN "' --state-dir '" + state_dir + "' --deployment '" +
                          deployment_file + "' --ready-file '" + ready + "' --no-ipv6 --quiet";
    for (const std::string& f : flags) command += " '" + f + "'";
    command += " >'" + dir + "/service.log' 2>&1";
    if (!test_service::run_host_program("/bin/sh -c \"" + command + "\"", false)) return 0;
    ReadyFile r;
    for (int i = 0; i < 300 && read_ready_file(ready, &r) != 15; i++) Sleep(100);
    tls_port = r.tls_port;
    http_port = r.http_port;
    host_pid = r.pid;
    const std::string ca = r.ca_file;
    if (!tls_port || !host_pid || ca.empty()) return 0;
    // The authority is the same for every service of the process (they
    // share the state folder): trusted once.
    static bool trusted = test_service::trust_as_root(ca, &shared().trusted_key);
    if (!trusted || !load_deployment(deployment_file.c_str())) return 0;
    snprintf(deployment.ca_file, sizeof deployment.ca_file, "%s", "");
    return 1;
  }

  // SIGTERM, then a wait until the port refuses. Answers 0 (the exit status
  // of a host program is not seen from here).
  int stop() {
    if (host_pid <= 0) return 0;
    test_service::run_host_program("/bin/kill " + std::to_string(host_pid), false);
    for (int i = 0; i < 250 && loopback::port_open(tls_port); i++) Sleep(20);
    host_pid = 0;
    return 0;
  }
};
#endif
