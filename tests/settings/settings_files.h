#pragma once
// Scratch folders and whole-file helpers for the settings tests.
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "settings/config.h"

namespace settings_test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed at the end.
struct ScratchFolder {
  fs::path path;
  ScratchFolder() {
    std::random_device rd;
    fs::path base = fs::temp_directory_path();
    for (int i = 0; i < 100 && path.empty(); i++) {
      fs::path p = base / ("qm-settings-" + std::to_string(rd()) + std::to_string(rd()));
      if (fs::create_directory(p)) path = p;
    }
  }
  ~ScratchFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
    set_config_file_override(nullptr);
  }
  std::string file(const char* name) const { return (path / name).string(); }
};

inline std::string read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::string& name, const std::string& text) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out << text;
}

// The file's lines without their line ends.
inline std::vector<std::string> file_lines(const std::string& name) {
  std::vector<std::string> lines;
  std::string text = read_file(name), line;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else if (c != '\r') {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace settings_test
