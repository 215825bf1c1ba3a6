// A deterministic automaton over bytes, built lazily while it runs, that
// finds the lines matched by grep's patterns without the C library.
#pragma once

#include "grep.h"

struct grep_dfa;

// The automaton for all the patterns together: fixed strings, or regular
// expressions in the syntax that regcomp takes with flags (REG_EXTENDED,
// REG_ICASE), each of which regcomp has already accepted. Null when a
// pattern holds something it does not do (back-references, word anchors,
// a newline) or would be too large.
grep_dfa *grep_dfa_new(const grep_pattern *patterns, unsigned count, bool fixed, int flags);

// [from, to) holds whole lines, each ending with '\n'. Returns the start of
// the first line that matches, or to; or null once the automaton has given
// up (it needed new states faster than its bounded memory allows), after
// which another matcher must be used.
const char *grep_dfa_find(grep_dfa *dfa, const char *from, const char *to);

void grep_dfa_free(grep_dfa *dfa);
