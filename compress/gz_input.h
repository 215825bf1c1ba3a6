// Buffered input of the decompressors. The last bytes taken stay in front
// of the unread ones, so that the inflater can give back what its bit
// buffer read ahead of the end of a deflate stream.
#pragma once

#include <cstddef>

enum { GZ_INPUT_SIZE = 32768, GZ_INPUT_KEEP = 8 };

struct gz_input {
	int fd;
	bool eof;
	unsigned char *p, *end; // unread bytes
	unsigned char buf[GZ_INPUT_KEEP + GZ_INPUT_SIZE];
};

void gz_input_init(gz_input *in, int fd);
// Reads more once the buffer is used up; false at end of input. A read
// error ends the program with "Read error".
bool gz_input_fill(gz_input *in);
// The next byte, or -1 at end of input.
int gz_getc(gz_input *in);
// Exactly n bytes, or the program ends with "Short read".
void gz_read_exact(gz_input *in, void *dst, size_t n);
// Up to max bytes, fewer only at end of input (0).
size_t gz_read_some(gz_input *in, void *dst, size_t max);
