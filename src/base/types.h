#pragma once
// The plain types that every layer passes around.
//   TimeMs    : a reading of the millisecond clock (core/clock.h), wrapping
//               at 32 bits
//   WindowRef : a platform window (an X11 window id, an HWND); 0 = none
#include <cstdint>

typedef uint32_t TimeMs;
typedef uint64_t WindowRef;
