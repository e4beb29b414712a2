#pragma once
// Helpers of the stream fault tests: a token the bundled service knows,
// waiting on the status line and the ring, and a timed stop that checks the
// worker's thread is really gone.
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "core/clock.h"
#include "core/display_state.h"
#include "core/tweet_ring.h"
#include "base/utf.h"
#include "platform/process_stats.h"
#include "service/stream.h"
#include "support/bundled_service.h"

namespace faults {

inline const char* token() { return "77-faultTokenAbcdef123456"; }
inline const char* token_secret() { return "faultSecretXyz0987654321abcdefGHIJKLmn"; }
inline const char* hashtag() { return "#quillmere"; }

// Issues our token in the service's state folder before it starts.
inline void seed_token(const BundledService& s) {
  std::string file = s.state_dir + "/access-tokens";
#ifndef _WIN32
  mkdir(s.state_dir.c_str(), 0700);
#endif
  std::ofstream(file, std::ios::binary) << token() << " " << token_secret() << " 1000 faults\n";
#ifndef _WIN32
  chmod(file.c_str(), 0600);
#endif
}

// Polls `done` every 5 ms for at most `ms`; `each` sees every poll.
inline bool wait_for(const std::function<bool()>& done, int ms,
                     const std::function<void()>& each = nullptr) {
  TimeMs start = now_ms();
  for (;;) {
    if (each) each();
    if (done()) return true;
    if (elapsed_ms(now_ms(), start) > ms) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

inline std::string status_line() {
  char16_t text[FAILURE_TEXT_UNITS];
  copy_status_text(text, FAILURE_TEXT_UNITS);
  char out[FAILURE_TEXT_UNITS * 3];
  utf16_to_utf8(text, out, sizeof out);
  return out;
}

inline int32_t status() { return display_state.status_code.load(); }

// Takes every new entry out of the ring (as frames would) and counts it.
inline int drain_ring() {
  DisplayLockHold hold;
  int n = 0;
  for (int i = 0; i < TWEET_RING_SLOTS; i++) {
    TweetSlot* s = ring_walk_slot(i);
    if (!s) break;
    if (s->text_width == -1) n++;
    s->text_width = 0;
  }
  release_finished();
  return n;
}

// stop_stream_worker, timed; answers the milliseconds until it returned and
// the worker's thread had ended (the thread count back at `threads`), or -1
// when that took longer than `limit_ms` (the 3000 ms the stop may wait).
inline int timed_stop(int threads, int limit_ms = 3000) {
  TimeMs start = now_ms();
  stop_stream_worker();
#ifdef _WIN32
  // WinInet keeps threads of its own after a request (under Wine one stays
  // blocked on a connection the peer closed), so the count does not tell.
  // A stop that returns before its 3000 ms wait is over has seen the
  // worker end and has joined its thread.
  (void)threads;
  bool gone = elapsed_ms(now_ms(), start) < STREAM_STOP_WAIT_MS;
#else
  bool gone = wait_for([&] { return platform_thread_count() <= threads; }, limit_ms);
#endif
  int ms = static_cast<int>(elapsed_ms(now_ms(), start));
  return gone && ms <= limit_ms ? ms : -1;
}

}  // namespace faults
