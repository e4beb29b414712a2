/*
 * Runs a worker's connection attempts on a thread of its own and lets another thread end them
 * within a bounded wait. The two sides meet in WorkerCore: the stop flag and the wait signal break
 * off a pause, the done flag tells the stopper that the tries are over, and the gate decides who
 * may still write. The gate is not reentrant: entering it again while holding it fails, and the
 * inner write is lost. The record has two owners, and whichever leaves last releases it.
 */
#include "service/stream_worker.h"

#include <chrono>
#include <cstdio>

#include "base/texts.h"
#include "base/utf.h"
#include "core/display_state.h"
#include "core/tweet_ring.h"
#include "platform/http.h"
#include "platform/text_convert.h"
#include "service/reconnect_delay.h"
#include "service/stream.h"

namespace {

// Moves the gate only from open to shut, so a write in progress is waited out. A spurious failure
// of the weak exchange just costs another round.
void gate_shut(WorkerCore* core) {
  for (;;) {
    int expected = WORKER_GATE_OPEN;
    if (core->gate.compare_exchange_weak(expected, WORKER_GATE_SHUT, std::memory_order_acq_rel)) return;
    if (expected == WORKER_GATE_SHUT) return;
    std::this_thread::yield();  // a write is under way: it is short
  }
}

void drop_owner(WorkerCore* core) {
  // fetch_sub answers the count before the subtraction, so 1 marks the last owner. The caller must
  // not touch core afterwards.
  if (core->owners.fetch_sub(1, std::memory_order_acq_rel) == 1) core->release(core);
}

void run_tries(WorkerCore* core) {
  int32_t attempt = 0;
  while (!worker_stopping(core)) {
    int opened = 0;
    int lasted = 0;
    if (core->attempt(core, &opened, &lasted) == WORKER_GIVE_UP) return;
    if (worker_stopping(core)) return;
    if (!stream_reconnect()) {
      worker_set_state(core, opened ? STREAM_STATE_ENDED : STREAM_STATE_FAILED);
      return;
    }
    // Failed tries in a row pass 0, 1, 2 and so on to 30, then stay at 30; a try that lasted makes
    // the next pause use 0 again.
    if (lasted) attempt = 0;
    worker_set_state(core, STREAM_STATE_WAITING);
    const uint32_t ms = reconnect_delay_ms(attempt, system_delay_random, nullptr);
    if (attempt < 30) attempt++;
    if (!worker_pause(core, ms)) return;
  }
}

void worker_main(WorkerCore* core) {
  run_tries(core);
  {
    std::lock_guard<std::mutex> hold(core->done_lock);
    core->done = true;
  }
  core->done_signal.notify_all();
  drop_owner(core);
}

}  // namespace

void worker_start(WorkerCore* core, std::atomic<int32_t>* state, WorkerAttempt attempt, WorkerRelease release) {
  core->state = state;
  core->attempt = attempt;
  core->release = release;
  {
    DisplayLockHold hold;
    clear_ring();
  }
  // The fields are set and the ring emptied before this, since the thread reads them without a
  // lock and may add lines at once.
  core->thread = std::thread(worker_main, core);
}

void worker_report_no_room() { set_status(STATUS_CONNECT_FAILED, STATUS_SHOW_MS); }

int worker_stop(WorkerCore* core, WorkerClose close) {
  // The flag is set before wait_lock is taken: a worker that has just tested it and is about to
  // sleep holds that lock, so the notify cannot fall in between and be missed.
  core->stop_requested.store(1, std::memory_order_seq_cst);
  {
    // A worker pausing before it connects again wakes at once.
    std::lock_guard<std::mutex> hold(core->wait_lock);
  }
  core->wait_signal.notify_all();
  close(core);
  bool ended;
  {
    std::unique_lock<std::mutex> hold(core->done_lock);
    ended = core->done_signal.wait_for(hold, std::chrono::milliseconds(STREAM_STOP_WAIT_MS),
                                       [core] { return core->done; });
  }
  gate_shut(core);
  // Stored only once the gate is shut; earlier, a late worker_set_state could overwrite it.
  core->state->store(STREAM_STATE_NONE, std::memory_order_release);
  if (ended) core->thread.join();
  else core->thread.detach();  // it can write nothing more; it frees itself
  drop_owner(core);
  return ended ? 1 : 0;
}

int worker_running(WorkerCore* core) {
  if (!core) return 0;
  std::lock_guard<std::mutex> hold(core->done_lock);
  return !core->done;
}

int worker_stopping(WorkerCore* core) { return core->stop_requested.load(std::memory_order_seq_cst); }

int worker_gate_enter(WorkerCore* core) {
  int expected = WORKER_GATE_OPEN;
  // The strong exchange matters here: a spurious failure would look like a shut gate and drop the
  // write.
  return core->gate.compare_exchange_strong(expected, WORKER_GATE_WRITING, std::memory_order_acquire);
}

void worker_gate_leave(WorkerCore* core) { core->gate.store(WORKER_GATE_OPEN, std::memory_order_release); }

void worker_set_state(WorkerCore* core, int32_t state) {
  if (!worker_gate_enter(core)) return;
  core->state->store(state, std::memory_order_release);
  worker_gate_leave(core);
}

int worker_gated_status(WorkerCore* core, int32_t code, int32_t duration) {
  if (!worker_gate_enter(core)) return 0;
  set_status(code, duration);
  worker_gate_leave(core);
  return 1;
}

int worker_gated_failure(WorkerCore* core, const char* reason, const char16_t* tail) {
  char16_t text[FAILURE_TEXT_UNITS];
  char narrow[FAILURE_TEXT_UNITS];
  snprintf(narrow, sizeof narrow, "%s%s", kConnectFailedPrefix, reason);
  int n = platform_narrow_to_utf16(narrow, text, FAILURE_TEXT_UNITS);
  if (tail) utf16_copy(text + n, FAILURE_TEXT_UNITS - n, tail);
  // The text is built before entering, as gate_shut spins while the gate is held. Both writes
  // share one pass, so a stop cannot separate them.
  if (!worker_gate_enter(core)) return 0;
  set_failure_text(text);
  set_status(STATUS_FAILURE_TEXT, STATUS_SHOW_MS);
  worker_gate_leave(core);
  return 1;
}

int worker_pause(WorkerCore* core, uint32_t ms) {
  std::unique_lock<std::mutex> hold(core->wait_lock);
  return !core->wait_signal.wait_for(hold, std::chrono::milliseconds(ms),
                                     [core] { return worker_stopping(core) != 0; });
}

int worker_publish_request(WorkerCore* core, StreamRequest* request) {
  if (!worker_gate_enter(core)) return 0;
  for (;;) {
    StreamRequest* expected = nullptr;
    if (display_state.stream_request.compare_exchange_weak(expected, request, std::memory_order_seq_cst))
      break;
    // An earlier worker's request is passing through the slot on its way
    // out: wait for it to go.
    std::this_thread::yield();
  }
  worker_gate_leave(core);
  // The slot is filled before the flag is read, while worker_stop sets the flag before emptying
  // the slot, so at least one side notices the other.
  return !worker_stopping(core);
}

void worker_take_back_request(StreamRequest* request) {
  StreamRequest* expected = request;
  // Whoever removes the request from the slot closes it; the release is left to this function.
  if (display_state.stream_request.compare_exchange_strong(expected, nullptr, std::memory_order_seq_cst))
    platform_stream_close(request);
  platform_stream_release(request);
}

void worker_close_request_slot(WorkerCore*) {
  StreamRequest* r = display_state.stream_request.exchange(nullptr, std::memory_order_seq_cst);
  if (r) platform_stream_close(r);
}

void worker_take_hashtag(const char* hashtag, char* utf8, int capacity) {
  DisplayLockHold hold;
  platform_narrow_to_utf16(hashtag ? hashtag : "", display_state.hashtag_text, HASHTAG_TEXT_UNITS);
  platform_utf16_to_utf8(display_state.hashtag_text, utf8, capacity);
}
