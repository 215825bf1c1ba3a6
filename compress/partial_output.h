// The output file being written. Until it is complete and closed it is
// removed whenever the program ends: on an error (through exit) or, when
// a handler is installed, on a terminating signal.
#pragma once

#include <sys/types.h>

// Creates (opens) the output file and marks it partial, with the
// terminating signals held in between: a signal never finds a new file
// that it would not remove. Returns the descriptor, or -1 with errno.
int gz_partial_output_open(const char *path, int flags, mode_t mode);
void gz_partial_output_done();
// SIGINT, SIGTERM and SIGHUP, unless ignored, remove the partial output
// and end the program with status 1.
void gz_partial_output_catch_signals();

// Writes all n bytes to fd, the output being made; on a failure reports
// "write" with the system's error and returns false.
bool gz_write_output(int fd, const void *p, size_t n);
