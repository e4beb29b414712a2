#pragma once
// The surface module's reset, for tests and benchmarks.
#include "render/surface.h"

// Puts the module back to program start (tests): surface destroyed, font
// deleted, state zeroed.
void reset_surface_state();
