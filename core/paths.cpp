// The current directory, link targets and normalised paths.
#include "zl.h"

char *xgetcwd(void)
{
	size_t size = 4098;
	char *buf = (char *)xmalloc(size);
	while (!getcwd(buf, size)) {
		if (errno != ERANGE) {
			free(buf);
			zl_perror_msg("getcwd()");
			return nullptr;
		}
		size += 32;
		buf = (char *)xrealloc(buf, size);
	}
	return buf;
}

char *xreadlink(const char *path)
{
	size_t size = 0;
	char *buf = nullptr;
	ssize_t len;
	do {
		size += 80;
		buf = (char *)xrealloc(buf, size);
		len = readlink(path, buf, size);
		if (len < 0) {
			zl_perror_msg("%s", path);
			free(buf);
			return nullptr;
		}
	} while ((size_t)len >= size);
	buf[len] = '\0';
	return buf;
}

char *zl_simplify_path(const char *path)
{
	char *start;
	if (*path == '/') {
		start = zl_xstrdup(path);
	} else {
		char *cwd = xgetcwd();
		// Without a current directory the path is taken from the root.
		start = concat_path_file(cwd, path);
		free(cwd);
	}
	// One pass, writing the result over the text: `out` never passes `in`.
	char *out = start, *in = start;
	while (*in) {
		while (*in == '/')
			++in;
		char *end = in;
		while (*end && *end != '/')
			++end;
		size_t len = end - in;
		if (len == 1 && in[0] == '.') {
			// dropped
		} else if (len == 2 && in[0] == '.' && in[1] == '.') {
			while (out > start && *--out != '/')
				;
		} else if (len) {
			*out++ = '/';
			memmove(out, in, len);
			out += len;
		}
		in = end;
	}
	if (out == start)
		*out++ = '/';
	*out = '\0';
	return start;
}
