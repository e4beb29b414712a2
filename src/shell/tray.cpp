/*
 * Turns the stream's state into the tray's icon, tooltip, check marks and picture, and passes menu
 * choices on to the overlay. tray_state and tray_tooltip each read the state afresh, so two calls
 * in a row may see different states; a front end that needs a matching pair can read the state
 * once and give it to the _for functions.
 */
#include "shell/tray.h"

#include "shell/hotkeys.h"

#include <cmath>

#include "core/display_state.h"
#include "render/frame_composer.h"
#include "service/stream.h"  // the StreamState values
#include "settings/config.h"
#include "shell/overlay.h"
#include "shell/service_bridge.h"

namespace {

// Appends at *at and moves it on, so calls can be chained; text that does not fit is cut, one unit
// being kept for the zero. A null text adds nothing.
void append(char16_t* out, int32_t capacity, int32_t* at, const char16_t* text) {
  while (text && *text && *at < capacity - 1) out[(*at)++] = *text++;
  out[*at] = 0;
}

}  // namespace

const char* tray_icon_name(int32_t icon) {
  switch (icon) {
    case TRAY_ICON_CONNECTING: return "quillmere-connecting";
    case TRAY_ICON_CONNECTED: return "quillmere-connected";
    case TRAY_ICON_REFUSED: return "quillmere-refused";
    default: return "quillmere-idle";
  }
}

int32_t tray_state() { return tray_icon_for(shell_stream_state()); }

void tray_tooltip(char16_t* out, int32_t capacity) { tray_tooltip_for(shell_stream_state(), out, capacity); }

int32_t tray_icon_for(int32_t stream_state) {
  switch (stream_state) {
    case STREAM_STATE_CONNECTING:
    case STREAM_STATE_WAITING: return TRAY_ICON_CONNECTING;
    case STREAM_STATE_CONNECTED: return TRAY_ICON_CONNECTED;
    case STREAM_STATE_REFUSED: return TRAY_ICON_REFUSED;
    default: return TRAY_ICON_IDLE;
  }
}

void tray_tooltip_for(int32_t stream_state, char16_t* out, int32_t capacity) {
  // Without room for even the terminating zero, out is left untouched.
  if (capacity <= 0) return;
  int32_t at = 0;
  out[0] = 0;
  append(out, capacity, &at, kTrayPrefix);
  switch (stream_state) {
    case STREAM_STATE_CONNECTING: append(out, capacity, &at, kTrayConnecting); break;
    case STREAM_STATE_CONNECTED: {
      append(out, capacity, &at, kTrayConnected);
      append(out, capacity, &at, connected_hashtag());
      break;
    }
    case STREAM_STATE_WAITING: append(out, capacity, &at, kTrayWaiting); break;
    case STREAM_STATE_ENDED: append(out, capacity, &at, kTrayEnded); break;
    case STREAM_STATE_FAILED: append(out, capacity, &at, kTrayFailed); break;
    case STREAM_STATE_REFUSED: {
      char16_t failure[FAILURE_TEXT_UNITS];
      // The text is held as single atomic units, so it is copied unit by unit into a local array
      // and terminated there before it is read as a string.
      for (int32_t i = 0; i < FAILURE_TEXT_UNITS; ++i)
        failure[i] = display_state.failure_text[i].load(std::memory_order_relaxed);
      failure[FAILURE_TEXT_UNITS - 1] = 0;
      // A refusal that left no text of its own still gets the general failure wording.
      append(out, capacity, &at, failure[0] ? failure : kTrayFailed);
      break;
    }
    default: append(out, capacity, &at, kTrayIdle); break;
  }
}

void tray_command(int32_t id) {
  if (id == CMD_SHOW_FRAME) {
    // Handled here and not passed on to overlay_on_command; each choice flips the pinned state.
    pin_highlight(!highlight_pinned(), shell_overlay());
    return;
  }
  overlay_on_command(id);
}

int32_t tray_item_checked(int32_t id) {
  if (id == CMD_FOLLOW) return config.follow_target != 0;
  if (id == CMD_SHOW_FRAME) return highlight_pinned();
  if (id == CMD_CLICK_THROUGH) return click_through_on();
  return 0;
}

void tray_icon_pixels(int32_t icon, int32_t size, uint32_t* out) {
  // A disc in the state's colour inside a white ring, and in its middle a
  // white bar for each line of the list (three when connected, one while
  // connecting, none when idle, a cross when refused).
  static const uint32_t colours[TRAY_ICON_COUNT] = {0x707070, 0xE0A020, 0x20A050, 0xC03030};
  // An icon number out of range is drawn as the idle disc, without bars or a cross.
  const uint32_t rgb = colours[icon >= 0 && icon < TRAY_ICON_COUNT ? icon : 0];
  // Distances run from the centre of the pixel grid. For size 16, c and outer are 7.5 and ring is
  // about 5.67, so the white ring is a little under two pixels wide.
  const double c = (size - 1) / 2.0;
  const double outer = size / 2.0 - 0.5, ring = outer - size / 12.0 - 0.5;
  for (int32_t y = 0; y < size; ++y) {
    for (int32_t x = 0; x < size; ++x) {
      const double d = std::sqrt((x - c) * (x - c) + (y - c) * (y - c));
      // Coverage falls from 1 to 0 across one pixel at the rim: with outer 7.5, a pixel at
      // distance 7.5 gets 0.5 and one at 8 or more is fully transparent.
      double cover = outer + 0.5 - d;  // anti-aliased edge
      if (cover <= 0) {
        out[y * size + x] = 0;
        continue;
      }
      if (cover > 1) cover = 1;
      bool white = d > ring;
      // The marks are placed in fractions of the radius, so they keep their proportions at each
      // size.
      const double u = (x - c) / outer, v = (y - c) / outer;  // -1 .. 1
      const bool in_bar_x = u > -0.45 && u < 0.45;
      if (icon == TRAY_ICON_CONNECTED && in_bar_x &&
          ((v > -0.42 && v < -0.24) || (v > -0.09 && v < 0.09) || (v > 0.24 && v < 0.42)))
        white = true;
      if (icon == TRAY_ICON_CONNECTING && in_bar_x && v > -0.09 && v < 0.09) white = true;
      if (icon == TRAY_ICON_REFUSED && u > -0.5 && u < 0.5 && (std::fabs(u - v) < 0.14 || std::fabs(u + v) < 0.14))
        white = true;
      const uint32_t colour = white ? 0xFFFFFF : rgb;
      const uint32_t a = static_cast<uint32_t>(cover * 255 + 0.5);
      // The colour is scaled by alpha, as premultiplied pixels require: white at alpha 128 becomes
      // 0x80808080.
      const uint32_t r = ((colour >> 16) & 0xFF) * a / 255, g = ((colour >> 8) & 0xFF) * a / 255,
                     b = (colour & 0xFF) * a / 255;
      out[y * size + x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
}
