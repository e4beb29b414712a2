#pragma once
// What the streaming request is doing, for tests that must act while it
// waits for the peer (a stop during a stall, a close during a handshake).
#include <atomic>
#include <cstdint>

// The two counts, kept by each platform's streaming request.
inline std::atomic<int32_t> platform_peer_waits_now{0};
inline std::atomic<int32_t> platform_peer_waits_begun{0};

// Marks a stream call as waiting for the peer from begin() until it returns.
struct PeerWait {
  int on = 0;
  void begin() {
    if (on) return;
    on = 1;
    platform_peer_waits_begun.fetch_add(1, std::memory_order_acq_rel);
    platform_peer_waits_now.fetch_add(1, std::memory_order_acq_rel);
  }
  ~PeerWait() {
    if (on) platform_peer_waits_now.fetch_sub(1, std::memory_order_acq_rel);
  }
};

// Stream calls waiting for the peer now: a send waiting for the answer's
// head, a read that found nothing at hand. Any thread.
inline int32_t platform_stream_waiting() { return platform_peer_waits_now.load(std::memory_order_acquire); }

// How many such waits have begun since the start (one per call that had to
// wait). Any thread.
inline int32_t platform_stream_waits_begun() { return platform_peer_waits_begun.load(std::memory_order_acquire); }
