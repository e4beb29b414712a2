#pragma once
// One reset of every process-wide record, for tests: the display state, the
// ring, the surface and font, the frame composer, the layouts' clocks, the
// glyph source, the shell's windows and modes, the input box's keys and the
// deployment. Leaves what a test installs in the platform layer (present
// hook, fake platform) to the test.
void reset_process_records();
