// Line readers: a NUL byte ends a line just as a newline does.
#include "zl.h"

namespace {

char *read_line(FILE *file, bool keep_newline)
{
	char *buf = nullptr;
	size_t cap = 0, len = 0;
	int c;
	while ((c = getc(file)) != EOF) {
		if (len + 2 > cap) {
			cap += 80;
			buf = (char *)xrealloc(buf, cap);
		}
		if (c == '\n' || c == '\0') {
			if (keep_newline)
				buf[len++] = (char)c;
			break;
		}
		buf[len++] = (char)c;
	}
	if (!buf)
		return nullptr;
	if (ferror(file)) {
		free(buf);
		return nullptr;
	}
	buf[len] = '\0';
	return buf;
}

} // namespace

char *zl_get_line_from_file(FILE *file)
{
	return read_line(file, true);
}

char *zl_get_chomped_line_from_file(FILE *file)
{
	return read_line(file, false);
}
