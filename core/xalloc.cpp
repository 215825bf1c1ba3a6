// Allocation that ends the process with "memory exhausted" instead of
// returning null.
#include "zl.h"

void *xrealloc(void *ptr, size_t size)
{
	void *p = realloc(ptr, size);
	if (!p && size)
		zl_error_msg_and_die("%s", zl_msg_memory_exhausted);
	return p;
}

// realloc of null allocates as malloc does: one failure path for both.
void *xmalloc(size_t size)
{
	return xrealloc(nullptr, size);
}

void *xcalloc(size_t nmemb, size_t size)
{
	void *p = calloc(nmemb, size);
	if (!p && nmemb && size)
		zl_error_msg_and_die("%s", zl_msg_memory_exhausted);
	return p;
}

char *zl_xstrdup(const char *s)
{
	if (!s)
		return nullptr;
	size_t n = strlen(s) + 1;
	return (char *)memcpy(xmalloc(n), s, n);
}

char *zl_xstrndup(const char *s, int n)
{
	if (!s)
		zl_error_msg_and_die("zl_xstrndup bug");
	// Room for what is copied, not for n: n may be far past the text's end
	// (expr's substr with a huge length) or as large as an int goes.
	size_t len = strnlen(s, n < 0 ? 0 : (size_t)n);
	char *t = (char *)xmalloc(len + 1);
	memcpy(t, s, len);
	t[len] = '\0';
	return t;
}

int zl_xasprintf(char **out, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vasprintf(out, fmt, ap);
	va_end(ap);
	if (n < 0)
		zl_perror_msg_and_die("zl_xasprintf");
	return n;
}
