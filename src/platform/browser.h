#pragma once
// Browser service: shows a web page in the user's browser.
//   platform_open_browser(url): Linux runs xdg-open directly with the URL as
//   its one argument (no shell), in an environment without the client
//   secret and with no descriptor beyond the standard three; Windows uses
//   ShellExecuteA with the verb "open".
// Answers 1 when the opener was started, 0 when it could not be. The
// caller goes on either way.
int platform_open_browser(const char* url);
