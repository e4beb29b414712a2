// Until the service client is built in, connecting, posting and
// authorising do nothing.
#include "shell/service_bridge.h"

void shell_stream_connect(const char*, const char*, const char*) {}
void shell_stop_stream() {}
void shell_start_post_worker() {}
void shell_stop_post_worker() {}
int shell_authorise(DialogControls&) { return 0; }
int32_t shell_queue_post(const char16_t*, const char16_t*, const char*, const char*) { return 2; }
