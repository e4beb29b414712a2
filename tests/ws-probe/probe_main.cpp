// quillmere-ws-probe HOST PORT [CA_FILE]: runs the WebSocket client through
// the double's paths (tests/ws-double) and prints one line per finding:
//   stream: the messages as received (text, or "skipped"), then the stop
//   close:  the close code
//   refuse: the upgrade's status
//   stall, noanswer: how long a close from another thread took to end the
//           waiting call ("stop NAME MS")
// Exits 0 when every finding is the expected one.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/websocket.h"

namespace {

// Exactly as long as the double's oversized message (1024 * 1024 + 1 bytes), so a skip of that
// message cannot be put down to a buffer shorter than it. The worker in stop_after_wait writes
// here too; main does not use it again until that worker is joined.
std::vector<char> buffer(1024 * 1024 + 1);
int failures = 0;

// A failed finding is counted and the run goes on, so one run reports the later findings too; main
// turns the count into the exit status.
void expect(bool ok, const char* what) {
  std::printf("%s %s\n", ok ? "ok" : "FAIL", what);
  if (!ok) failures++;
}

HttpTarget target(const char* host, int port, const char* path, const char* ca) {
  return HttpTarget{1, host, port, path, ca};
}

// Times how long a close from this thread takes to free a worker blocked on the same socket.
// connects is the connect result expected: 1 for /stall, where the upgrade succeeds and the
// receive is what waits, 0 for /noanswer, where the connect itself waits.
double stop_after_wait(const char* host, int port, const char* path, const char* ca, int connects) {
  WebSocket* ws = platform_ws_open();
  HttpTarget t = target(host, port, path, ca);
  std::atomic<int> connected{-1}, result{-1};
  std::thread worker([&] {
    connected = platform_ws_connect(ws, &t, nullptr);
    int n = 0;
    // Called even when the connect gave 0: a receive after a failed connect must also report
    // WS_ENDED.
    result = platform_ws_receive(ws, buffer.data(), 4096, &n);
    platform_ws_release(ws);
  });
  // Nothing signals that the worker has blocked; the second gives it time to get into its waiting
  // call, so that the close meets a call in progress.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  auto t0 = std::chrono::steady_clock::now();
  platform_ws_close(ws);
  // The time runs until the worker has ended, so it covers everything the worker still does after
  // the close, not only the close call.
  worker.join();
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  std::printf("stop %s %.2f ms\n", path, ms);
  expect(ms < 3000.0, "stop within 3000 ms");
  expect(connected.load() == connects, "connect result");
  expect(result.load() == WS_ENDED, "receive ended");
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: quillmere-ws-probe HOST PORT [CA_FILE]\n");
    return 2;
  }
  const char* host = argv[1];
  int port = std::atoi(argv[2]);
  const char* ca = argc > 3 ? argv[3] : nullptr;
  {
    WebSocket* ws = platform_ws_open();
    HttpTarget t = target(host, port, "/stream", ca);
    expect(platform_ws_connect(ws, &t, "User-Agent: Quillmere") == 1, "stream: connected");
    int n = 0;
    // The receives must follow the order of the double's script. The ping before "one" must not
    // show up as a result of its own.
    expect(platform_ws_receive(ws, buffer.data(), static_cast<int>(buffer.size()), &n) == WS_TEXT &&
               std::string(buffer.data(), n) == "one",
           "stream: one (after an empty ping)");
    expect(platform_ws_receive(ws, buffer.data(), static_cast<int>(buffer.size()), &n) == WS_TEXT &&
               std::string(buffer.data(), n) == "二つ目",
           "stream: 二つ目");
    expect(platform_ws_receive(ws, buffer.data(), static_cast<int>(buffer.size()), &n) == WS_SKIPPED,
           "stream: binary skipped");
    expect(platform_ws_receive(ws, buffer.data(), static_cast<int>(buffer.size()), &n) == WS_SKIPPED,
           "stream: 1 MiB + 1 skipped");
    // Getting this text shows that the connection outlives both skipped messages.
    expect(platform_ws_receive(ws, buffer.data(), static_cast<int>(buffer.size()), &n) == WS_TEXT &&
               std::string(buffer.data(), n) == "after",
           "stream: after");
    const char hello[] = "{\"type\":\"connect\"}";
    // The length leaves out the terminating NUL.
    expect(platform_ws_send_text(ws, hello, sizeof hello - 1) == 1, "stream: sent");
    platform_ws_close(ws);
    platform_ws_release(ws);
  }
  {
    WebSocket* ws = platform_ws_open();
    HttpTarget t = target(host, port, "/close", ca);
    int n = 0;
    expect(platform_ws_connect(ws, &t, nullptr) == 1, "close: connected");
    expect(platform_ws_receive(ws, buffer.data(), 4096, &n) == WS_TEXT, "close: x");
    expect(platform_ws_receive(ws, buffer.data(), 4096, &n) == WS_ENDED, "close: ended");
    std::printf("close code %d\n", platform_ws_close_code(ws));
    expect(platform_ws_close_code(ws) == 1008, "close: 1008");
    platform_ws_close(ws);
    platform_ws_release(ws);
  }
  {
    WebSocket* ws = platform_ws_open();
    HttpTarget t = target(host, port, "/refuse", ca);
    // The status is read after the failed connect, which tells a refused upgrade from a connection
    // that never got an answer.
    expect(platform_ws_connect(ws, &t, nullptr) == 0 && platform_ws_status(ws) == 403, "refuse: 403");
    platform_ws_close(ws);
    platform_ws_release(ws);
  }
  stop_after_wait(host, port, "/stall", ca, 1);
  stop_after_wait(host, port, "/noanswer", ca, 0);
  std::printf("%s\n", failures ? "FAILED" : "PASSED");
  return failures ? 1 : 0;
}
