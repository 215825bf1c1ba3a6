// sed's regular expressions: compiled once, with a run of plain characters
// that every match must contain looked for before the expression is run.
//
// Most lines of a typical input do not match; memmem rejects them far
// faster than regexec, and an expression that is nothing but plain
// characters needs regexec at all.
#include "sed.h"

namespace {

// Builds the longest run of characters that every match contains. Only
// the top level of an expression without alternation is looked at; a
// character under a quantifier, anything inside a group and every
// special construct end a run without joining it.
struct run_finder {
	const char *best = nullptr;
	size_t best_len = 0;
	char *run;
	size_t len = 0;
	bool pure = true; // nothing but plain characters so far

	void end_run()
	{
		if (len > best_len) {
			free((void *)best);
			best = zl_xstrndup(run, (int)len);
			best_len = len;
		}
		len = 0;
	}
	void special()
	{
		pure = false;
		end_run();
	}
	void quantifier() // applies to the run's last character, if the run holds it
	{
		if (len)
			--len;
		special();
	}
};

// Characters a backslash turns into themselves in either syntax.
bool escaped_plain(char c)
{
	return c && strchr(".[]*^$\\/", c);
}

const char *skip_bracket(const char *p)
{
	++p; // the '['
	if (*p == '^')
		++p;
	if (*p == ']')
		++p;
	while (*p && *p != ']') {
		if (*p == '[' && (p[1] == ':' || p[1] == '.' || p[1] == '=')) {
			const char *close = strchr(p + 2, p[1]);
			while (close && close[1] != ']')
				close = strchr(close + 1, p[1]);
			p = close ? close + 2 : p + 1;
		} else {
			++p;
		}
	}
	return *p ? p + 1 : p;
}

// Fills rx->literal; gives up (no literal) where the syntax is unclear.
void find_literal(sed_regex *rx, const char *text, bool extended)
{
	run_finder f;
	f.run = (char *)xmalloc(strlen(text) + 1);
	int depth = 0;
	const char *p = text;
	if (*p == '^') {
		f.pure = false;
		++p;
	}
	while (*p) {
		char c = *p;
		if (c == '\\') {
			char d = p[1];
			if (!d) {
				f.special();
				break;
			}
			p += 2;
			if (escaped_plain(d) || (extended && strchr("+?(){}|", d))) {
				if (depth == 0)
					f.run[f.len++] = d;
				else
					f.special();
				f.pure &= depth == 0;
				continue;
			}
			if (extended) {
				f.special(); // \1, \w, \< and the like
				continue;
			}
			switch (d) {
			case '|':
				f.best_len = 0;
				goto done;
			case '(':
				++depth;
				f.special();
				break;
			case ')':
				--depth;
				f.special();
				break;
			case '{':
				f.quantifier();
				while (*p && !(p[0] == '\\' && p[1] == '}'))
					++p;
				if (*p)
					p += 2;
				break;
			case '+':
			case '?':
				f.quantifier();
				break;
			default:
				f.special();
			}
			continue;
		}
		if (extended && c == '|') {
			f.best_len = 0;
			goto done;
		}
		if (extended && (c == '(' || c == ')')) {
			depth += c == '(' ? 1 : -1;
			f.special();
		} else if (c == '*' || (extended && (c == '+' || c == '?'))) {
			f.quantifier();
		} else if (extended && c == '{') {
			f.quantifier();
			while (*p && *p != '}')
				++p;
			if (!*p)
				break;
		} else if (c == '[') {
			f.special();
			p = skip_bracket(p);
			continue;
		} else if (c == '.' || c == '^' || c == '$') {
			f.special();
		} else if (depth == 0) {
			f.run[f.len++] = c;
		} else {
			f.special();
		}
		++p;
	}
	f.end_run();
done:
	free(f.run);
	if (f.best_len) {
		rx->literal = (char *)f.best;
		rx->literal_len = f.best_len;
		rx->literal_only = f.pure && f.best_len == strlen(text);
	} else {
		free((void *)f.best);
	}
}

} // namespace

sed_regex *sed_compile_regex(const char *text, int flags)
{
	sed_regex *rx = (sed_regex *)xcalloc(1, sizeof *rx);
	xregcomp(&rx->re, text, flags);
	// Case folding would need a folded search; under REG_NEWLINE a
	// newline in the text is not a plain character.
	if (!(flags & REG_ICASE) && !((flags & REG_NEWLINE) && strchr(text, '\n')))
		find_literal(rx, text, flags & REG_EXTENDED);
	return rx;
}

bool sed_regex_search(sed_regex *rx, const char *text, size_t len, size_t from, regmatch_t *m,
                      size_t nmatch)
{
	if (rx->literal) {
		const char *hit = (const char *)memmem(text + from, len - from, rx->literal, rx->literal_len);
		if (!hit)
			return false;
		if (rx->literal_only) {
			if (nmatch) {
				m[0].rm_so = hit - text;
				m[0].rm_eo = m[0].rm_so + rx->literal_len;
				for (size_t i = 1; i < nmatch; ++i)
					m[i].rm_so = m[i].rm_eo = -1;
			}
			return true;
		}
	}
	regmatch_t whole[1];
	regmatch_t *pm = nmatch ? m : whole;
	pm[0].rm_so = from;
	pm[0].rm_eo = len;
	return regexec(&rx->re, text, nmatch, pm, REG_STARTEND) == 0;
}
