#pragma once
// The input box's key rules' own state, for tests.
#include "shell/input_keys.h"

// Tests: the tick of the previous Enter.
void reset_input_keys();
uint32_t input_last_enter_tick();
