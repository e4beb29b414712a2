#pragma once
// The shell's state reset and window naming, for tests that drive the
// handlers without run_application.
#include "shell/overlay.h"

// Puts the shell's own state back to program start (tests).
void reset_shell_state();
// Names the two windows without run_application (tests).
void set_shell_windows(WindowRef overlay, WindowRef input_box);
