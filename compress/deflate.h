// The deflate encoder at maximum compression, writing gzip members.
#pragma once

#include <cstdint>

// Compresses in_fd to one gzip member on out_fd with the given time in
// its header. A read or write error ends the program (name: for the read
// error message).
void gz_zip(int in_fd, int out_fd, uint32_t mtime, const char *name);
