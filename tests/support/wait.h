#pragma once
// What the tests that watch a worker share: a wait for a condition with a
// bound (it answers as soon as the condition holds, so a passing test never
// waits its bound out), and the sources' recorded examples.
//   wait_until(pred, timeout_ms, poll_ms) : 1 once pred() holds
//   source_example(name)                  : testdata/sources/<name> whole
//   nonempty_lines(text)                  : its lines that are not empty
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

template <class F>
bool wait_until(F pred, int timeout_ms = 8000, int poll_ms = 5) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
  }
  return pred();
}

inline std::string source_example(const char* name) {
  std::ifstream in(std::string(QM_SHARED_TESTDATA) + "/sources/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::string> nonempty_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(line);
  return out;
}
