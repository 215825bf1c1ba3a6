// The extent of a bracket expression in the text of a regular expression,
// for sed, awk and grep, which look through an expression before (or
// beside) the library's compiling of it.
#pragma once

#include <cstring>

// Past the `]` that closes the bracket expression starting at p (a `[`),
// or null when the text ends first. A `]` first in the list, or inside
// [:class:], [.symbol.] or [=equivalent=], does not close it.
const char *bracket_expression_end(const char *p);

// The same, but an unclosed expression runs to the end of the text.
inline const char *bracket_expression_end_or_nul(const char *p)
{
	const char *end = bracket_expression_end(p);
	return end ? end : p + strlen(p);
}
