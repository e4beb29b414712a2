#pragma once
// The state that the UI thread, the frame timer, the stream worker and the
// post worker share.
//   display_state              : the one record (fields below)
//   display_lock_take/release  : the single recursive lock; a no-op until
//                                display_lock_create, and after _close
//   set_status / set_info_text : the timed status line and info text
//   copy_status_text / shown_info_text : what the composer draws for them
//   connected_hashtag          : the current connection's hashtag, or none
//
// Fields that threads touch without the lock are atomics; every other field
// is read and written only while display_lock is held (or, before display
// start and after display stop, by the UI thread alone).
#include <atomic>
#include <cstdint>

#include "base/types.h"
#include "core/clock.h"

struct FrameBuffer;    // render: the overlay's pixels
struct GlyphFont;      // platform glyph source: the selected font
struct StreamWorker;   // service: the running stream connection
struct SourceWorker;   // sources: the running connection of another source
struct StreamRequest;  // platform http: the open streaming request

enum StatusCode : int32_t {
  STATUS_NONE = 0,
  STATUS_CONNECTING = 1,
  STATUS_CONNECTED = 2,
  STATUS_DISCONNECTED = 3,
  STATUS_CONNECT_FAILED = 4,
  STATUS_READ_BUFFER_OVER = 5,
  STATUS_FAILURE_TEXT = 6,
};

enum {
  FAILURE_TEXT_UNITS = 256,
  INFO_TEXT_UNITS = 1024,
  HASHTAG_TEXT_UNITS = 256,
};

struct DisplayState {
  // Surface (render). The pointer is tested without the lock by the frame
  // tick before and after it takes the lock.
  std::atomic<FrameBuffer*> frame_buffer;
  int32_t frame_width;
  int32_t frame_height;
  int32_t frame_x;
  int32_t frame_y;
  std::atomic<int32_t> presenting;

  // Appearance (settings application).
  int32_t text_rgb[3];
  int32_t text_alpha;
  int32_t back_rgb[3];
  int32_t back_alpha;
  int32_t edge_rgb[3];
  int32_t edge_width;
  int32_t line_height;
  int32_t lane_count;
  GlyphFont* font;

  // Timing and filters.
  int32_t scroll_mode;  // 0 = vertical list, else horizontal lanes
  int32_t scroll_time;
  int32_t draw_interval;
  int32_t hide_over;
  std::atomic<int32_t> hide_rtweet;  // read by the stream worker without the lock
  std::atomic<int32_t> hide_hashtag;
  std::atomic<int32_t> hide_userid;
  std::atomic<int32_t> hide_url;

  // Status line: written by the stream worker without the lock.
  std::atomic<int32_t> status_code;
  std::atomic<int32_t> status_duration;
  std::atomic<TimeMs> status_since;
  std::atomic<char16_t> failure_text[FAILURE_TEXT_UNITS];

  // Info text and highlight (under the lock).
  char16_t info_text[INFO_TEXT_UNITS];
  int32_t info_duration;
  TimeMs info_since;
  int32_t highlight_duration;
  TimeMs highlight_since;

  // Connection.
  char16_t hashtag_text[HASHTAG_TEXT_UNITS];  // written under the lock
  StreamWorker* stream_thread;                // UI thread only
  SourceWorker* source_thread;                // UI thread only
  int32_t ws_worker_started;                  // UI thread only: a WebSocket source's worker
  std::atomic<StreamRequest*> stream_request; // taken out by exchange

  // Windows.
  WindowRef follow_target;
  WindowRef input_box;
  int32_t input_box_shown;
  uint32_t timer_id;
};

extern DisplayState display_state;

// Puts every field back to its state at program start (tests, and a clean
// slate before start-up).
void reset_display_state();

void display_lock_create();
void display_lock_close();
void display_lock_take();
void display_lock_release();
int display_lock_created();

// Holds display_lock for a scope.
struct DisplayLockHold {
  DisplayLockHold() { display_lock_take(); }
  ~DisplayLockHold() { display_lock_release(); }
  DisplayLockHold(const DisplayLockHold&) = delete;
  DisplayLockHold& operator=(const DisplayLockHold&) = delete;
};

// The fixed text of a status code ("now connecting ..." ...); empty for 0, 6
// and codes outside 1..6.
const char16_t* status_code_text(int32_t code);

// Copies what the status line shows for the current code (failure_text for
// 6) into out; answers the units copied.
int copy_status_text(char16_t* out, int capacity);

void set_status(int32_t code, int32_t duration);

// Writes the text of status code 6 ("connect failed : " and the reason).
void set_failure_text(const char16_t* text);

// text may be null: the empty info text.
void set_info_text(int32_t duration, const char16_t* text);

// What the info line shows now: the info text itself, or for the marker
// "#info" the hashtag, nothing, or "接続していません". Call with the lock held.
const char16_t* shown_info_text();

void set_presenting(int32_t flag);

// hashtag_text once a stream (of any source) has been started, else null.
const char16_t* connected_hashtag();
// 1 while a stream worker of any source has been started and not stopped
// (UI thread).
int stream_worker_started();
