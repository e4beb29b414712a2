#pragma once
// The shell's calls into the service client, gathered in one place: the
// deployment settings, the stream connection, the post worker and the PIN
// authorisation behind the connect dialog.
#include <cstdint>

struct DialogControls;

// Reads deployment.ini beside the settings file (and the environment).
void shell_load_deployment();
void shell_stream_connect(const char* token, const char* secret, const char* hashtag);
// Ends the stream worker (waiting up to 3000 ms) if one runs.
void shell_stop_stream();
// The `reconnect` setting for the stream worker (read when a stream ends).
void shell_set_reconnect(int32_t on);
// Where the connection stands (StreamState), any thread.
int32_t shell_stream_state();
void shell_start_post_worker();
void shell_stop_post_worker();
// The connect dialog's 認証 button: the browser, the AUTH dialog with the
// connect dialog and the overlay hidden around it, the message boxes.
int shell_authorise(DialogControls& connect_dialog);
