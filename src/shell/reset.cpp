/*
 * Returns process-wide records to their starting state, mostly through their modules' own resets,
 * so that one test's leftovers do not carry into the next.
 */
#include "shell/reset_internal.h"

#include "core/display_state.h"
#include "core/tweet_ring.h"
#include "render/frame_composer_internal.h"
#include "render/layout.h"
#include "render/rasteriser_internal.h"
#include "render/surface_internal.h"
#include "service/deployment.h"
#include "shell/input_keys_internal.h"
#include "shell/overlay_internal.h"

void reset_process_records() {
  reset_surface_state();
  reset_display_state();
  reset_tweet_ring();
  reset_frame_composer();
  // These two are plain variables, so they are zeroed directly.
  last_vertical_ms = 0;
  last_vertical_line = 0;
  set_glyph_source(nullptr);
  reset_shell_state();
  reset_input_keys();
  reset_deployment();
}
