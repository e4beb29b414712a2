#pragma once
// What every stream worker shares: its thread and lifetime, the gate that
// shuts it out of the shared state, the stop with its bound, the
// connection's state for the tray, and the tries with their pauses.
//   WorkerCore                   : the first part of every worker's record
//   worker_start(core, ...)      : empties the ring, starts the thread
//   worker_stop(core, close)     : stops and forgets it; 1 if it ended in time
//   worker_running(core)         : 1 while its thread runs
//   worker_gate_enter/leave      : around every write to the shared state
//   worker_set_state, worker_gated_status, worker_gated_failure
//   worker_pause(core, ms)       : the wait between tries
//   worker_publish_request / worker_take_back_request : the request slot
//   worker_take_hashtag(...)     : the hashtag into the display, and back
//
// The thread runs the worker's `attempt` again and again while the
// reconnect setting is on (stream_reconnect): after each drop it publishes
// STREAM_STATE_WAITING and pauses for reconnect_delay_ms (back to the
// first pause after a try that says it lasted). A try that gives up has
// published its own state; a stop ends the tries at once.
//
// Stopping (UI thread): the stop is asked, a pause ends, `close` ends a
// blocked read, the thread is waited for up to STREAM_STOP_WAIT_MS; then the
// gate is shut, so that the worker writes nothing more to the ring, the
// status line or the state even if its thread is still alive, and the state
// goes back to STREAM_STATE_NONE. A thread past the wait is detached and
// frees its record itself.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <thread>

struct StreamRequest;
struct WorkerCore;

enum WorkerOutcome { WORKER_TRY_AGAIN, WORKER_GIVE_UP };
// One try. *opened: 1 once the stream was accepted; *lasted: 1 when the
// pauses start again from the first.
typedef WorkerOutcome (*WorkerAttempt)(WorkerCore* core, int* opened, int* lasted);
typedef void (*WorkerRelease)(WorkerCore* core);  // frees the whole record
typedef void (*WorkerClose)(WorkerCore* core);    // ends a blocked read

// Who may write to the shared state: the worker while the gate is open;
// nobody once the stop has shut it.
enum WorkerGate { WORKER_GATE_OPEN = 0, WORKER_GATE_WRITING = 1, WORKER_GATE_SHUT = 2 };

struct WorkerCore {
  std::thread thread;
  std::atomic<int> owners{2};  // the UI side and the thread
  std::atomic<int> stop_requested{0};
  std::atomic<int> gate{WORKER_GATE_OPEN};
  std::mutex done_lock;
  std::condition_variable done_signal;
  bool done = false;
  std::mutex wait_lock;  // the pause between tries
  std::condition_variable wait_signal;

  std::atomic<int32_t>* state = nullptr;  // the source's connection state
  WorkerAttempt attempt = nullptr;
  WorkerRelease release = nullptr;
};

// A new worker record, or null after "connect failed" on the status line.
void worker_report_no_room();
template <class Worker>
Worker* worker_new() {
  Worker* w = new (std::nothrow) Worker;
  if (!w) worker_report_no_room();
  return w;
}

// Empties the ring and starts the thread. The record is the caller's until
// then; afterwards the UI side and the thread own it together.
void worker_start(WorkerCore* core, std::atomic<int32_t>* state, WorkerAttempt attempt, WorkerRelease release);
// Answers 1 when the thread ended within the wait (it was joined).
int worker_stop(WorkerCore* core, WorkerClose close);
int worker_running(WorkerCore* core);

int worker_stopping(WorkerCore* core);
int worker_gate_enter(WorkerCore* core);
void worker_gate_leave(WorkerCore* core);
void worker_set_state(WorkerCore* core, int32_t state);
// set_status through the gate; 0 when the gate is shut.
int worker_gated_status(WorkerCore* core, int32_t code, int32_t duration);
// "connect failed : " and reason (narrow), then tail (may be null), on the
// status line; 0 when the gate is shut.
int worker_gated_failure(WorkerCore* core, const char* reason, const char16_t* tail);
// Waits ms unless a stop comes first; answers 1 when the pause ran out.
int worker_pause(WorkerCore* core, uint32_t ms);

// Puts request into DisplayState.stream_request, so that a stop can close
// it; answers 0 when the worker was stopped (meanwhile).
int worker_publish_request(WorkerCore* core, StreamRequest* request);
// The request leaves the slot (closed here only if no stop took it first)
// and is released.
void worker_take_back_request(StreamRequest* request);
// The stop's close for a worker whose request is in the slot.
void worker_close_request_slot(WorkerCore* core);

// The hashtag into DisplayState.hashtag_text, and that text back as UTF-8.
void worker_take_hashtag(const char* hashtag, char* utf8, int capacity);
