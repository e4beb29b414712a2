#pragma once
// Starts the real quillmere-service for a test: free loopback ports, a state
// folder of its own in a temporary directory, its deployment file loaded
// into the client's deployment settings. Linux only (the service is).
//
//   BundledService s;
//   ASSERT_TRUE(s.start({"--feed-interval-ms", "20"}));
//   s.host()            "localhost:PORT" of the TLS endpoints
//   s.http_port         the plain-HTTP status update
//   s.stop()            SIGTERM; answers the exit status (0: clean)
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
  int tls_port = 0;
  int http_port = 0;

  BundledService() {
    char tmpl[] = "/tmp/qm-bundled-service.XXXXXX";
    if (mkdtemp(tmpl)) dir = tmpl;
    deployment_file = dir + "/config/deployment.ini";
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
    std::vector<std::string> args = {QM_SERVICE_BIN, "--state-dir", dir + "/" + state, "--deployment",
                                     deployment_file, "--ready-file", ready, "--no-ipv6", "--quiet"};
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
      std::ifstream f(ready);
      std::string line;
      int got = 0;
      while (std::getline(f, line)) {
        if (!line.compare(0, 9, "tls_port=")) tls_port = std::atoi(line.c_str() + 9), got |= 1;
        if (!line.compare(0, 10, "http_port=")) http_port = std::atoi(line.c_str() + 10), got |= 2;
      }
      if (got == 3) return load ? load_deployment(deployment_file.c_str()) : 1;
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
#endif
