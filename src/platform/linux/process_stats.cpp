#include "platform/process_stats.h"

#include <dirent.h>

#include <cstring>

// Entries of a /proc folder other than "." and "..", minus the folder's own
// descriptor when it is /proc/self/fd.
static int count_entries(const char* path, int own_fd) {
  DIR* d = opendir(path);
  if (!d) return -1;
  int n = 0;
  while (struct dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    n++;
  }
  if (own_fd) n--;
  closedir(d);
  return n;
}

int platform_open_handle_count() { return count_entries("/proc/self/fd", 1); }

int platform_thread_count() { return count_entries("/proc/self/task", 0); }
