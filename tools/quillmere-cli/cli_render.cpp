// quillmere-cli render: composes the overlay's frame as it stands a given
// time after the first entry arrived, with the settings file's values (or
// flags in their place), and writes it as a PNG file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "core/display_state.h"
#include "core/tweet_ring.h"
#include "base/utf.h"
#include "platform/image_file.h"
#include "platform/text_convert.h"
#include "render/frame_composer.h"
#include "render/layout.h"
#include "render/surface.h"
#include "settings/config.h"
#include "shell/settings_values.h"

namespace {

// Replays a stretch of the overlay's life on a simulated clock and saves its last frame as a
// picture. The settings are loaded first and the options written over them; entries are then
// gathered, the display state, font and surface set up, and frames composed one period apart while
// each entry is published when it falls due. Frames work on shared display state, so the resets
// and the settings must come before the first of them. The frame at AT is converted to straight
// RGBA and written out before the surface is destroyed.
const char usage_text[] =
    "usage: quillmere-cli [--config FILE] render -o OUT.png [OPTIONS] [TEXT ...]\n"
    "  Composes the overlay frame AT ms after the first entry arrived; each TEXT\n"
    "  (and each line of --entries FILE, UTF-8) is one entry, arriving EVERY ms\n"
    "  after the one before. Settings come from the settings file; these flags\n"
    "  take the place of its values:\n"
    "  --width N --height N          frame size (the saved window size)\n"
    "  --mode lanes|list             horizontal lanes or the vertical list\n"
    "  --font NAME --font-size PX    font (size 0 = a twentieth of the height)\n"
    "  --edge 0|1                    outlined text\n"
    "  --scroll-time MS              time to cross the overlay (lanes)\n"
    "  --draw-interval MS            frame period of the simulated run\n"
    "  --text-color RRGGBB --back-color RRGGBB --edge-color RRGGBB\n"
    "  --text-trans PCT --back-trans PCT   transparency in percent\n"
    "  --hide-over 0|1               drop entries that find no free lane\n"
    "  other flags:\n"
    "  --at MS (2000, at most 600000) --every MS (300) --entries FILE\n"
    "  --status CODE (0..6) --failure TEXT   the status line, held\n"
    "  --info TEXT                   the info text, held (\"#info\": the hashtag)\n"
    "  --hashtag TAG                 the connection's hashtag (the settings' hashtag)\n"
    "  --highlight none|held|MS      the highlight, set when the first entry arrived\n"
    "  --resize-at MS --resize-to WxH  the overlay is sized to WxH at MS, as a\n"
    "                                user's resize would (the PNG has the new size)\n";

// Holds what has no place in Config; flags that replace a settings value go straight into the
// Config instead. The pointers refer to argv and are not owned. A negative width, height or
// resize_at counts as not given.
struct RenderOptions {
  const char* output = nullptr;
  const char* entries_file = nullptr;
  int32_t width = -1, height = -1;
  int32_t at = 2000, every = 300;
  int32_t status = 0;
  const char* failure = nullptr;
  const char* info = nullptr;
  const char* hashtag = nullptr;
  int32_t highlight = 1;  // 1 ms set long ago: none
  int highlight_set = 0;
  int32_t resize_at = -1, resize_width = 0, resize_height = 0;
  std::vector<const char*> texts;
};

// Takes a decimal number only when it fills the whole string: "12" passes, while "" and "12px" are
// refused. The limit of a thousand million keeps the value inside int32_t, and it also refuses
// what strtol clamps on overflow. On failure *out is untouched.
int parse_int(const char* s, int32_t* out) {
  char* end = nullptr;
  long v = std::strtol(s, &end, 10);
  if (!*s || *end || v < -1000000000L || v > 1000000000L) return 0;
  *out = static_cast<int32_t>(v);
  return 1;
}

// The field must hold CONFIG_TEXT_BYTES; a longer value is cut and still ends in a zero.
void set_text(char* field, const char* value) {
  std::snprintf(field, CONFIG_TEXT_BYTES, "%s", value);
}

// One option with its value; answers 0 on an unknown name or a bad value.
int take_option(const char* name, const char* value, RenderOptions& o, Config& c) {
  struct TextField {
    const char* name;
    char* field;
  };
  // These stay text, as Config holds them, so a malformed number or colour is not refused here.
  const TextField text_fields[] = {
      {"--font", c.font_name},           {"--font-size", c.font_size},
      {"--scroll-time", c.scroll_time},  {"--draw-interval", c.draw_interval},
      {"--text-color", c.text_color},    {"--back-color", c.back_color},
      {"--edge-color", c.edge_color},    {"--text-trans", c.text_trans},
      {"--back-trans", c.back_trans},
  };
  for (const TextField& f : text_fields) {
    if (!std::strcmp(name, f.name)) {
      set_text(f.field, value);
      return 1;
    }
  }
  struct IntOption {
    const char* name;
    int32_t* out;
  };
  // Only the number's form is checked at this point; cli_render checks the sizes and times once
  // all options are in, so their order on the command line does not matter.
  const IntOption int_options[] = {
      {"--width", &o.width}, {"--height", &o.height}, {"--at", &o.at},
      {"--every", &o.every}, {"--status", &o.status}, {"--edge", &c.edge_mode},
      {"--hide-over", &c.hide_over},      {"--resize-at", &o.resize_at},
  };
  for (const IntOption& f : int_options) {
    if (!std::strcmp(name, f.name)) return parse_int(value, f.out);
  }
  if (!std::strcmp(name, "-o") || !std::strcmp(name, "--output")) {
    o.output = value;
  } else if (!std::strcmp(name, "--entries")) {
    o.entries_file = value;
  } else if (!std::strcmp(name, "--failure")) {
    o.failure = value;
  } else if (!std::strcmp(name, "--info")) {
    o.info = value;
  } else if (!std::strcmp(name, "--hashtag")) {
    o.hashtag = value;
  } else if (!std::strcmp(name, "--mode")) {
    if (!std::strcmp(value, "lanes")) c.scroll_mode = 1;
    else if (!std::strcmp(value, "list")) c.scroll_mode = 0;
    else return 0;
  } else if (!std::strcmp(name, "--resize-to")) {
    char extra = 0;
    // The trailing %c catches leftovers: "640x360" converts two items and passes, "640x360p"
    // converts three and "640" one, and both are refused.
    if (std::sscanf(value, "%dx%d%c", &o.resize_width, &o.resize_height, &extra) != 2) return 0;
  } else if (!std::strcmp(name, "--highlight")) {
    // Zero means held and a positive number is a duration, so a typed 0 or negative number is
    // refused. A later "none" cancels an earlier highlight.
    o.highlight_set = 1;
    if (!std::strcmp(value, "none")) o.highlight_set = 0;
    else if (!std::strcmp(value, "held")) o.highlight = 0;
    else if (!parse_int(value, &o.highlight) || o.highlight <= 0) return 0;
  } else {
    return 0;
  }
  return 1;
}

// The entries of --entries FILE, one a line, then the texts of the command
// line, each in the display's UTF-16 form.
int gather_entries(const RenderOptions& o, std::vector<std::u16string>& out) {
  char16_t unit_buf[TWEET_TEXT_UNITS];
  if (o.entries_file) {
    FILE* f = std::fopen(o.entries_file, "rb");
    if (!f) {
      std::fprintf(stderr, "quillmere-cli render: cannot read '%s'\n", o.entries_file);
      return 0;
    }
    char line[4096];
    while (std::fgets(line, sizeof line, f)) {
      size_t n = std::strlen(line);
      while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
      // A blank line gives no entry and so takes up no arrival time either.
      if (n == 0) continue;
      utf8_to_utf16(line, unit_buf, TWEET_TEXT_UNITS);
      out.emplace_back(unit_buf);
    }
    std::fclose(f);
  }
  for (const char* t : o.texts) {
    // Arguments come in the platform's narrow code page, unlike the file's lines, which are read
    // as UTF-8; hence the different conversion.
    platform_narrow_to_utf16(t, unit_buf, TWEET_TEXT_UNITS);
    out.emplace_back(unit_buf);
  }
  return 1;
}

// Answers 0 only when no slot is free, which the caller counts as a dropped entry. An empty text
// answers 1 without being published.
int publish_entry(const std::u16string& text, TimeMs arrival) {
  TweetSlot* s = reserve_slot();
  if (!s) return 0;
  int n = utf16_copy(s->text, TWEET_TEXT_UNITS, text.c_str());
  if (n < 1) return 1;  // nothing to show
  publish_slot(n);
  // Set after publish_slot, so that the simulated arrival is the time that stays in the slot.
  s->arrival_ms = arrival;
  return 1;
}

// The frame in straight (not premultiplied) RGBA.
void frame_to_rgba(const FrameBuffer* f, std::vector<uint8_t>& rgba) {
  const size_t n = static_cast<size_t>(f->width) * static_cast<size_t>(f->height);
  rgba.resize(n * 4);
  const uint8_t* src = reinterpret_cast<const uint8_t*>(f->pixels);
  for (size_t i = 0; i < n; i++) {
    const uint8_t* p = src + i * 4;  // blue, green, red, alpha
    uint8_t* q = &rgba[i * 4];
    unsigned a = p[3];
    for (int c = 0; c < 3; c++) {
      // Undoes the premultiplication, rounding to nearest: colour 64 at alpha 128 gives (64 * 255
      // + 64) / 128 = 128. Alpha 0 gives black and avoids a division by zero. The index 2 - c
      // turns blue, green, red into red, green, blue.
      unsigned v = a ? (p[2 - c] * 255u + a / 2) / a : 0;
      // A colour above its alpha would pass 255: 200 at alpha 100 gives 510, which the cast alone
      // would wrap to 254.
      q[c] = static_cast<uint8_t>(v > 255 ? 255 : v);
    }
    q[3] = static_cast<uint8_t>(a);
  }
}

}  // namespace

int cli_render(int argc, char** argv) {
  // A separate copy from the shared config, and it is not saved here, so the flags last for this
  // run only.
  static Config c;
  config_set_defaults(c);
  load_config(c);  // a missing file leaves the defaults

  RenderOptions o;
  for (int i = 0; i < argc; i++) {
    const char* a = argv[i];
    if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
      std::fputs(usage_text, stdout);
      return 0;
    }
    // Everything after "--" is an entry, which lets a text begin with a dash.
    if (!std::strcmp(a, "--")) {
      for (i++; i < argc; i++) o.texts.push_back(argv[i]);
      break;
    }
    // A lone "-" is a text. Other options all take a value, and the next argument is used as it
    // stands, even when it begins with a dash.
    if (a[0] == '-' && a[1] != 0) {
      if (i + 1 >= argc || !take_option(a, argv[i + 1], o, c)) {
        std::fprintf(stderr, "quillmere-cli render: bad option '%s'\n", a);
        std::fputs(usage_text, stderr);
        return 2;
      }
      i++;
      continue;
    }
    o.texts.push_back(a);
  }
  if (!o.output) {
    std::fputs("quillmere-cli render: no output file (-o OUT.png)\n", stderr);
    return 2;
  }
  if (o.width < 0) o.width = c.window_w;
  if (o.height < 0) o.height = c.window_h;
  // The saved window size passes through the same check. The limit on AT also bounds the work: at
  // a 1 ms interval it means at most 600001 frames.
  if (o.width < 1 || o.height < 1 || o.width > 8192 || o.height > 8192 || o.at < 0 ||
      o.at > 600000 || o.every < 0) {
    std::fputs("quillmere-cli render: size must be 1..8192, --at 0..600000, --every not negative\n",
               stderr);
    return 2;
  }
  if (o.resize_at >= 0 && (o.resize_width < 1 || o.resize_height < 1 || o.resize_width > 8192 ||
                           o.resize_height > 8192)) {
    std::fputs("quillmere-cli render: --resize-at needs --resize-to WxH, each 1..8192\n", stderr);
    return 2;
  }
  std::vector<std::u16string> entries;
  // Read before the font and surface exist, so a failure here has nothing to release.
  if (!gather_entries(o, entries)) return 1;

  // As the program starts: settings applied, then the surface.
  reset_display_state();
  reset_tweet_ring();
  apply_settings_values(c);
  make_font(applied_font.face, applied_font.size, applied_font.edge_mode);
  if (!create_surface(0, o.width, o.height)) {
    std::fputs("quillmere-cli render: cannot make the frame\n", stderr);
    return 1;
  }

  // The clock is read once and every later time is an offset from it, so the run neither waits nor
  // depends on how fast frames are composed.
  const TimeMs base = now_ms();
  // An empty --hashtag still replaces the settings' one, since only null counts as not given.
  const char* hashtag = o.hashtag ? o.hashtag : c.hashtag;
  platform_narrow_to_utf16(hashtag, display_state.hashtag_text, HASHTAG_TEXT_UNITS);
  if (o.failure) {
    char16_t failure[FAILURE_TEXT_UNITS];
    platform_narrow_to_utf16(o.failure, failure, FAILURE_TEXT_UNITS);
    set_failure_text(failure);
  }
  set_status(o.status, 0);
  if (o.info) {
    static char16_t info[INFO_TEXT_UNITS];
    platform_narrow_to_utf16(o.info, info, INFO_TEXT_UNITS);
    set_info_text(0, info);
  }
  if (o.highlight_set) {
    display_state.highlight_duration = o.highlight;
    display_state.highlight_since = base;
  }
  last_vertical_ms = base;
  last_vertical_line = 0;

  // Run the frames of the period up to AT, each entry published at its
  // arrival, so that lanes and the list are what a live overlay shows.
  const int32_t step = display_state.draw_interval > 0 ? display_state.draw_interval : 1;
  size_t next = 0;
  int dropped = 0;
  for (int64_t t = 0;; t += step) {
    // The last step is shortened so that a frame falls exactly on AT: with 33 ms steps and AT
    // 2000, 1980 is followed by 2000, not 2013.
    if (t > o.at) t = o.at;
    // Entry k is due at k * EVERY. With EVERY 300 and 33 ms steps, the second entry is published
    // at the frame for 330 but carries arrival 300. Entries due after AT stay out, and one that
    // finds the ring full is not tried again.
    while (next < entries.size() && static_cast<int64_t>(next) * o.every <= t) {
      if (!publish_entry(entries[next], base + static_cast<TimeMs>(next * o.every))) dropped++;
      next++;
    }
    if (o.resize_at >= 0 && t >= o.resize_at) {
      // As the overlay's size handler does: a new surface (and, with an
      // automatic size, a new font) at the new size.
      o.resize_at = -1;
      if (!create_surface(0, o.resize_width, o.resize_height)) {
        std::fputs("quillmere-cli render: cannot make the resized frame\n", stderr);
        return 1;
      }
    }
    compose_frame(base + static_cast<TimeMs>(t));
    if (t == o.at) break;
  }
  // Only a warning: the picture is still written and the exit status is unaffected.
  if (dropped) std::fprintf(stderr, "quillmere-cli render: ring full, %d entries left out\n", dropped);

  std::vector<uint8_t> rgba;
  frame_to_rgba(display_state.frame_buffer.load(), rgba);
  // The size comes from the display state, not the options, because a resize may have changed it.
  int ok = platform_write_png(o.output, rgba.data(), display_state.frame_width,
                              display_state.frame_height);
  destroy_surface();
  delete_font();
  if (!ok) {
    std::fprintf(stderr, "quillmere-cli render: cannot write '%s'\n", o.output);
    return 1;
  }
  return 0;
}
