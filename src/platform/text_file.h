#pragma once
// Whole text files that are not INI files (the moderation rules, the log).
//   platform_file_read   : a whole regular file into a new buffer
//   platform_file_free   : gives that buffer back
//   platform_file_replace: a new content in the file's place in one step
//   platform_file_append : bytes at the end of a file, created when missing
//   platform_log_folder  : where the program keeps its logs
//
// read answers 1 with *data (NUL-terminated, *length bytes before the NUL)
// or 0 with *missing set when the file is not there (a FIFO or a device is
// refused, never read). replace writes a temporary file beside the target,
// flushes it to the disk and renames it over the target; until that rename
// the old file is untouched, and a failure at any step keeps it (the
// temporary file is removed). On Linux the new file is readable and
// writable by its owner only (0600). A missing folder is created.
// append opens, writes and closes (Linux: 0600 for a new file). Each answers
// 1 or 0.
int platform_file_read(const char* path, char** data, int* length, int* missing);
void platform_file_free(char* data);
int platform_file_replace(const char* path, const char* data, int length);
int platform_file_append(const char* path, const char* data, int length);

// Linux: $XDG_DATA_HOME/quillmere/log, or ~/.local/share/quillmere/log when
// it is unset or not absolute. Windows: a "log" folder beside the
// executable. Answers 1, or 0 with out empty.
int platform_log_folder(char* out, int capacity);
