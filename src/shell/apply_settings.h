#pragma once
// Settings application: Config becomes display_state (colours, opacities,
// times, the font, the filters, the follow target), the frame timer is
// restarted when its period changes, and the ring is emptied. Takes
// display_lock for its whole run. UI thread only.
#include "core/display_state.h"

struct Config;

void apply_settings(WindowRef window, const Config& c);

// A draw_interval of 0 follows the refresh rate of the monitor the overlay
// is on: after the overlay has been moved or sized, the rate is read again
// and the frame timer (and follow mode's sampler) restarted when the period
// it gives changed. Nothing for any other draw_interval. UI thread only.
void refresh_frame_period(WindowRef window, const Config& c);
