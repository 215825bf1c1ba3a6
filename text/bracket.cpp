// The extent of a bracket expression in the text of a regular expression.
#include "bracket.h"

const char *bracket_expression_end(const char *p)
{
	++p; // the '['
	if (*p == '^')
		++p;
	if (*p == ']')
		++p;
	while (*p && *p != ']') {
		if (*p == '[' && (p[1] == ':' || p[1] == '.' || p[1] == '=')) {
			const char *close = p + 2;
			while (*close && !(close[0] == p[1] && close[1] == ']'))
				++close;
			if (!*close)
				return nullptr;
			p = close + 2;
		} else {
			++p;
		}
	}
	return *p ? p + 1 : nullptr;
}
