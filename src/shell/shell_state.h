#pragma once
// The shell's own flags, shared by its files.
#include <cstdint>

void set_overlay_pick_mode(int32_t on);
