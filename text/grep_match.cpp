// Finding the next matching line in a block of whole lines.
//
// A line matches when any pattern matches it. Rather than testing line
// after line, the block is searched as one text wherever that gives the
// same answer: fixed strings with memchr on their least common byte (under
// -i in a lower-cased copy) (a string without a newline can
// only occur inside one line), and a single regular expression with
// REG_NEWLINE, under which `.`, `[^...]`, `^` and `$` keep to lines. When
// that expression holds a run of plain characters that every match must
// contain, only the lines holding that run are given to the expression.
// Several regular expressions, or one containing a newline or a text
// anchor, are tested line by line in list order, which also keeps the
// moment each is first compiled.
//
// Those are the library's ways. Where the patterns allow, the automaton of
// grep_dfa.cpp takes their place (after the required run, if there is one),
// and gives the same answers faster; should it give up, they take over.
#include "grep.h"
#include "grep_dfa.h"
#include "bracket.h"

#include <cctype>
#include <climits>

namespace {

enum strategy { FIXED_STRINGS, ONE_REGEX, LITERAL_THEN_REGEX, EACH_LINE };

grep_pattern *patterns;
unsigned pattern_count;
strategy how;
int flags;

// The required run, lower-cased under REG_ICASE, and for that case a
// lower-cased copy of the region being searched.
char *literal;
size_t literal_len;
bool literal_is_all; // the expression is nothing but the run
bool literal_starts; // every match begins with the run
char *folded;
size_t folded_cap;
const char *folded_from, *folded_to;

grep_dfa *dfa;      // null: the library's ways
bool dfa_tried;     // made at the first search, which compiles the expressions
bool by_runs;       // several expressions, each with a required run

void compile(grep_pattern &p, int extra_flags)
{
	if (!p.compiled) {
		xregcomp(&p.re, p.text, flags | extra_flags);
		p.compiled = true;
	}
}

const char *line_start(const char *from, const char *at)
{
	const char *nl = (const char *)memrchr(from, '\n', at - from);
	return nl ? nl + 1 : from;
}

bool regex_matches(grep_pattern &p, const char *line, const char *end)
{
	regmatch_t m[1];
	m[0].rm_so = 0;
	m[0].rm_eo = end - line;
	return regexec(&p.re, line, 1, m, REG_STARTEND) == 0;
}

// The last line's newline is left out of the searched text, so that `^`
// cannot match the empty rest after it. A match may still run on across
// a newline (\s and [[:space:]] take one): then its first line is tested
// on its own.
const char *find_one_regex(const char *from, const char *to)
{
	grep_pattern &p = patterns[0];
	compile(p, REG_NEWLINE);
	while (from < to) {
		regmatch_t m[1];
		m[0].rm_so = 0;
		m[0].rm_eo = to - 1 - from;
		if (regexec(&p.re, from, 1, m, REG_STARTEND) != 0)
			return to;
		const char *line = line_start(from, from + m[0].rm_so);
		const char *end = (const char *)rawmemchr(from + m[0].rm_so, '\n');
		if (from + m[0].rm_eo <= end || regex_matches(p, line, end))
			return line;
		from = end + 1;
	}
	return to;
}

// Case folding of the C locale, the only one grep runs in.
inline char fold(unsigned char c)
{
	return (char)((unsigned)(c - 'A') < 26u ? c + ('a' - 'A') : c);
}

// Eight bytes at a time: a byte from 'A' to 'Z' gets the 0x20 bit. Each
// byte is handled on its own, so byte order does not matter.
void fold_block(char *dst, const char *src, size_t n)
{
	const uint64_t ones = 0x0101010101010101ull, high = 0x8080808080808080ull;
	size_t i = 0;
	for (; i + 8 <= n; i += 8) {
		uint64_t x;
		memcpy(&x, src + i, 8);
		uint64_t low7 = x & ~high;
		uint64_t from_a = low7 + ones * (0x80 - 'A');      // high bit: byte >= 'A'
		uint64_t past_z = low7 + ones * (0x80 - 'Z' - 1);  // high bit: byte > 'Z'
		uint64_t upper = from_a & ~past_z & ~x & high;
		x |= upper >> 2;
		memcpy(dst + i, &x, 8);
	}
	for (; i < n; ++i)
		dst[i] = fold(src[i]);
}

// Characters that stand for themselves outside brackets in both syntaxes.
bool is_plain(unsigned char c)
{
	return isalnum(c) || (c && strchr(" _-:/=,@!%#'\"<>;&~`", c));
}

// The longest run of plain characters outside groups and brackets that
// every match contains: none when the expression has alternatives, and a
// character followed by a repetition does not count.
void find_required_literal(const char *p, bool extended)
{
	literal_len = 0;
	if (extended ? strchr(p, '|') != nullptr : strstr(p, "\\|") != nullptr)
		return;
	const char *start = p;
	const char *best = p, *run = p;
	size_t best_len = 0, run_len = 0;
	int depth = 0;
	while (*p) {
		unsigned char c = *p;
		if (depth == 0 && is_plain(c)) {
			if (!run_len)
				run = p;
			++run_len;
			++p;
			continue;
		}
		bool repeat = c == '*' || (extended ? c == '+' || c == '?' || c == '{'
		                                    : c == '\\' && (p[1] == '{' || p[1] == '?' || p[1] == '+'));
		if (repeat && run_len)
			--run_len;
		if (run_len > best_len) {
			best = run;
			best_len = run_len;
		}
		run_len = 0;
		if (c == '[') {
			p = bracket_expression_end_or_nul(p);
			continue;
		}
		if (extended ? c == '{' : c == '\\' && p[1] == '{') { // an interval's bounds are no text
			const char *close = strstr(p, extended ? "}" : "\\}");
			p = close ? close + (extended ? 1 : 2) : p + strlen(p);
			continue;
		}
		if (c == '\\') {
			if (!extended && p[1] == '(')
				++depth;
			if (!extended && p[1] == ')')
				--depth;
			p += p[1] ? 2 : 1;
			continue;
		}
		if (extended && c == '(')
			++depth;
		if (extended && c == ')')
			--depth;
		++p;
	}
	if (run_len > best_len) {
		best = run;
		best_len = run_len;
	}
	if (best_len < 2) // a single character is as cheap for the expression
		return;
	literal = zl_xstrndup(best, (int)best_len);
	literal_len = best_len;
	literal_starts = best == start;
	literal_is_all = !*p && literal_starts && best_len == (size_t)(p - start);
	if (flags & REG_ICASE)
		for (size_t i = 0; i < literal_len; ++i)
			literal[i] = fold(literal[i]);
}

// The byte of a text least likely to be frequent in logs and prose, by a
// rough order of frequency: bytes not listed count as the rarest.
size_t rare_position(const char *text, size_t len)
{
	static const char common[] = " etaoinsrldcum0123456789hpgfbwy.vk-:";
	size_t best = 0;
	int best_rank = INT_MAX;
	for (size_t i = 0; i < len; ++i) {
		const char *at = text[i] ? strchr(common, text[i]) : nullptr;
		int rank = at ? (int)(sizeof(common) - (at - common)) : 0;
		if (rank < best_rank) {
			best = i;
			best_rank = rank;
		}
	}
	return best;
}

// memchr finds the rare byte, memcmp checks the rest: faster than memmem,
// whose set-up is paid on every call.
const char *search(const char *from, const char *to, const char *text, size_t len)
{
	if (!len)
		return from;
	size_t rare = rare_position(text, len);
	for (const char *p = from + rare; p < to; ++p) {
		p = (const char *)memchr(p, text[rare], to - p);
		if (!p)
			break;
		const char *start = p - rare;
		if ((size_t)(to - start) >= len && memcmp(start, text, len) == 0)
			return start;
	}
	return nullptr;
}

// Under REG_ICASE a text (already lower-cased) is searched in a
// lower-cased copy of the region, made once per region.
const char *find_text(const char *from, const char *to, const char *text, size_t len)
{
	if (!(flags & REG_ICASE))
		return search(from, to, text, len);
	if (to != folded_to || from < folded_from) {
		size_t n = to - from;
		if (n > folded_cap) {
			folded_cap = n;
			folded = (char *)xrealloc(folded, n);
		}
		fold_block(folded, from, n);
		folded_from = from;
		folded_to = to;
	}
	const char *base = folded + (from - folded_from);
	const char *hit = search(base, base + (to - from), text, len);
	return hit ? from + (hit - base) : nullptr;
}

const char *find_literal(const char *from, const char *to)
{
	return find_text(from, to, literal, literal_len);
}

const char *find_fixed(const char *from, const char *to)
{
	const char *first = to;
	for (unsigned i = 0; i < pattern_count; ++i) {
		grep_pattern &p = patterns[i];
		if (memchr(p.text, '\n', p.len)) // a line never holds a newline
			continue;
		if (!p.hit_known || (p.hit && p.hit < from)) {
			p.hit = find_text(from, to, p.text, p.len);
			p.hit_known = true;
		}
		if (p.hit && p.hit < first)
			first = p.hit;
	}
	return first == to ? to : line_start(from, first);
}

const char *find_literal_then_regex(const char *from, const char *to)
{
	grep_pattern &p = patterns[0];
	compile(p, REG_NOSUB);
	while (const char *hit = find_literal(from, to)) {
		const char *line = line_start(from, hit);
		const char *end = (const char *)memchr(hit, '\n', to - hit);
		if (literal_is_all || regex_matches(p, line, end))
			return line;
		from = end + 1;
	}
	return to;
}

// When every match begins with the run, no match in the line begins
// before the run's first occurrence, and the automaton can start there.
const char *find_literal_then_automaton(const char *from, const char *to)
{
	while (const char *hit = find_literal(from, to)) {
		const char *line = line_start(from, hit);
		const char *end = (const char *)memchr(hit, '\n', to - hit) + 1;
		const char *found = grep_dfa_find(dfa, literal_starts ? hit : line, end);
		if (!found)
			return nullptr; // the automaton gave up
		if (found != end)
			return line;
		from = end;
	}
	return to;
}

// Several expressions, each with a required run: only the lines holding
// one of the runs go to the automaton. Each run's next occurrence is
// remembered, as for fixed strings.
const char *find_runs_then_automaton(const char *from, const char *to)
{
	for (;;) {
		const char *first = to;
		for (unsigned i = 0; i < pattern_count; ++i) {
			grep_pattern &p = patterns[i];
			if (!p.hit_known || (p.hit && p.hit < from)) {
				p.hit = find_text(from, to, p.run, p.run_len);
				p.hit_known = true;
			}
			if (p.hit && p.hit < first)
				first = p.hit;
		}
		if (first == to)
			return to;
		const char *line = line_start(from, first);
		const char *end = (const char *)memchr(first, '\n', to - first) + 1;
		const char *found = grep_dfa_find(dfa, line, end);
		if (found != end)
			return found; // the line, or null when the automaton gave up
		from = end;
	}
}

// The required runs of up to four expressions, for find_runs_then_automaton.
bool find_runs(void)
{
	if (pattern_count > 4)
		return false;
	for (unsigned i = 0; i < pattern_count; ++i) {
		find_required_literal(patterns[i].text, flags & REG_EXTENDED);
		patterns[i].run = literal;
		patterns[i].run_len = literal_len;
		literal = nullptr;
		if (!literal_len)
			return false;
		literal_len = 0;
	}
	return true;
}

// The automaton, where the patterns allow one. The expressions are compiled
// first, just as the library's ways would at this moment; several are
// compiled quietly, so that a bad one is still reported only when the line
// scan reaches it.
void prepare_automaton(void)
{
	if (how == FIXED_STRINGS) {
		if (pattern_count > 4) // up to four, memchr for each is faster
			dfa = grep_dfa_new(patterns, pattern_count, true, flags);
		return;
	}
	if (how == EACH_LINE) {
		for (unsigned i = 0; i < pattern_count; ++i) {
			grep_pattern &p = patterns[i];
			if (!p.compiled) {
				if (regcomp(&p.re, p.text, flags | REG_NOSUB) != 0)
					return;
				p.compiled = true;
			}
		}
	} else if (how == ONE_REGEX) {
		compile(patterns[0], REG_NEWLINE);
	} else {
		compile(patterns[0], REG_NOSUB);
		if (literal_is_all)
			return;
	}
	dfa = grep_dfa_new(patterns, pattern_count, false, flags);
	by_runs = dfa && how == EACH_LINE && find_runs();
}

bool line_matches(const char *line, const char *end)
{
	for (unsigned i = 0; i < pattern_count; ++i) {
		grep_pattern &p = patterns[i];
		compile(p, REG_NOSUB);
		if (regex_matches(p, line, end))
			return true;
	}
	return false;
}

const char *find_each_line(const char *from, const char *to)
{
	while (from < to) {
		const char *nl = (const char *)memchr(from, '\n', to - from);
		if (line_matches(from, nl))
			return from;
		from = nl + 1;
	}
	return to;
}

// Expressions of plain characters only, alone or as alternatives, match
// just where the same fixed strings occur. Returns the number of strings
// and, when out is given, stores them there; 0 when an expression holds
// anything else or an empty alternative.
unsigned plain_alternatives(const grep_pattern *list, unsigned count, bool extended, grep_pattern *out)
{
	const char *bar = extended ? "|" : "\\|";
	unsigned n = 0;
	for (unsigned i = 0; i < count; ++i) {
		const char *p = list[i].text, *end = p + list[i].len;
		for (;;) {
			const char *cut = strstr(p, bar);
			if (!cut)
				cut = end;
			if (cut == p)
				return 0;
			for (const char *q = p; q < cut; ++q)
				if (!is_plain(*q))
					return 0;
			if (out) {
				memset(&out[n], 0, sizeof(grep_pattern));
				out[n].text = zl_xstrndup(p, (int)(cut - p));
				out[n].len = cut - p;
			}
			++n;
			if (cut == end)
				break;
			p = cut + strlen(bar);
		}
	}
	return n;
}

} // namespace

void grep_set_patterns(grep_pattern *list, unsigned count, bool fixed, int regcomp_flags)
{
	if (!fixed) {
		unsigned n = plain_alternatives(list, count, regcomp_flags & REG_EXTENDED, nullptr);
		if (n > 1) {
			grep_pattern *strings = (grep_pattern *)xmalloc(n * sizeof(grep_pattern));
			plain_alternatives(list, count, regcomp_flags & REG_EXTENDED, strings);
			list = strings;
			count = n;
			fixed = true;
		}
	}
	patterns = list;
	pattern_count = count;
	flags = regcomp_flags;
	grep_dfa_free(dfa);
	dfa = nullptr;
	dfa_tried = false;
	by_runs = false;
	free(literal);
	literal = nullptr;
	literal_len = 0;
	folded_to = nullptr;
	// The anchors \` and \' mean the ends of the searched text, so an
	// expression holding them must see one line at a time.
	const char *text = list[0].text;
	bool by_block = count == 1 && !memchr(text, '\n', list[0].len) && !strstr(text, "\\`")
	                && !strstr(text, "\\'");
	if (fixed) {
		how = FIXED_STRINGS;
		if (flags & REG_ICASE)
			for (unsigned i = 0; i < count; ++i) {
				char *lower = zl_xstrndup(list[i].text, (int)list[i].len);
				fold_block(lower, lower, list[i].len);
				list[i].text = lower;
			}
	} else if (by_block) {
		find_required_literal(text, regcomp_flags & REG_EXTENDED);
		how = literal_len ? LITERAL_THEN_REGEX : ONE_REGEX;
	} else {
		how = EACH_LINE;
	}
}

const char *grep_find_line(const char *from, const char *to)
{
	if (from == to)
		return to;
	if (!dfa_tried) {
		dfa_tried = true;
		prepare_automaton();
	}
	if (dfa) {
		const char *line = how == LITERAL_THEN_REGEX ? find_literal_then_automaton(from, to)
		                   : by_runs               ? find_runs_then_automaton(from, to)
		                                           : grep_dfa_find(dfa, from, to);
		if (line)
			return line;
		grep_dfa_free(dfa); // it gave up
		dfa = nullptr;
	}
	switch (how) {
	case FIXED_STRINGS:
		return find_fixed(from, to);
	case ONE_REGEX:
		return find_one_regex(from, to);
	case LITERAL_THEN_REGEX:
		return find_literal_then_regex(from, to);
	default:
		return find_each_line(from, to);
	}
}

void grep_forget_hits(void)
{
	for (unsigned i = 0; i < pattern_count; ++i)
		patterns[i].hit_known = false;
	folded_to = nullptr;
}
