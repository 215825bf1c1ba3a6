// Word expansion.
#include "shell.h"

// Quote removal in place: marks dropped, escaped bytes kept.
char *strip_marks(char *text)
{
	char *q = text;
	for (const char *p = text; *p; ++p) {
		unsigned char c = (unsigned char)*p;
		if (c == MARK_QUOTE)
			continue;
		if (c == MARK_ESCAPED) {
			if (!*++p)
				break;
		}
		*q++ = *p;
	}
	*q = 0;
	return text;
}
