#pragma once
// The program's tunables: every duration, size and wait that the shell and
// the front ends use, each with the reason for its value. Change them here.
//
// Named beside the lower module that needs them as well (a module may not
// include the shell):
//   OVERLAY_DEFAULT_W/H  settings/config.h   the overlay's size at first start
//   STATUS_SHOW_MS       service/stream.h    a connection status line's time
//   STREAM_STOP_WAIT_MS  service/stream.h   the wait for the stream worker
//   POST_FAILED_SHOW_MS  service/post.h     a failed post's notice
//   POST_STOP_WAIT_MS    service/post.h     the wait for the post worker
//   IDLE_REFRESH_MS      render/frame_composer.h  the idle frame's refresh
//   UNPIN_FADE_MS        render/frame_composer.h  an unpinned frame's fade
// The settings' own bounds (read_scroll_time and the rest) stay in
// shell/settings_values.cpp beside the rules they belong to.
enum {
  // The frame flashed after a move, a resize, a click or a menu: long enough
  // to see where the overlay is, short enough not to sit over the text.
  HIGHLIGHT_FLASH_MS = 500,

  // A short notice (a mode started or ended, a post refused) and the frame
  // shown with it: time to read one line of a dozen words.
  NOTICE_MS = 2000,

  // "The settings could not be saved": longer than a notice, since it asks
  // the user to act.
  SETTINGS_NOT_SAVED_MS = 5000,

  // The stream's own failure text: long enough to copy by eye a reason of
  // a full line, and shown again at the next failure anyway.
  FAILURE_TEXT_MS = 10000,

  // Two Enters closer than this are a double Enter (the post is sent): about
  // the double-click time of the desktops.
  DOUBLE_ENTER_MS = 1000,

  // The tray icon's poll of the connection state: four times a second shows
  // a change at once to the eye and costs nothing.
  TRAY_POLL_MS = 250,

  // The moderation window's list of recent posts is read again this often:
  // twice a second keeps a waiting post's countdown readable.
  MODERATION_REFRESH_MS = 500,

  // The width of the overlay's sizing border, as the window managers' own
  // borders; a window smaller than four borders gets the narrow one, so
  // that a press can still reach the body to move it.
  SIZING_BORDER_PX = 8,
  SIZING_BORDER_NARROW_PX = 2,

  // A press on the overlay becomes a move or a resize once the pointer has
  // travelled more than this; less is a click (the input box takes keys).
  DRAG_SLOP_PX = 2,

  // At the end of the X session, the other threads wait this long for the
  // first one to save the settings, polling every SESSION_SAVE_POLL_MS; the
  // session manager ends the process soon after anyway.
  SESSION_SAVE_WAIT_MS = 2000,
  SESSION_SAVE_POLL_MS = 5,
};
