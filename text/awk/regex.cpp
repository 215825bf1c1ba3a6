// awk regular expressions: compiling (extended syntax, a case-folding
// form on demand), a literal run that every match must contain as a
// quick test before the matcher, and a small cache for expressions that
// are computed strings.
#include "text/awk/awk.h"

namespace awk {

bool ignore_case;

static bool is_special(char c)
{
	return strchr(".[]()*+?{}|^$\\", c) != nullptr;
}

// The longest run of plain characters outside groups and brackets that is
// not made optional by a following *, ? or {; none when the expression has
// an alternation. pure: the whole expression is that run.
static void find_literal(Regex *r)
{
	const char *p = r->text;
	char *run = (char *)xmalloc(strlen(p) + 1);
	size_t n = 0, best = 0;
	bool pure = true;
	int depth = 0;
	auto end_run = [&]() {
		if (n > best) {
			free(r->literal);
			r->literal = zl_xstrndup(run, (int)n);
			best = n;
		}
		n = 0;
	};
	while (*p) {
		char c = *p;
		const char *next = p + 1;
		bool literal = false;
		if (c == '\\') {
			// an escaped special character stands for itself; any other
			// escape (\y, \<, \w of the library) matches no fixed text
			if (p[1] && (is_special(p[1]) || p[1] == '/')) {
				c = p[1];
				literal = true;
			}
			next = p[1] ? p + 2 : p + 1;
		} else if (!is_special(c)) {
			literal = true;
		}
		if (c == '|' && !literal && depth == 0) { // an alternative: nothing is required
			free(run);
			free(r->literal);
			r->literal = nullptr;
			r->literal_len = 0;
			r->pure = false;
			return;
		}
		if (c == '{' && !literal) {
			const char *close = strchr(p, '}');
			next = close ? close + 1 : p + strlen(p);
		} else if (c == '(' && !literal) {
			++depth;
		} else if (c == ')' && !literal) {
			--depth;
		} else if (c == '[' && !literal) {
			// skip the bracket expression
			const char *q = p + 1;
			if (*q == '^')
				++q;
			if (*q == ']')
				++q;
			while (*q && *q != ']') {
				if (*q == '[' && (q[1] == ':' || q[1] == '.' || q[1] == '=')) {
					const char *close = strstr(q + 2, q[1] == ':' ? ":]" : q[1] == '.' ? ".]" : "=]");
					q = close ? close + 2 : q + strlen(q);
					continue;
				}
				++q;
			}
			next = *q ? q + 1 : q;
		}
		bool optional = *next == '*' || *next == '?' || *next == '{';
		if (literal && depth == 0 && !optional) {
			run[n++] = c;
			if (*next == '+') {
				end_run();
				pure = false;
				++next;
			}
		} else {
			pure = false;
			end_run();
		}
		p = next;
	}
	end_run();
	free(run);
	r->literal_len = best;
	r->pure = pure && depth == 0;
	if (r->pure && !r->literal)
		r->literal = zl_xstrdup("");
}

// The escapes awk gives a regular expression beyond the library's:
// \t, \n and the like stand for their characters, \/ and \" for / and ".
static char *awk_escapes(const char *text)
{
	char *out = (char *)xmalloc(strlen(text) + 1), *o = out;
	static const char letters[] = "ntrfvab", bytes[] = "\n\t\r\f\v\a\b";
	for (const char *p = text; *p; ++p) {
		if (*p != '\\' || !p[1]) {
			*o++ = *p;
			continue;
		}
		const char *l = strchr(letters, p[1]);
		if (l) {
			*o++ = bytes[l - letters];
		} else if (p[1] == '/' || p[1] == '"') {
			*o++ = p[1];
		} else {
			*o++ = '\\';
			*o++ = p[1];
		}
		++p;
	}
	*o = 0;
	return out;
}

Regex *regex_compile(const char *text)
{
	Regex *r = (Regex *)xcalloc(1, sizeof(Regex));
	r->text = awk_escapes(text);
	xregcomp(&r->re, r->text, REG_EXTENDED);
	xregcomp(&r->re_test, r->text, REG_EXTENDED | REG_NOSUB);
	find_literal(r);
	return r;
}

static void regex_free(Regex *r)
{
	regfree(&r->re);
	regfree(&r->re_test);
	if (r->icase_compiled)
		regfree(&r->re_icase);
	if (r->lines_compiled)
		regfree(&r->re_lines);
	free(r->text);
	free(r->literal);
	free(r);
}

Regex *regex_dynamic(Cell *c)
{
	static Regex *cache[64];
	static char *keys[64];
	size_t len;
	const char *text = str_of(c, &len);
	unsigned slot = name_hash(text, len) & 63;
	if (cache[slot] && strcmp(keys[slot], text) == 0)
		return cache[slot];
	if (cache[slot]) {
		regex_free(cache[slot]);
		free(keys[slot]);
	}
	cache[slot] = regex_compile(text);
	keys[slot] = zl_xstrdup(text);
	return cache[slot];
}

static regex_t *matcher(Regex *r)
{
	if (!ignore_case)
		return &r->re;
	if (!r->icase_compiled) {
		xregcomp(&r->re_icase, r->text, REG_EXTENDED | REG_ICASE);
		r->icase_compiled = true;
	}
	return &r->re_icase;
}

bool regex_find(Regex *r, const char *p, size_t len, size_t start, size_t *so, size_t *eo,
                regmatch_t *sub, int nsub)
{
	if (!ignore_case && r->literal) {
		const char *hit = (const char *)memmem(p + start, len - start, r->literal, r->literal_len);
		if (!hit)
			return false;
		if (r->pure) {
			*so = hit - p;
			*eo = *so + r->literal_len;
			for (int i = 0; i < nsub; ++i)
				sub[i].rm_so = sub[i].rm_eo = -1;
			if (nsub) {
				sub[0].rm_so = (regoff_t)*so;
				sub[0].rm_eo = (regoff_t)*eo;
			}
			return true;
		}
	}
	regmatch_t one[1];
	regmatch_t *m = nsub ? sub : one;
	m[0].rm_so = (regoff_t)start;
	m[0].rm_eo = (regoff_t)len;
	int flags = REG_STARTEND | (start ? REG_NOTBOL : 0);
	if (regexec(matcher(r), p, nsub ? nsub : 1, m, flags) != 0)
		return false;
	*so = m[0].rm_so;
	*eo = m[0].rm_eo;
	return true;
}

bool regex_find_lines(Regex *r, const char *p, size_t len, size_t *so, size_t *eo)
{
	if (!r->lines_compiled) {
		xregcomp(&r->re_lines, r->text, REG_EXTENDED | REG_NEWLINE);
		r->lines_compiled = true;
	}
	regmatch_t m[1];
	m[0].rm_so = 0;
	m[0].rm_eo = (regoff_t)len;
	if (regexec(&r->re_lines, p, 1, m, REG_STARTEND) != 0)
		return false;
	*so = m[0].rm_so;
	*eo = m[0].rm_eo;
	return true;
}

bool regex_test(Regex *r, const char *p, size_t len)
{
	if (!ignore_case && r->literal) {
		if (!memmem(p, len, r->literal, r->literal_len))
			return false;
		if (r->pure)
			return true;
	}
	regmatch_t m[1];
	m[0].rm_so = 0;
	m[0].rm_eo = (regoff_t)len;
	return regexec(ignore_case ? matcher(r) : &r->re_test, p, 0, m, REG_STARTEND) == 0;
}

} // namespace awk
