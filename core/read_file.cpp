// Reading a descriptor to its end into memory of its own, for programs
// that take a whole file at once (a script, a file to insert).
#include "zl.h"

char *zl_read_fd_to_end(int fd, size_t *length)
{
	size_t cap = 4096, len = 0;
	char *text = (char *)xmalloc(cap);
	for (;;) {
		ssize_t n = zl_full_read(fd, text + len, cap - 1 - len);
		if (n < 0) {
			int saved = errno;
			free(text);
			errno = saved;
			return nullptr;
		}
		len += n;
		if (len < cap - 1)
			break; // zl_full_read stops short only at the end of input
		text = (char *)xrealloc(text, cap *= 2);
	}
	text[len] = '\0';
	*length = len;
	return text;
}
