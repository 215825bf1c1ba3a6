// gzip member header and trailer: reading and checking them around the
// inflater, and writing them for the compressor.
#include "compress/gzip_member.h"

#include "compress/inflate.h"
#include "byte_order.h"
#include "zl.h"

namespace {

// Handles what surrounds a deflate stream. On reading, the caller has already taken the two magic
// bytes; check_header_gzip then consumes the header up to the first deflate byte, and
// inflate_gunzip decodes from there and compares the trailer. Both share one gz_input, so each
// must leave it exactly where the next part starts. The writing half only fills buffers of the
// caller.
enum {
	FLAG_TEXT = 1,
	FLAG_HEADER_CRC = 2,
	FLAG_EXTRA = 4,
	FLAG_NAME = 8,
	FLAG_COMMENT = 16,
	FLAGS_RESERVED = 0xe0,
};

void skip_bytes(gz_input *in, unsigned n)
{
	unsigned char scratch[256];
	while (n) {
		unsigned step = n < sizeof(scratch) ? n : sizeof(scratch);
		gz_read_exact(in, scratch, step);
		n -= step;
	}
}

// Takes the terminating zero as well; input that ends before it ends the program.
void skip_text(gz_input *in)
{
	unsigned char c;
	do
		gz_read_exact(in, &c, 1);
	while (c);
}

} // namespace

void check_header_gzip(gz_input *in)
{
	unsigned char h[8]; // CM, FLG, MTIME, XFL, OS
	gz_read_exact(in, h, sizeof(h));
	if (h[0] != GZIP_METHOD_DEFLATE)
		zl_error_msg_and_die("Unknown compression method %d", h[0]);
	unsigned flags = h[1];
	// RFC 1952: a reader must refuse reserved flags, they may change the layout
	if (flags & FLAGS_RESERVED)
		zl_error_msg_and_die("Unknown header flags 0x%02x", flags);
	// The optional fields carry no offsets, so they can only be found by skipping them in this
	// order.
	if (flags & FLAG_EXTRA) {
		unsigned char xlen[2];
		gz_read_exact(in, xlen, 2);
		// Low byte first: 0x02 0x01 gives 258, skipped as 256 and then 2 bytes.
		skip_bytes(in, xlen[0] | xlen[1] << 8);
	}
	if (flags & FLAG_NAME)
		skip_text(in);
	if (flags & FLAG_COMMENT)
		skip_text(in);
	if (flags & FLAG_HEADER_CRC)
		skip_bytes(in, 2);
}

int inflate_gunzip(gz_input *in, int out_fd)
{
	inflate_result r;
	switch (gz_inflate(in, out_fd, &r)) {
	case INFLATE_OK:
		break;
	case INFLATE_ERROR_1:
		zl_error_msg_and_die("inflate error %d", 1);
	case INFLATE_OVERSUBSCRIBED:
		zl_error_msg_and_die("inflate error %d", 2);
	case INFLATE_INCOMPLETE_LITERALS:
		zl_error_msg_and_die("Incomplete literal tree");
	case INFLATE_INCOMPLETE_DISTANCES:
		zl_error_msg_and_die("incomplete distance tree");
	case INFLATE_BAD_BLOCK_TYPE:
		zl_error_msg_and_die("bad block type %d", 3);
	case INFLATE_BAD_LENGTH_CODE:
		zl_error_msg_and_die("inflate_codes error 1");
	case INFLATE_BAD_DISTANCE_CODE:
		zl_error_msg_and_die("inflate_codes error 2");
	case INFLATE_DISTANCE_TOO_FAR:
		zl_error_msg_and_die("corrupted data: distance before the start of the data");
	case INFLATE_TRUNCATED:
		zl_error_msg_and_die("corrupted data: unexpected end of input");
	// r has not been filled in here, so the trailer is not compared.
	case INFLATE_WRITE_FAILED:
		return 1;
	}
	unsigned char t[GZIP_TRAILER_SIZE];
	// gz_inflate gave back the whole bytes it had read ahead, so the trailer comes next.
	gz_read_exact(in, t, sizeof(t));
	int bad = 0;
	if (zl_get_le32(t) != r.crc) {
		zl_error_msg("crc error");
		bad = 1;
	}
	// Both counts wrap at 32 bits: 4 GiB + 5 bytes of output compare as 5.
	if (zl_get_le32(t + 4) != r.size) {
		zl_error_msg("Incorrect length");
		bad = 1;
	}
	return bad;
}

void gz_put_header(unsigned char out[GZIP_HEADER_SIZE], uint32_t mtime)
{
	out[0] = GZIP_MAGIC1;
	out[1] = GZIP_MAGIC2;
	out[2] = GZIP_METHOD_DEFLATE;
	// No flags, so no optional fields follow and the header stays at ten bytes.
	out[3] = 0;
	zl_put_le32(out + 4, mtime);
	out[8] = 2; // XFL: maximum compression
	out[9] = 3; // OS: Unix
}

void gz_put_trailer(unsigned char out[GZIP_TRAILER_SIZE], uint32_t crc, uint32_t size)
{
	zl_put_le32(out, crc);
	zl_put_le32(out + 4, size);
}
