// grep's automaton against the C library: for generated patterns and
// lines, both the automaton alone and grep's whole line search must select
// exactly the lines that regexec (or, for fixed strings, a substring search)
// selects line by line.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "text/grep.h"
#include "text/grep_dfa.h"

namespace {

struct rng {
	uint32_t state;
	uint32_t next()
	{
		state ^= state << 13;
		state ^= state >> 17;
		state ^= state << 5;
		return state;
	}
	unsigned below(unsigned n) { return next() % n; }
	bool one_in(unsigned n) { return below(n) == 0; }
	template <size_t N> const char *pick(const char *const (&items)[N]) { return items[below(N)]; }
};

struct search_case {
	std::vector<std::string> patterns;
	bool fixed;
	int flags;
	std::vector<std::string> lines;
};

std::string describe(const search_case &c)
{
	std::string s = c.fixed ? "-F" : (c.flags & REG_EXTENDED) ? "-E" : "-G";
	if (c.flags & REG_ICASE)
		s += " -i";
	for (const std::string &p : c.patterns)
		s += " -e '" + p + "'";
	s += " on";
	for (const std::string &l : c.lines)
		s += " [" + (l.size() > 40 ? l.substr(0, 40) + "...(" + std::to_string(l.size()) + ")" : l) + "]";
	return s;
}

std::string lower(std::string s)
{
	for (char &ch : s)
		ch = (char)tolower((unsigned char)ch);
	return s;
}

// The library, one line at a time; false when a pattern does not compile.
bool reference(const search_case &c, std::vector<int> &selected)
{
	std::vector<regex_t> res(c.patterns.size());
	for (size_t i = 0; i < c.patterns.size(); ++i)
		if (!c.fixed && regcomp(&res[i], c.patterns[i].c_str(), c.flags | REG_NOSUB) != 0) {
			for (size_t j = 0; j < i; ++j)
				regfree(&res[j]);
			return false;
		}
	for (size_t n = 0; n < c.lines.size(); ++n) {
		const std::string &line = c.lines[n];
		bool hit = false;
		for (size_t i = 0; i < c.patterns.size() && !hit; ++i) {
			if (c.fixed) {
				bool icase = c.flags & REG_ICASE;
				hit = (icase ? lower(line) : line).find(icase ? lower(c.patterns[i]) : c.patterns[i])
				      != std::string::npos;
			} else {
				regmatch_t m[1] = {{0, (regoff_t)line.size()}};
				hit = regexec(&res[i], line.data(), 1, m, REG_STARTEND) == 0;
			}
		}
		if (hit)
			selected.push_back((int)n);
	}
	if (!c.fixed)
		for (regex_t &re : res)
			regfree(&re);
	return true;
}

std::string joined(const search_case &c)
{
	std::string text;
	for (const std::string &l : c.lines)
		text += l + '\n';
	return text;
}

// Numbers of the lines from start to the end of text found by a search
// function, called again after each line it returns.
template <typename F> std::vector<int> scan(const std::string &text, F find)
{
	std::vector<int> selected;
	const char *from = text.data(), *to = from + text.size();
	while (from < to) {
		const char *line = find(from, to);
		if (!line)
			return {-1}; // gave up
		if (line == to)
			break;
		selected.push_back((int)std::count(text.data(), line, '\n'));
		from = (const char *)memchr(line, '\n', to - line) + 1;
	}
	return selected;
}

std::vector<grep_pattern> as_patterns(const search_case &c)
{
	std::vector<grep_pattern> list(c.patterns.size());
	for (size_t i = 0; i < list.size(); ++i) {
		memset(&list[i], 0, sizeof(grep_pattern));
		list[i].text = c.patterns[i].c_str();
		list[i].len = c.patterns[i].size();
	}
	return list;
}

struct outcome {
	bool compiled, automaton, gave_up;
};

outcome check(const search_case &c)
{
	std::vector<int> expected;
	if (!reference(c, expected)) {
		return {false, false, false};
	}
	std::string text = joined(c);

	std::vector<grep_pattern> list = as_patterns(c);
	grep_dfa *dfa = grep_dfa_new(list.data(), (unsigned)list.size(), c.fixed, c.flags);
	bool gave_up = false;
	if (dfa) {
		std::vector<int> got = scan(text, [&](const char *f, const char *t) { return grep_dfa_find(dfa, f, t); });
		gave_up = got == std::vector<int>{-1};
		if (!gave_up) {
			EXPECT_EQ(got, expected) << "automaton: " << describe(c);
		}
		grep_dfa_free(dfa);
	}

	// Where the automaton is not made, grep's search is the library's as before.
	grep_set_patterns(list.data(), (unsigned)list.size(), c.fixed, c.flags);
	grep_forget_hits();
	std::vector<int> got = scan(text, grep_find_line);
	if (dfa) {
		EXPECT_EQ(got, expected) << "grep: " << describe(c);
	}
	for (grep_pattern &p : list)
		if (p.compiled)
			regfree(&p.re);
	return {true, dfa != nullptr, gave_up};
}

// Pieces of expressions in both syntaxes; "\\(" and the like are written
// for basic expressions and turned round for extended ones.
const char *const atoms[] = {
	"a", "b", "A", "B", "0", ".", " ", ":", "-", "_", "\\.", "\\*", "\\[", "\xe9",
	"[ab]", "[^a]", "[a-c]", "[A-b]", "[[:digit:]]", "[[:alpha:]_]", "[]a]", "[^]a-]",
	"[[:space:]]", "[[:upper:]]", "[^[:lower:]0]", "[.]", "[*^]", "[\xe9-\xff]",
	"\\w", "\\W", "\\s", "\\S",
};
// Left to the library: they must only be given up on, never answered wrongly.
const char *const rare_atoms[] = {"\\<", "\\b", "\\B", "\\`", "\\1", "\\n"};
const char *const repeats[] = {"*", "\\+", "\\?", "\\{2\\}", "\\{1,\\}", "\\{0,2\\}", "\\{,2\\}", "\\{1,3\\}"};
const char *const junk = "ab^$*+?.[]{}()|\\-:,1";

std::string to_extended(const std::string &bre)
{
	std::string out;
	for (size_t i = 0; i < bre.size(); ++i) {
		char ch = bre[i];
		if (ch == '\\' && i + 1 < bre.size() && strchr("(){}|+?", bre[i + 1])) {
			out += bre[++i];
		} else if (strchr("(){}|+?", ch)) {
			out += '\\';
			out += ch;
		} else {
			out += ch;
		}
	}
	return out;
}

std::string expression(rng &r, int depth)
{
	std::string s;
	int pieces = (int)r.below(4);
	for (int i = 0; i < pieces; ++i) {
		std::string atom = depth < 2 && r.one_in(5) ? "\\(" + expression(r, depth + 1) + "\\)" : r.pick(atoms);
		if (r.one_in(3))
			atom += r.pick(repeats);
		else if (r.one_in(8))
			atom = r.one_in(2) ? "^" : "$";
		else if (r.one_in(40))
			atom = r.pick(rare_atoms);
		s += atom;
	}
	if (depth < 2 && r.one_in(4))
		s += "\\|" + expression(r, depth + 1);
	return s;
}

std::string pattern(rng &r, bool fixed, bool extended, bool with_run)
{
	std::string s;
	if (fixed || r.one_in(10)) { // fixed strings, and raw text of special characters
		const char *chars = fixed ? "aAbB0 :-\xe9" : junk;
		for (unsigned n = r.below(6); n; --n)
			s += chars[r.below((unsigned)strlen(chars))];
		return s;
	}
	// A leading run of plain text brings in the pre-filters on runs.
	static const char *const runs[] = {"ab", "a:", "B0", "ba"};
	s = (with_run ? r.pick(runs) : "") + expression(r, 0);
	return extended ? to_extended(s) : s;
}

std::string line(rng &r)
{
	static const char chars[] = "aaabbAB01 :-_.*[]()|\\^$\xe9\xff\t";
	std::string s;
	unsigned len = r.one_in(50) ? 3000 + r.below(3000) : r.below(12);
	for (unsigned n = 0; n < len; ++n)
		s += chars[r.below(sizeof(chars) - 1)];
	return s;
}

} // namespace

TEST(GrepAutomaton, AgreesWithTheLibraryOnGeneratedCases)
{
	rng r = {20261221};
	int compiled = 0, automaton = 0;
	const int total = 3000;
	for (int i = 0; i < total; ++i) {
		search_case c;
		c.fixed = r.one_in(6);
		bool extended = !c.fixed && r.one_in(2);
		c.flags = (extended ? REG_EXTENDED : 0) | (r.one_in(4) ? REG_ICASE : 0);
		unsigned count = r.one_in(4) ? 2 + r.below(5) : 1;
		bool with_runs = r.one_in(3);
		for (unsigned k = 0; k < count; ++k)
			c.patterns.push_back(pattern(r, c.fixed, extended, with_runs));
		for (unsigned n = 1 + r.below(8); n; --n)
			c.lines.push_back(line(r));
		outcome o = check(c);
		compiled += o.compiled;
		automaton += o.automaton;
		if (HasFailure())
			break;
	}
	// Most generated expressions are within the automaton's reach.
	EXPECT_GT(compiled, total / 2);
	EXPECT_GT(automaton, compiled * 3 / 5);
}

// Patterns that make automata large: the same answers, in bounded time and
// memory (the automaton may give up and leave them to the library).
TEST(GrepAutomaton, LargeAutomataAndLongLines)
{
	std::string as(3000, 'a'); // regexec takes quadratic time on the first case
	std::string ab;
	rng r = {7};
	for (int i = 0; i < 4000; ++i)
		ab += (r.one_in(2) ? 'a' : 'b');
	std::vector<std::string> ab_lines;
	for (int i = 0; i < 200; ++i)
		ab_lines.push_back(ab.substr(i * 17 % 3000, 40 + i % 300));
	struct {
		const char *pattern;
		int flags;
		std::vector<std::string> lines;
		bool automaton_copes; // else it is not made, or it gives up
	} cases[] = {
		{"(a|aa)*b", REG_EXTENDED, {as, as + "b", "b"}, true},
		{".{1,1000}", REG_EXTENDED, {"", "x", as}, true},
		{"^.{1000}$", REG_EXTENDED, {std::string(999, 'x'), std::string(1000, 'x'), std::string(1001, 'x')}, true},
		{"a.{300}b", REG_EXTENDED, ab_lines, false},
		{"(a|b)*a(a|b){11}$", REG_EXTENDED, ab_lines, false},
		{"a\\{2,7\\}b[ab]\\{30\\}", REG_ICASE, ab_lines, false},
		{"a{32767}", REG_EXTENDED, {as}, false},
	};
	for (auto &k : cases) {
		search_case c = {{k.pattern}, false, k.flags, k.lines};
		outcome o = check(c);
		EXPECT_TRUE(o.compiled) << k.pattern;
		EXPECT_EQ(o.automaton && !o.gave_up, k.automaton_copes) << k.pattern;
	}
}
