#include "core/display_state.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "base/texts.h"
#include "base/utf.h"
#include "platform/timer.h"

DisplayState display_state;

namespace {
// display_lock is recursive and hands itself over in the order in which
// threads asked for it (a ticket lock). A plain mutex lets the frame timer,
// whose next frame follows at once when one overruns its period, take it
// back again and again while the UI thread waits: under a flood of lines
// the menu, the dialogs and even closing the program would wait for good.
std::mutex lock_guard_mutex;
std::condition_variable lock_turn;
uint64_t lock_next_ticket;     // under lock_guard_mutex
uint64_t lock_now_serving;     // under lock_guard_mutex
std::thread::id lock_owner;    // under lock_guard_mutex
int lock_depth;                // under lock_guard_mutex
std::atomic<int> lock_created{0};

// Sets the initial values that differ from zero.
struct InitialValues {
  InitialValues() { display_state.highlight_duration = 1; }
} initial_values;
}  // namespace

void reset_display_state() {
  DisplayState& d = display_state;
  d.frame_buffer.store(nullptr);
  d.frame_width = d.frame_height = d.frame_x = d.frame_y = 0;
  d.presenting.store(0);
  for (int i = 0; i < 3; i++) d.text_rgb[i] = d.back_rgb[i] = d.edge_rgb[i] = 0;
  d.text_alpha = d.back_alpha = 0;
  d.edge_width = d.line_height = d.lane_count = 0;
  d.font = nullptr;
  d.scroll_mode = d.scroll_time = d.draw_interval = d.hide_over = 0;
  d.hide_rtweet.store(0);
  d.hide_hashtag.store(0);
  d.hide_userid.store(0);
  d.hide_url.store(0);
  d.status_code.store(0);
  d.status_duration.store(0);
  d.status_since.store(0);
  for (auto& u : d.failure_text) u.store(0, std::memory_order_relaxed);
  d.info_text[0] = 0;
  d.info_duration = 0;
  d.info_since = 0;
  d.highlight_duration = 1;
  d.highlight_since = 0;
  d.hashtag_text[0] = 0;
  d.stream_thread = nullptr;
  d.source_thread = nullptr;
  d.ws_worker_started = 0;
  d.stream_request.store(nullptr);
  d.follow_target = 0;
  d.input_box = 0;
  d.input_box_shown = 0;
  d.timer_id = 0;
}

void display_lock_create() { lock_created.store(1, std::memory_order_release); }

void display_lock_close() { lock_created.store(0, std::memory_order_release); }

int display_lock_created() { return lock_created.load(std::memory_order_acquire); }

void display_lock_take() {
  if (!lock_created.load(std::memory_order_acquire)) return;
  std::unique_lock<std::mutex> hold(lock_guard_mutex);
  const std::thread::id self = std::this_thread::get_id();
  if (lock_depth > 0 && lock_owner == self) {
    lock_depth++;
    return;
  }
  const uint64_t ticket = lock_next_ticket++;
  lock_turn.wait(hold, [ticket] { return lock_now_serving == ticket; });
  lock_owner = self;
  lock_depth = 1;
}

void display_lock_release() {
  if (!lock_created.load(std::memory_order_acquire)) return;
  {
    std::lock_guard<std::mutex> hold(lock_guard_mutex);
    if (lock_depth == 0 || lock_owner != std::this_thread::get_id()) return;
    if (--lock_depth > 0) return;
    lock_owner = std::thread::id();
    lock_now_serving++;
    lock_turn.notify_all();
  }
  // What a holder changed may change the frame: a dozing frame timer looks
  // at once (a release on the timer's own thread does not wake it).
  platform_timer_wake();
}

const char16_t* status_code_text(int32_t code) {
  switch (code) {
    case STATUS_CONNECTING: return kStatusConnecting;
    case STATUS_CONNECTED: return kStatusConnected;
    case STATUS_DISCONNECTED: return kStatusDisconnected;
    case STATUS_CONNECT_FAILED: return kStatusConnectFailed;
    case STATUS_READ_BUFFER_OVER: return kStatusReadBufferOver;
    default: return u"";
  }
}

int copy_status_text(char16_t* out, int capacity) {
  if (capacity <= 0) return 0;
  int32_t code = display_state.status_code.load(std::memory_order_acquire);
  if (code != STATUS_FAILURE_TEXT) return utf16_copy(out, capacity, status_code_text(code));
  int n = 0;
  while (n < capacity - 1 && n < FAILURE_TEXT_UNITS) {
    char16_t u = display_state.failure_text[n].load(std::memory_order_relaxed);
    if (!u) break;
    out[n++] = u;
  }
  out[n] = 0;
  return n;
}

void set_status(int32_t code, int32_t duration) {
  // Release on the code: a frame that sees code 6 also sees its failure text.
  display_state.status_code.store(code, std::memory_order_release);
  display_state.status_duration.store(duration, std::memory_order_release);
  display_state.status_since.store(now_ms(), std::memory_order_release);
  platform_timer_wake();
}

void set_failure_text(const char16_t* text) {
  int n = 0;
  if (text) {
    for (; n < FAILURE_TEXT_UNITS - 1 && text[n]; n++)
      display_state.failure_text[n].store(text[n], std::memory_order_relaxed);
  }
  display_state.failure_text[n].store(0, std::memory_order_relaxed);
}

void set_info_text(int32_t duration, const char16_t* text) {
  DisplayLockHold hold;
  utf16_copy(display_state.info_text, INFO_TEXT_UNITS, text);
  display_state.info_duration = duration;
  display_state.info_since = now_ms();
}

static int is_info_marker(const char16_t* t) {
  const char16_t* m = u"#info";
  int i = 0;
  for (; m[i]; i++)
    if (t[i] != m[i]) return 0;
  return t[i] == 0;
}

const char16_t* shown_info_text() {
  const char16_t* t = display_state.info_text;
  if (!is_info_marker(t)) return t;
  int32_t code = display_state.status_code.load(std::memory_order_acquire);
  if (code == STATUS_CONNECTED) return display_state.hashtag_text;
  if (code == STATUS_CONNECTING) return u"";
  return kNotConnected;
}

void set_presenting(int32_t flag) {
  display_state.presenting.store(flag, std::memory_order_release);
  platform_timer_wake();
}

int stream_worker_started() {
  return display_state.stream_thread || display_state.source_thread || display_state.ws_worker_started;
}

const char16_t* connected_hashtag() { return stream_worker_started() ? display_state.hashtag_text : nullptr; }
