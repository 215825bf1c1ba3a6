// Splitting and cleaning the kernel message buffer's text.
#include "zl.h"
#include "logging/klog_text.h"

const char *klog_skip_prefix(const char *p, const char *end, int *priority)
{
	// Without a '<', *priority stays untouched, so the caller's default stands.
	if (p >= end || *p != '<')
		return p;
	int value = 0;
	// Digits past the cap are still consumed; the value peaks at 1023 * 10 + 9 = 10239.
	for (++p; p < end && *p >= '0' && *p <= '9'; ++p)
		if (value < 1024) // the kernel's values are small; this stops an overflow on junk
			value = value * 10 + (*p - '0');
	if (p < end && *p == '>')
		++p;
	*priority = value;
	return p;
}

void klog_split_lines(char *buf, size_t len, void (*emit)(int, const char *))
{
	char *end = buf + len;
	char *p = buf;
	while (p < end) {
		int priority = 6;
		char *text = (char *)klog_skip_prefix(p, end, &priority);
		char *newline = (char *)memchr(text, '\n', end - text);
		if (!newline)
			return;
		*newline = '\0';
		emit(priority, text);
		p = newline + 1;
	}
}

size_t klog_strip_prefixes(const char *buf, size_t len, char *out)
{
	const char *end = buf + len;
	size_t n = 0;
	int unused;
	// Prefixes are looked for only at line starts, because the inner loop copies through each
	// newline: "<6>a\n<4>b" becomes "a\nb", length 3, with no NUL added.
	for (const char *p = buf; p < end;) {
		p = klog_skip_prefix(p, end, &unused);
		while (p < end) {
			char c = *p++;
			out[n++] = c;
			if (c == '\n')
				break;
		}
	}
	return n;
}
