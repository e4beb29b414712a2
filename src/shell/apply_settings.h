#pragma once
// Settings application: Config becomes display_state (colours, opacities,
// times, the font, the filters, the follow target), the frame timer is
// restarted when its period changes, and the ring is emptied. Takes
// display_lock for its whole run. UI thread only.
#include "core/display_state.h"

struct Config;

void apply_settings(WindowRef window, const Config& c);
