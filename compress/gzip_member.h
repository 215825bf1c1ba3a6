// The gzip member (RFC 1952): header and trailer around a deflate stream.
#pragma once

#include <cstdint>

#include "compress/gz_input.h"

enum {
	GZIP_MAGIC1 = 0x1f,
	GZIP_MAGIC2 = 0x8b,
	GZIP_METHOD_DEFLATE = 8,
	GZIP_HEADER_SIZE = 10,
	GZIP_TRAILER_SIZE = 8,
};

// Reads the header after the two magic bytes; ends the program on an
// unknown method or reserved flags.
void check_header_gzip(gz_input *in);
// Decodes the deflate data and checks the trailer. Errors in the data end
// the program; a write error or a trailer mismatch is reported and gives
// a non-zero result.
int inflate_gunzip(gz_input *in, int out_fd);

void gz_put_header(unsigned char out[GZIP_HEADER_SIZE], uint32_t mtime);
void gz_put_trailer(unsigned char out[GZIP_TRAILER_SIZE], uint32_t crc, uint32_t size);
