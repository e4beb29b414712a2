#include "platform/browser.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

int platform_open_browser(const char* url) {
  // The opener and whatever it starts get our environment less the secrets
  // of the deployment.
  std::vector<char*> env;
  for (char** e = environ; e && *e; e++) {
    if (strncmp(*e, "QUILLMERE_CONSUMER_SECRET=", 26) == 0) continue;
    env.push_back(*e);
  }
  env.push_back(nullptr);
  // Nothing of ours but the standard three reaches the opener: every other
  // descriptor is closed in the child, also those that another thread (the
  // stream, a post, the X connection) opened without close-on-exec a moment
  // before the spawn.
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return 0;
  if (posix_spawn_file_actions_addclosefrom_np(&actions, 3) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return 0;
  }
  char program[] = "xdg-open";
  char* argv[] = {program, const_cast<char*>(url), nullptr};
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, program, &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return 0;
  // A browser that cannot start makes xdg-open fail at once; one that runs
  // may keep xdg-open waiting until it is closed.
  for (int waited = 0; waited < BROWSER_OPENER_WAIT_MS; waited += 20) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (r < 0 && errno != EINTR) return 0;
    usleep(20 * 1000);
  }
  // Reaped in the background.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return 1;
}
