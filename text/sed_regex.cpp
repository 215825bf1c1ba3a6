// sed's regular expressions: compiled once, with a run of plain characters
// that every match must contain looked for before the expression is run.
//
// Most lines of a typical input do not match; memmem rejects them far
// faster than regexec, and an expression that is nothing but plain
// characters needs no regexec at all.
#include "sed.h"
#include "bracket.h"

namespace {

// Builds the longest run of characters that every match contains. A
// character under a quantifier, anything inside a group that is optional,
// repeated or holds alternatives, and every special construct end a run
// without joining it; alternatives at the top level leave no run at all.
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

enum token_kind { T_CHAR, T_OPEN, T_CLOSE, T_OR, T_QUANTIFIER, T_SPECIAL, T_END };

struct token {
	token_kind kind;
	char c;
};

// Characters a backslash turns into themselves in either syntax.
bool escaped_plain(char c)
{
	return c && strchr(".[]*^$\\/", c);
}

// Past the end of an interval: the closing brace (after a backslash in
// basic syntax), or the end of the text.
const char *skip_interval(const char *p, bool extended)
{
	while (*p && !(extended ? *p == '}' : p[0] == '\\' && p[1] == '}'))
		++p;
	return *p ? p + (extended ? 1 : 2) : p;
}

token next_token(const char **pp, bool extended)
{
	const char *p = *pp;
	token t = {T_SPECIAL, 0};
	char c = *p++;
	if (!c) {
		t.kind = T_END;
		--p;
	} else if (c == '\\') {
		char d = *p;
		if (d)
			++p;
		if (escaped_plain(d) || (extended && d && strchr("+?(){}|", d)))
			t = {T_CHAR, d};
		else if (!extended && d == '(')
			t.kind = T_OPEN;
		else if (!extended && d == ')')
			t.kind = T_CLOSE;
		else if (!extended && d == '|')
			t.kind = T_OR;
		else if (!extended && (d == '+' || d == '?'))
			t.kind = T_QUANTIFIER;
		else if (!extended && d == '{') {
			t.kind = T_QUANTIFIER;
			p = skip_interval(p, false);
		}
		// else \1, \w, \< and the like: special
	} else if (c == '[') {
		p = bracket_expression_end_or_nul(p - 1); // unclosed: regcomp has refused it already
	} else if (c == '*' || (extended && (c == '+' || c == '?'))) {
		t.kind = T_QUANTIFIER;
	} else if (extended && c == '{') {
		t.kind = T_QUANTIFIER;
		p = skip_interval(p, true);
	} else if (extended && (c == '(' || c == ')' || c == '|')) {
		t.kind = c == '(' ? T_OPEN : c == ')' ? T_CLOSE : T_OR;
	} else if (c != '.' && c != '^' && c != '$') {
		t = {T_CHAR, c};
	}
	*pp = p;
	return t;
}

// Whether the group whose text starts at p must match as it stands: no
// alternatives at its own level and no quantifier after it.
bool plain_group(const char *p, bool extended)
{
	for (int level = 0;;) {
		token t = next_token(&p, extended);
		if (t.kind == T_END || (t.kind == T_OR && level == 0))
			return false;
		if (t.kind == T_OPEN)
			++level;
		if (t.kind == T_CLOSE && level-- == 0)
			return next_token(&p, extended).kind != T_QUANTIFIER;
	}
}

// Fills rx->literal when a run is known.
void find_literal(sed_regex *rx, const char *text, bool extended)
{
	run_finder f;
	f.run = (char *)xmalloc(strlen(text) + 1);
	const char *p = text;
	if (*p == '^') {
		f.pure = false;
		++p;
	}
	unsigned depth = 0, opaque = 0;
	uint32_t opaque_levels = 0; // bit n: the group at depth n does not count
	for (token t; (t = next_token(&p, extended)).kind != T_END;) {
		switch (t.kind) {
		case T_CHAR:
			if (opaque)
				f.special();
			else
				f.run[f.len++] = t.c;
			break;
		case T_QUANTIFIER:
			f.quantifier();
			break;
		case T_OR:
			if (depth == 0) {
				f.best_len = 0;
				goto done;
			}
			f.special();
			break;
		case T_OPEN: {
			bool plain = depth < 32 && plain_group(p, extended);
			if (!plain) {
				++opaque;
				f.special();
				if (depth < 32)
					opaque_levels |= 1u << depth;
			}
			f.pure = false;
			++depth;
			break;
		}
		case T_CLOSE:
			if (depth == 0) {
				f.special();
				break;
			}
			--depth;
			if (depth >= 32 || (opaque_levels & (1u << depth))) {
				opaque_levels &= ~(depth < 32 ? 1u << depth : 0);
				--opaque;
				f.special();
			}
			break;
		default:
			f.special();
		}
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
