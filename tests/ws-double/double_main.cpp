// quillmere-ws-double READY_FILE: the WebSocket double on loopback, one
// script per path, until SIGTERM. Writes "localhost:PORT CA_FILE" to
// READY_FILE once it listens. Its pings carry no data: Wine's WinHTTP
// answers a ping with data by an empty pong and then fails its next
// receive, which is the one case the Windows client cannot be shown here.
//   /stream   : an empty ping, "one", "二つ目", a binary message, a message
//               of 1 MiB + 1, "after", then nothing until the client goes
//   /close    : "x", then a close with 1008
//   /stall    : an empty ping, then nothing
//   /noanswer : the upgrade is never answered
//   /refuse   : the upgrade is refused with 403
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/ws_double.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quillmere-ws-double READY_FILE\n");
    return 2;
  }
  namespace wd = ws_double;
  static wd::Server* server = new wd::Server;
  if (!server->ok()) return 1;
  server->script = [](const wd::Upgrade& u) {
    std::vector<wd::Step> s;
    if (u.target == "/stream") {
      s = {wd::ping(""), wd::text("one"), wd::text("二つ目"), wd::binary("\x28\xb5\x2f\xfd"),
           wd::text(std::string(1024 * 1024 + 1, 'x')), wd::text("after"), wd::stall()};
    } else if (u.target == "/close") {
      s = {wd::text("x"), wd::close(1008)};
    } else if (u.target == "/stall") {
      s = {wd::ping(""), wd::stall()};
    } else if (u.target == "/noanswer") {
      s = {wd::no_answer()};
    } else {
      s = {wd::refuse(403)};
    }
    return s;
  };
  std::string ready = std::string(argv[1]) + ".tmp";
  FILE* f = std::fopen(ready.c_str(), "w");
  if (!f) return 1;
  std::fprintf(f, "localhost:%d %s\n", server->port(), server->ca_file().c_str());
  std::fclose(f);
  std::rename(ready.c_str(), argv[1]);
  signal(SIGTERM, [](int) { _exit(0); });
  for (;;) pause();
}
