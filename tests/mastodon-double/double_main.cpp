// quillmere-mastodon-double READY_FILE LOG_FILE: serves the Mastodon double
// until SIGTERM. READY_FILE gets "host ca_file" once it listens; LOG_FILE a
// line per event worth waiting for ("token issued", "stream opened",
// "posted: TEXT"). The hashtag stream sends a documented update event with
// a sentence in it every 300 ms, a ":thump" between.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <chrono>

#include "support/mastodon_double.h"

namespace {

// The handler only sets this flag, which is about all a signal handler may portably do. The loop
// in main looks at it every 20 ms.
volatile std::sig_atomic_t stop = 0;
extern "C" void on_term(int) { stop = 1; }

std::string update_event() {
  std::ifstream in(std::string(QM_SHARED_TESTDATA) + "/sources/mastodon-sse-hashtag-update.txt", std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  std::string e = s.str();
  while (!e.empty() && (e.back() == '\n' || e.back() == '\r')) e.pop_back();
  size_t at = e.find("\"content\":\"<p>");
  // The searched text is 14 characters long, so the words go in right behind the opening <p>.
  // Without a match the event is sent unchanged.
  if (at != std::string::npos) e.insert(at + 14, "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWW ");
  // The line ends of the file were stripped above, so exactly one blank line closes the event, as
  // the event stream format needs.
  return e + "\n\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: quillmere-mastodon-double READY_FILE LOG_FILE\n");
    return 2;
  }
  std::signal(SIGTERM, on_term);
  std::signal(SIGINT, on_term);
  mastodon_double::Instance instance;
  if (!instance.ok()) return 1;
  std::vector<mastodon_double::Step> steps;
  std::string event = update_event();
  // Each round sleeps 150 + 150 ms, so 2000 rounds keep the stream busy for about ten minutes.
  for (int i = 0; i < 2000; i++) {
    steps.push_back({mastodon_double::Step::Send, event, 0});
    steps.push_back({mastodon_double::Step::Sleep, "", 150});
    steps.push_back({mastodon_double::Step::Send, ":thump\n", 0});
    steps.push_back({mastodon_double::Step::Sleep, "", 150});
  }
  instance.set_stream_script(steps);
  {
    // Written under another name and renamed once the inner block has closed the file, so whoever
    // waits for READY_FILE never reads half a line.
    std::ofstream ready(std::string(argv[1]) + ".tmp");
    ready << instance.host() << " " << instance.ca_file() << "\n";
  }
  std::rename((std::string(argv[1]) + ".tmp").c_str(), argv[1]);
  std::ofstream log(argv[2]);
  size_t posts = 0;
  int streams = 0;
  int apps = 0;
  int tokens = 0;
  while (!stop) {
    if (instance.apps_registered() != apps) {
      apps = instance.apps_registered();
      // endl flushes, so a process watching the log sees the line at once.
      log << "app registered" << std::endl;
    }
    if (instance.tokens_issued() != tokens) {
      tokens = instance.tokens_issued();
      log << "token issued" << std::endl;
    }
    if (instance.streams_started() != streams) {
      streams = instance.streams_started();
      log << "stream opened " << instance.last_stream_target() << std::endl;
    }
    std::vector<mastodon_double::Post> p = instance.posts();
    // posts counts what is already logged, so each post is written once.
    for (; posts < p.size(); posts++) log << "posted: " << p[posts].form["status"] << std::endl;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  instance.release_stall();
  return 0;
}
