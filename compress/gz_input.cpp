// Buffered input of the decompressors.
#include "compress/gz_input.h"

#include "zl.h"

// Serves bytes from one buffer whose first GZ_INPUT_KEEP bytes are reserved: a refill copies the
// last bytes taken there, then reads behind them.
void gz_input_init(gz_input *in, int fd)
{
	in->fd = fd;
	in->eof = false;
	in->p = in->end = in->buf + GZ_INPUT_KEEP;
}

bool gz_input_fill(gz_input *in)
{
	// Tested before eof, because bytes given back after the end was reached must still be
	// delivered.
	if (in->p < in->end)
		return true;
	if (in->eof)
		return false;
	// After a read of 3 bytes the source starts at buf + 3 and overlaps the target.
	memmove(in->buf, in->end - GZ_INPUT_KEEP, GZ_INPUT_KEEP);
	in->p = in->end = in->buf + GZ_INPUT_KEEP;
	ssize_t n = zl_xread(in->fd, in->p, GZ_INPUT_SIZE);
	if (n == 0) {
		in->eof = true;
		return false;
	}
	in->end += n;
	return true;
}

int gz_getc(gz_input *in)
{
	if (in->p == in->end && !gz_input_fill(in))
		return -1;
	return *in->p++;
}

void gz_read_exact(gz_input *in, void *dst, size_t n)
{
	if (gz_read_some(in, dst, n) < n)
		zl_error_msg_and_die("Short read");
}

size_t gz_read_some(gz_input *in, void *dst, size_t max)
{
	size_t done = 0;
	while (done < max && gz_input_fill(in)) {
		size_t n = in->end - in->p;
		if (n > max - done)
			n = max - done;
		memcpy((char *)dst + done, in->p, n);
		in->p += n;
		done += n;
	}
	return done;
}
