// Backslash escapes as echo, tr, awk and the prompt understand them.
#include "zl.h"

char zl_process_escape_sequence(const char **ptr)
{
	static const char letters[] = "abfnrtv\\";
	static const char bytes[] = "\a\b\f\n\r\t\v\\";
	const char *p = *ptr;
	unsigned base = 8, max_count = 3;
	if (*p == 'x') {
		base = 16;
		max_count = 2;
		++p;
	}
	unsigned value = 0, count = 0;
	for (;;) {
		unsigned char c = *p;
		unsigned digit;
		if (c >= '0' && c <= '9')
			digit = c - '0';
		else if (base == 16 && (c | 0x20) >= 'a' && (c | 0x20) <= 'f')
			digit = (c | 0x20) - 'a' + 10;
		else
			break;
		if (digit >= base || count >= max_count || value * base + digit > 255)
			break;
		value = value * base + digit;
		++count;
		++p;
	}
	if (count) {
		*ptr = p;
		return (char)value;
	}
	p = *ptr; // an 'x' without digits is an ordinary character
	for (int i = 0; letters[i]; ++i) {
		if (*p == letters[i]) {
			*ptr = p + 1;
			return bytes[i];
		}
	}
	return '\\';
}
