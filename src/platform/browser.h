#pragma once
// Browser service: shows a web page in the user's browser.
//   platform_open_browser(url): Linux runs xdg-open directly with the URL as
//   its one argument (no shell), in an environment without the client
//   secret and with no descriptor beyond the standard three; Windows uses
//   ShellExecuteA with the verb "open".
// Answers 0 when the page cannot have been shown: the opener could not be
// started, or (Linux) xdg-open ended with a status other than 0 within
// BROWSER_OPENER_WAIT_MS (as it does when no browser can start), or
// (Windows) ShellExecuteA answered 32 or less. Answers 1 otherwise: an
// opener still running after the wait is taken to have started a browser,
// and is reaped in the background. The caller goes on either way.
enum { BROWSER_OPENER_WAIT_MS = 3000 };
int platform_open_browser(const char* url);
