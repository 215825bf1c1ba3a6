// awk regular expressions: compiling (extended syntax, a case-folding
// form on demand), the texts one of which every match must contain as a
// quick test before the matcher, and a small cache for expressions that
// are computed strings.
#include "text/awk/awk.h"
#include "text/bracket.h"

namespace awk {

bool ignore_case;

namespace {

bool is_special(char c)
{
	return strchr(".[]()*+?{}|^$\\", c) != nullptr;
}

// One element of the expression at p: a plain character (*c set, true
// returned) or anything else; *next is past it. Escaped special
// characters are plain; other escapes (\y, \< and the like) match no
// fixed text.
bool element(const char *p, const char *end, char *c, const char **next)
{
	if (*p == '\\') {
		*next = p + 1 < end ? p + 2 : p + 1;
		if (p + 1 < end && (is_special(p[1]) || p[1] == '/')) {
			*c = p[1];
			return true;
		}
		return false;
	}
	*next = p + 1;
	if (*p == '[') {
		*next = bracket_expression_end_or_nul(p);
	} else if (*p == '{') {
		const char *close = (const char *)memchr(p, '}', end - p);
		*next = close ? close + 1 : end;
	} else if (*p == '(') {
		int depth = 0;
		const char *q = p;
		while (q < end) {
			if (*q == '\\' && q + 1 < end) {
				q += 2;
				continue;
			}
			if (*q == '[') {
				q = bracket_expression_end_or_nul(q);
				continue;
			}
			if (*q == '(')
				++depth;
			else if (*q == ')' && --depth == 0)
				break;
			++q;
		}
		*next = q < end ? q + 1 : end;
	}
	*c = *p;
	return !is_special(*p);
}

// The places of the top-level '|' in [p, end); returns their count.
int alternatives(const char *p, const char *end, const char **bars, int max)
{
	int n = 0;
	while (p < end) {
		char c;
		const char *next;
		element(p, end, &c, &next);
		if (*p == '|') {
			if (n == max)
				return max + 1;
			bars[n++] = p;
		}
		p = next;
	}
	return n;
}

// The text of [p, end) when it is plain characters only.
bool plain_text(const char *p, const char *end, char *out, size_t *len)
{
	size_t n = 0;
	while (p < end) {
		char c;
		const char *next;
		if (!element(p, end, &c, &next))
			return false;
		out[n++] = c;
		p = next;
	}
	*len = n;
	return true;
}


// A set of texts one of which every match contains; its strength is its
// shortest text.
struct Required {
	int count = 0;
	char *text[8];
	size_t len[8];
	size_t strength() const
	{
		size_t m = count ? len[0] : 0;
		for (int i = 1; i < count; ++i)
			m = len[i] < m ? len[i] : m;
		return m;
	}
	void clear()
	{
		for (int i = 0; i < count; ++i)
			free(text[i]);
		count = 0;
	}
	void add(const char *a, size_t la, const char *b, size_t lb)
	{
		char *t = (char *)xmalloc(la + lb + 1);
		memcpy(t, a, la);
		memcpy(t + la, b, lb);
		t[la + lb] = 0;
		text[count] = t;
		len[count++] = la + lb;
	}
	// keep the stronger of this and other
	void take_if_stronger(Required &other)
	{
		if (other.count && (!count || other.strength() > strength())) {
			clear();
			*this = other;
		} else {
			other.clear();
		}
		other.count = 0;
	}
};

// What one alternative (no top-level '|') requires: the longest run of
// plain characters not made optional, or a run followed by a group of
// plain alternatives, (ab|cd), as the set of their joined texts.
Required required_of(const char *p, const char *end, bool *pure)
{
	Required best;
	char *run = (char *)xmalloc(end - p + 1);
	size_t n = 0;
	*pure = true;
	auto end_run = [&]() {
		Required r;
		if (n)
			r.add(run, n, "", 0);
		best.take_if_stronger(r);
		n = 0;
	};
	while (p < end) {
		char c;
		const char *next;
		bool plain = element(p, end, &c, &next);
		bool optional = next < end && (*next == '*' || *next == '?' || *next == '{');
		if (plain && !optional) {
			run[n++] = c;
			if (next < end && *next == '+') {
				end_run();
				*pure = false;
				++next;
			}
		} else if (*p == '(' && !optional && next - p >= 2) {
			*pure = false;
			const char *bars[8];
			int k = alternatives(p + 1, next - 1, bars, 7);
			Required set;
			char *alt = (char *)xmalloc(next - p);
			const char *from = p + 1;
			for (int i = 0; i <= k && k <= 7; ++i) {
				const char *to = i < k ? bars[i] : next - 1;
				size_t len;
				if (!plain_text(from, to, alt, &len)) {
					set.clear();
					break;
				}
				set.add(run, n, alt, len);
				from = to + 1;
			}
			free(alt);
			if (k > 7)
				set.clear();
			end_run();
			best.take_if_stronger(set);
			if (next < end && *next == '+')
				++next;
		} else {
			*pure = false;
			end_run();
		}
		p = next;
	}
	end_run();
	free(run);
	return best;
}


// The texts one of which every match must contain, for a quick test
// before the matcher: from each top-level alternative its required texts,
// when every alternative has some.
void find_literals(Regex *r)
{
	const char *p = r->text, *end = p + strlen(p);
	if (p == end) { // the empty expression matches the empty text
		r->pure = true;
		r->nlits = 1;
		r->lits[0] = zl_xstrdup("");
		r->lit_lens[0] = 0;
		return;
	}
	const char *bars[8];
	int k = alternatives(p, end, bars, 7);
	if (k > 7)
		return;
	Required all;
	bool all_pure = true;
	const char *from = p;
	for (int i = 0; i <= k; ++i) {
		const char *to = i < k ? bars[i] : end;
		bool pure;
		Required one = required_of(from, to, &pure);
		if (!one.count || all.count + one.count > 8 || (k == 0 && pure && one.count != 1)) {
			one.clear();
			all.clear();
			return;
		}
		for (int j = 0; j < one.count; ++j) {
			all.text[all.count] = one.text[j];
			all.len[all.count++] = one.len[j];
		}
		r->pure = k == 0 && pure;
		all_pure = all_pure && pure;
		from = to + 1;
	}
	r->any_text = all_pure;
	r->nlits = all.count;
	for (int i = 0; i < all.count; ++i) {
		r->lits[i] = all.text[i];
		r->lit_lens[i] = all.len[i];
	}
}

} // namespace

// Whether any of the required texts occurs in [p, p+len); the earliest
// place in *at.
bool regex_required(Regex *r, const char *p, size_t len, const char **at)
{
	const char *first = nullptr;
	for (int i = 0; i < r->nlits; ++i) {
		size_t span = first ? first - p + r->lit_lens[i] : len;
		if (span > len)
			span = len;
		const char *hit = (const char *)memmem(p, span, r->lits[i], r->lit_lens[i]);
		if (hit && (!first || hit < first))
			first = hit;
	}
	*at = first;
	return first != nullptr;
}

namespace {

// The escapes awk gives a regular expression beyond the library's:
// \t, \n and the like stand for their characters, \/ and \" for / and ".
char *awk_escapes(const char *text)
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

bool is_repeat(char c)
{
	return c == '*' || c == '+' || c == '?';
}

// A run of repetition operators after an atom means what one operator
// means ("a**", "a+*" and "a*?" are "a*"; "a++" is "a+", "a??" is "a?"),
// but the library's compiler grows its machine with each one, so that a
// run of thirty takes seconds: the run is folded in place into one. An
// operator with nothing before it to repeat is left as the library reads it.
void fold_repeat_runs(char *text)
{
	enum { OTHER, ATOM, REPEAT } last = OTHER;
	char *o = text;
	for (const char *p = text; *p;) {
		const char *next = p + 1;
		if (*p == '\\' && p[1])
			next = p + 2;
		else if (*p == '[')
			next = bracket_expression_end_or_nul(p);
		if (is_repeat(*p) && next == p + 1 && last != OTHER) {
			if (last == REPEAT) {
				if (o[-1] != *p)
					o[-1] = '*';
			} else {
				*o++ = *p;
				last = REPEAT;
			}
			++p;
			continue;
		}
		last = next == p + 1 && strchr("(|^$", *p) ? OTHER : ATOM;
		while (p < next)
			*o++ = *p++;
	}
	*o = 0;
}

} // namespace

Regex *regex_compile(const char *text)
{
	Regex *r = (Regex *)xcalloc(1, sizeof(Regex));
	r->text = awk_escapes(text);
	fold_repeat_runs(r->text);
	xregcomp(&r->re, r->text, REG_EXTENDED);
	xregcomp(&r->re_test, r->text, REG_EXTENDED | REG_NOSUB);
	find_literals(r);
	return r;
}

namespace {

void regex_free(Regex *r)
{
	regfree(&r->re);
	regfree(&r->re_test);
	if (r->icase_compiled)
		regfree(&r->re_icase);
	if (r->lines_compiled)
		regfree(&r->re_lines);
	free(r->text);
	for (int i = 0; i < r->nlits; ++i)
		free(r->lits[i]);
	free(r);
}

} // namespace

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

namespace {

regex_t *matcher(Regex *r)
{
	if (!ignore_case)
		return &r->re;
	if (!r->icase_compiled) {
		xregcomp(&r->re_icase, r->text, REG_EXTENDED | REG_ICASE);
		r->icase_compiled = true;
	}
	return &r->re_icase;
}

} // namespace

bool regex_find(Regex *r, const char *p, size_t len, size_t start, size_t *so, size_t *eo,
                regmatch_t *sub, int nsub)
{
	if (!ignore_case && r->nlits) {
		const char *hit;
		if (!regex_required(r, p + start, len - start, &hit))
			return false;
		if (r->pure) {
			*so = hit - p;
			*eo = *so + r->lit_lens[0];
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
	if (!ignore_case && r->nlits) {
		const char *hit;
		if (!regex_required(r, p, len, &hit))
			return false;
		if (r->any_text)
			return true;
	}
	return regex_test_all(r, p, len);
}

bool regex_test_all(Regex *r, const char *p, size_t len)
{
	if (!ignore_case && r->any_text)
		return true;
	regmatch_t m[1];
	m[0].rm_so = 0;
	m[0].rm_eo = (regoff_t)len;
	return regexec(ignore_case ? matcher(r) : &r->re_test, p, 0, m, REG_STARTEND) == 0;
}

} // namespace awk
