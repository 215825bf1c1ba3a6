// grep's pattern matching, shared by the option handling and the line scan.
#pragma once

#include "zl.h"

struct grep_pattern {
	const char *text;
	size_t len;
	regex_t re;
	bool compiled;
	const char *hit; // fixed strings: the next occurrence found, or null
	bool hit_known;  // whether hit is valid for the current search region
	char *run;       // text that every match contains (lower-cased under -i), or null
	size_t run_len;
};

// Load the patterns, choose a way of matching them and set the flags for
// regcomp (REG_NOSUB is added where match positions are not needed). Nothing is compiled here: each regular expression is compiled
// once, when the first line is tested against it, so that a bad one is
// reported exactly then.
void grep_set_patterns(grep_pattern *patterns, unsigned count, bool fixed, int regcomp_flags);

// [from, to) holds whole lines, each ending with '\n'. Returns the start
// of the first line that matches any pattern, or to.
const char *grep_find_line(const char *from, const char *to);

// The buffer of lines moved or was refilled: forget remembered hits.
void grep_forget_hits(void);
