#pragma once
// quillmere-cli: the headless front end. One function per command; each gets
// the arguments after the command name and answers the exit status.
//   ingest     stream lines on stdin, one entry a line on stdout
//   render     compose one overlay frame and write it as PNG
//   authorize  PIN authorisation, stores the token
//   stream     print the entries of a live stream
//   post       post one text
//   settings   print the loaded settings, or save them again

int cli_ingest(int argc, char** argv);
int cli_render(int argc, char** argv);
int cli_authorize(int argc, char** argv);
int cli_stream(int argc, char** argv);
int cli_post(int argc, char** argv);
int cli_settings(int argc, char** argv);

// The --help text of ingest.
const char* cli_ingest_usage();

// Writes one UTF-16 entry as a JSON string literal and a line end: every
// unit outside 0x20..0x7E as \uXXXX, quote and backslash escaped.
void cli_print_entry(const char16_t* text);

// Prints every published ring entry with cli_print_entry and lets it go, as
// a frame would. The caller holds display_lock when another thread feeds
// the ring.
void cli_drain_ring();

// --source and --instance, or null: they replace the settings file's.
extern const char* cli_source;
extern const char* cli_instance;

// The service commands: loads the settings file and the deployment settings
// beside it (the classic source needs them whole; Mastodon reads only the
// ca_file there), then applies --source and --instance; answers 0 after
// telling why on standard error.
int cli_load_service_settings(const char* command);
// 1 when the settings hold an access token for the chosen source; else says
// so and answers 0.
int cli_require_token(const char* command);

// 1 when the chosen source is Mastodon.
int cli_mastodon();
// The chosen source's SourceKind.
int cli_kind();
