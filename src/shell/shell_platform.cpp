/*
 * Holds the platform table in one atomic pointer, null until set; release and acquire let other
 * threads see its contents.
 */
#include "shell/shell_platform.h"

#include <atomic>

namespace {
std::atomic<const ShellPlatform*> current_platform{nullptr};
}

void set_shell_platform(const ShellPlatform* platform) {
  current_platform.store(platform, std::memory_order_release);
}

const ShellPlatform* shell_platform() {
  return current_platform.load(std::memory_order_acquire);
}
