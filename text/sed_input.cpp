// sed's input: lines cut from large blocks read from a descriptor.
#include "sed.h"

namespace {

enum { FIRST_BLOCK = 128 * 1024 };

// Reads more after the data held, making room first. False at the end
// of input or after a read error.
bool fill(sed_input *in)
{
	if (in->eof)
		return false;
	if (in->start == in->end)
		in->start = in->end = 0;
	if (in->end == in->cap) {
		if (in->start) {
			memmove(in->buf, in->buf + in->start, in->end - in->start);
			in->end -= in->start;
			in->start = 0;
		} else {
			in->cap *= 2;
			in->buf = (char *)xrealloc(in->buf, in->cap);
		}
	}
	ssize_t n = safe_read(in->fd, in->buf + in->end, in->cap - in->end);
	if (n <= 0) {
		if (n < 0) {
			zl_perror_msg("%s", in->name);
			in->failed = true;
		}
		in->eof = true;
		return false;
	}
	in->end += n;
	return true;
}

} // namespace

void sed_input_open(sed_input *in, int fd, const char *name)
{
	char *buf = in->buf;
	size_t cap = in->cap;
	if (!buf) {
		cap = FIRST_BLOCK;
		buf = (char *)xmalloc(cap);
	}
	*in = {fd, name, buf, cap, 0, 0, false, false};
}

bool sed_input_more(sed_input *in)
{
	while (in->start == in->end) {
		if (!fill(in))
			return false;
	}
	return true;
}

bool sed_input_line(sed_input *in, const char **line, size_t *len, bool *no_newline)
{
	size_t scanned = 0; // bytes after start known to hold no newline
	for (;;) {
		const char *from = in->buf + in->start;
		const char *nl = (const char *)memchr(from + scanned, '\n', in->end - in->start - scanned);
		if (nl) {
			*line = from;
			*len = nl - from;
			*no_newline = false;
			in->start += *len + 1;
			return true;
		}
		scanned = in->end - in->start;
		if (!fill(in))
			break;
	}
	if (in->start == in->end)
		return false;
	*line = in->buf + in->start;
	*len = in->end - in->start;
	*no_newline = true;
	in->start = in->end;
	return true;
}

void sed_input_close(sed_input *in)
{
	if (in->fd > 0)
		close(in->fd);
}
