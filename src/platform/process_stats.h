#pragma once
// Process statistics service: what this process holds open right now, so
// that a test can see that repeated connections leave nothing behind.
//   platform_open_handle_count : file descriptors (Linux) or kernel handles
//                                (Windows) open in this process
//   platform_thread_count      : threads alive in this process
// Both answer -1 when the count cannot be taken (optional).
int platform_open_handle_count();
int platform_thread_count();
