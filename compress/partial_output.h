// The output file being written. Until it is complete and closed it is
// removed whenever the program ends: on an error (through exit) or, when
// a handler is installed, on a terminating signal.
#pragma once

void zl_partial_output_set(const char *path);
void zl_partial_output_done();
// SIGINT, SIGTERM and SIGHUP, unless ignored, remove the partial output
// and end the program with status 1.
void zl_partial_output_catch_signals();
