// awk built-in functions and getline: string functions, the substitution
// engine of sub, gsub and gensub, arithmetic, time, and the calls that
// reach files, pipes and commands.
#include "text/awk/awk.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <ctime>

namespace awk {

// The size is fixed by B_COUNT: too many names will not compile, while too few leave null pointers
// at the end.
const char *const builtin_names[B_COUNT] = {
	"atan2", "index", "match", "split", "substr", "strftime", "tolower", "toupper", "gensub",
	"gsub", "sub", "int", "rand", "cos", "exp", "log", "sin", "sqrt", "srand", "systime",
	"length", "system", "fflush", "close", "sprintf",
};

namespace {


// The seed last given to srand(), handed back by the next srand call. It starts at 1, the seed the
// C library uses when srand() was not called.
double seed = 1;



// Callers run this first, so that they can follow the argument links up to count without testing
// each for null.
void need_args(Node *n, int count)
{
	if (n->nargs < count)
		awk_error("Too few arguments for builtin");
}

Cell *number(Cell *result, double d)
{
	put_num(result, d);
	return result;
}

// Counts from 0 and gives null when the list is shorter, which is how sub, gsub and gensub notice
// that their optional target was left out.
Node *arg_at(Node *n, int i)
{
	Node *a = n->a;
	while (a && i--)
		a = a->next;
	return a;
}

// The string of an argument, held by a reference of the caller's.
Str *arg_str(Node *n, size_t *len)
{
	Tmp t;
	// The string can be null for an unset value; the length is then 0, and callers must test the
	// pointer before they read its data.
	Str *s = str_ref(get_str(eval(n, &t.c)));
	*len = s ? s->len : 0;
	return s;
}

// Growing byte buffer for one result. It has no destructor, so its storage is released only by
// take(), and since take() leaves len and cap as they were, nothing may be added afterwards.
struct Buf {
	char *p = nullptr;
	size_t len = 0, cap = 0;
	void add(const char *s, size_t n)
	{
		if (len + n + 1 > cap) {
			// Half as much again plus 80 keeps reallocations rare: a first add of 3 bytes gives 4
			// + 2 + 80 = 86.
			cap = (len + n + 1) + (len + n + 1) / 2 + 80;
			p = (char *)xrealloc(p, cap);
		}
		memcpy(p + len, s, n);
		len += n;
	}
	Str *take()
	{
		Str *s = str_new(p ? p : "", len);
		free(p);
		p = nullptr;
		return s;
	}
};

// The replacement text for one match: & is the match, \& a literal &,
// and in extended mode \0 to \9 the sub-matches.
void add_replacement(Buf &out, const char *repl, size_t rlen, const char *src, regmatch_t *m,
                     int nsub, bool extended)
{
	// Each round handles a run of k backslashes together with the character c after it, because
	// whether k is odd or even decides what c means.
	for (size_t i = 0; i < rlen; ++i) {
		size_t k = 0;
		while (i + k < rlen && repl[i + k] == '\\')
			++k;
		char c = i + k < rlen ? repl[i + k] : 0;
		bool digit = extended && c >= '0' && c <= '9';
		if (c != '&' && !digit) {
			// Backslashes before an ordinary character stay as written, so \q gives \q. A run that
			// reaches the end of the text has no character after it to copy.
			out.add(repl + i, k + (i + k < rlen ? 1 : 0));
			i += k;
			continue;
		}
		// Each pair yields one backslash, and an odd one left over changes the meaning of c: \\&
		// gives a backslash and the match, \\\& a backslash and a literal &.
		for (size_t b = 0; b < k / 2; ++b)
			out.add("\\", 1);
		if (c == '&') {
			if (k % 2)
				out.add("&", 1);
			else
				out.add(src + m[0].rm_so, m[0].rm_eo - m[0].rm_so);
		} else if (k % 2) {
			int d = c - '0';
			// A group that took no part in the match has rm_so -1 and adds nothing.
			if (d < nsub && m[d].rm_so >= 0)
				out.add(src + m[d].rm_so, m[d].rm_eo - m[d].rm_so);
		} else {
			out.add(&c, 1);
		}
		i += k;
	}
}

// Replaces the count-th match (every match when count <= 0); the result
// in *result, the number of matches replaced as the value.
int substitute(Regex *re, const char *repl, size_t rlen, int count, const char *s, size_t len,
               bool extended, Str **result)
{
	Buf out;
	regmatch_t m[10];
	int nsub = extended ? 10 : 1;
	size_t pos = 0;
	long prev_end = -1;
	int found = 0, replaced = 0;
	// The end of the text is included because an empty match may lie there: replacing x* by - in
	// "abc" gives -a-b-c-.
	while (pos <= len) {
		size_t so, eo;
		if (!regex_find(re, s, len, pos, &so, &eo, m, nsub))
			break;
		// Replacing b* by - in "abc" shows the case: after "b" matched at 1 to 2, the empty match
		// at 2 is passed over, c is copied, and the result is -a-c-.
		if (so == eo && (long)so == prev_end) {
			// an empty match right after a match is no match there
			if (so >= len)
				break;
			out.add(s + pos, so + 1 - pos);
			pos = so + 1;
			continue;
		}
		out.add(s + pos, so - pos);
		++found;
		// add_replacement() reads m[0] for & and \0, so it must hold the bounds just found.
		m[0].rm_so = (regoff_t)so;
		m[0].rm_eo = (regoff_t)eo;
		if (count <= 0 || found == count) {
			add_replacement(out, repl, rlen, s, m, nsub, extended);
			++replaced;
		} else {
			// A match before the wanted one is copied unchanged but still counts in found.
			out.add(s + so, eo - so);
		}
		pos = eo;
		prev_end = (long)eo;
		if (count > 0 && found == count)
			break;
		// After an empty match one character has to be copied by hand, or the search would find
		// the same place again without end.
		if (so == eo) {
			if (eo >= len)
				break;
			out.add(s + eo, 1);
			pos = eo + 1;
		}
	}
	if (pos < len)
		out.add(s + pos, len - pos);
	*result = out.take();
	return replaced;
}

// The result is the number of replacements; the new text goes into the target. A missing target
// means $0, and an expression that is not assignable works on a temporary.
Cell *sub_gsub(Node *n, Cell *result, bool global)
{
	need_args(n, 2);
	size_t rlen;
	Str *repl = arg_str(arg_at(n, 1), &rlen);
	Node *target_node = arg_at(n, 2);
	Tmp t;
	Cell *target = target_node ? nullptr : sv.rec;
	if (target_node) {
		switch (target_node->op) {
		case N_VAR: case N_NF: case N_ARG: case N_ELEM: case N_ARG_ELEM: case N_FIELD:
			target = lvalue(target_node);
			break;
		default:
			target = eval(target_node, &t.c);
			if (target != &t.c) {
				// eval() may hand back a cell that belongs to something else, so the value is
				// copied before it can be overwritten.
				copy_value(&t.c, target);
				target = &t.c;
			}
		}
	}
	// This reference keeps the old text alive while the regex argument is evaluated and while the
	// target gets its new string.
	Str *src = str_ref(get_str(target));
	Regex *re = node_regex(arg_at(n, 0));
	Str *out;
	int k = substitute(re, repl ? repl->data : "", rlen, global ? 0 : 1, src ? src->data : "",
	                   src ? src->len : 0, false, &out);
	// Without a match the target is not assigned at all and keeps its value and type; the unused
	// copy is dropped.
	if (k)
		set_str(target, out);
	else
		str_unref(out);
	str_unref(src);
	str_unref(repl);
	return number(result, k);
}

// Unlike sub and gsub, this leaves the target alone and returns the new text. A count of 0 or
// below replaces every match, just as "g" does.
Cell *gensub(Node *n, Cell *result)
{
	need_args(n, 3);
	size_t rlen, slen;
	Str *repl = arg_str(arg_at(n, 1), &rlen);
	Tmp th;
	Cell *how = eval(arg_at(n, 2), &th.c);
	int count = 0;
	size_t hlen;
	const char *h = str_of(how, &hlen);
	// Clamping comes before the narrowing to int; otherwise 4294967297 would wrap to 1 and pick
	// the first match.
	if (!(hlen && (h[0] == 'g' || h[0] == 'G')))
		count = (int)std::clamp(num_to_integer(get_num(how)), (long long)INT_MIN, (long long)INT_MAX);
	Str *src = arg_at(n, 3) ? arg_str(arg_at(n, 3), &slen) : str_ref(get_str(sv.rec));
	Regex *re = node_regex(arg_at(n, 0));
	Str *out;
	substitute(re, repl ? repl->data : "", rlen, count, src ? src->data : "", src ? src->len : 0,
	           true, &out);
	str_unref(src);
	str_unref(repl);
	put_str(result, out);
	return result;
}

// Context that split_text() passes through to split_segment(): the array to fill and the number of
// elements so far, which becomes the result of split.
struct SplitTarget {
	Hash *h;
	uint32_t n;
};

void split_segment(void *ctx, const char *p, size_t len)
{
	SplitTarget *t = (SplitTarget *)ctx;
	char key[16];
	// The count goes up before it is used, so the first key is "1".
	int k = snprintf(key, sizeof key, "%u", ++t->n);
	set_input(&hash_get(t->h, key, k)->val, p, len);
}

Cell *split(Node *n, Cell *result)
{
	need_args(n, 2);
	size_t len;
	Str *s = arg_str(n->a, &len);
	Node *arr = n->a->next;
	if (arr->op != N_VAR && arr->op != N_ARG)
		awk_error("Not an array");
	Cell *cell = array_cell(arr);
	if (arr->op == N_ARG && !(cell->flags & (V_ARRAY | V_ALIAS)) && (cell->flags & (V_NUM | V_STR)))
		awk_error("Not an array");
	Hash *h = array_of(cell);
	// A copy, so that a separator argument changes this call only and FS stays as it is.
	Splitter sp = field_splitter;
	Node *sep = arr->next;
	if (sep) {
		if (sep->op == N_REGEX) {
			sp.kind = 'r';
			sp.re = sep->u.re;
		} else {
			Tmp t;
			Cell *c = eval(sep, &t.c);
			size_t l;
			const char *text = str_of(c, &l);
			if (l < 2) {
				sp.kind = l ? text[0] : 0;
			} else {
				sp.kind = 'r';
				sp.re = regex_dynamic(c);
			}
		}
	}
	// Clearing waits until text and separator have been read. In split(a[1], a) the element is
	// freed here, but s still holds its string.
	hash_clear(h);
	SplitTarget t = {h, 0};
	split_text(s ? s->data : "", len, &sp, split_segment, &t);
	str_unref(s);
	return number(result, t.n);
}

Cell *substr(Node *n, Cell *result)
{
	need_args(n, 2);
	size_t len;
	Str *s = arg_str(n->a, &len);
	double m = eval_num(n->a->next);
	// start counts from 0. For substr("hello", 0, 3) it is -1, the count drops from 3 to 2, and
	// the result is "he".
	double start = std::trunc(m - 1), count = (double)len;
	if (n->a->next->next) {
		count = std::trunc(eval_num(n->a->next->next));
		if (start < 0) // positions before 1 take their share of the count
			count += start;
	}
	if (std::isnan(start) || std::isnan(count))
		count = 0;
	if (start < 0)
		start = 0;
	if (start > (double)len)
		start = (double)len;
	if (count < 0)
		count = 0;
	// The count ends with the text: substr("hello", 4, 10) has start 3 and keeps only 2
	// characters, "lo".
	if (count > (double)len - start)
		count = (double)len - start;
	put_str(result, str_new(s ? s->data + (size_t)start : "", (size_t)count));
	str_unref(s);
	return result;
}

Cell *index_of(Node *n, Cell *result)
{
	need_args(n, 2);
	size_t ls, lt;
	Str *s = arg_str(n->a, &ls), *t = arg_str(n->a->next, &lt);
	double at = 0;
	// An empty search text gives 0. Past this test both strings have at least one byte, so neither
	// pointer can be null in the loop.
	if (lt && lt <= ls) {
		for (size_t i = 0; i + lt <= ls; ++i) {
			bool same = ignore_case ? strncasecmp(s->data + i, t->data, lt) == 0
			                        : memcmp(s->data + i, t->data, lt) == 0;
			if (same) {
				at = (double)i + 1;
				break;
			}
		}
	}
	str_unref(s);
	str_unref(t);
	return number(result, at);
}

Cell *match(Node *n, Cell *result)
{
	need_args(n, 2);
	size_t len;
	Str *s = arg_str(n->a, &len);
	Regex *re = node_regex(n->a->next);
	size_t so, eo;
	// These values stand when nothing matches. A length of -1 tells that apart from an empty
	// match, which has length 0; "bar" in "foobar" gives 4 and 3.
	double start = 0, length = -1;
	if (regex_find(re, s ? s->data : "", len, 0, &so, &eo)) {
		start = (double)so + 1;
		length = (double)(eo - so);
	}
	str_unref(s);
	set_num(sv.RSTART, start);
	set_num(sv.RLENGTH, length);
	return number(result, start);
}

Cell *change_case(Node *n, Cell *result, bool upper)
{
	need_args(n, 1);
	size_t len;
	Str *s = arg_str(n->a, &len);
	Str *out = str_alloc(len);
	// The cast keeps bytes above 127 from reaching toupper() and tolower() as negative values,
	// which those functions do not accept.
	for (size_t i = 0; i < len; ++i)
		out->data[i] = (char)(upper ? toupper((unsigned char)s->data[i]) : tolower((unsigned char)s->data[i]));
	str_unref(s);
	put_str(result, out);
	return result;
}

Cell *time_format(Node *n, Cell *result)
{
	const char *fmt = "%a %b %d %H:%M:%S %Z %Y";
	Str *f = nullptr;
	size_t len;
	if (n->a)
		f = arg_str(n->a, &len);
	time_t t = n->a && n->a->next ? (time_t)num_to_integer(eval_num(n->a->next)) : time(nullptr);
	struct tm tm;
	char buf[256];
	size_t k = 0;
	// A time that cannot be converted, or a text that does not fit in buf, leaves k at 0 and gives
	// the empty string.
	if (localtime_r(&t, &tm))
		k = strftime(buf, sizeof buf, f ? f->data : fmt, &tm);
	str_unref(f);
	put_str(result, str_new(buf, k));
	return result;
}

Cell *length_of(Node *n, Cell *result)
{
	if (!n->a) {
		size_t len;
		str_of(sv.rec, &len);
		return number(result, (double)len);
	}
	Node *a = n->a;
	// A bare name may stand for an array, so this is settled before the argument is evaluated as a
	// plain value.
	if (a->op == N_VAR || a->op == N_ARG) {
		Cell *c = array_cell(a);
		// An array parameter refers to the caller's array through one or more aliases.
		while (c->flags & V_ALIAS)
			c = c->x.alias;
		if (c->flags & V_ARRAY) {
			return number(result, c->x.arr->count);
		}
	}
	size_t len;
	Str *s = arg_str(a, &len);
	str_unref(s);
	return number(result, (double)len);
}

// With a variable the record goes there, otherwise into $0. The result is -1 when no stream could
// be had.
Cell *getline(Node *n, Cell *result)
{
	Cell *target = n->b ? lvalue(n->b) : sv.rec;
	int r;
	if (n->sub == G_MAIN) {
		r = read_main_record(target);
	} else {
		Tmp t;
		Cell *name = eval(n->a, &t.c);
		Stream *s = getline_stream(name, n->sub == G_CMD);
		r = s ? read_record(s, target) : -1;
		if (r > 0 && n->sub == G_CMD && !n->b) {
			// cmd | getline counts a record, as the main input does
			set_num(sv.NR, get_num(sv.NR) + 1);
		}
	}
	return number(result, r);
}

double one_number(Node *n)
{
	if (!n->a)
		awk_error("Too few arguments for builtin");
	return eval_num(n->a);
}

} // namespace

// A regex literal carries its compiled form in the node; any other expression is evaluated and its
// value used as the pattern on each call.
Regex *node_regex(Node *n)
{
	if (n->op == N_REGEX)
		return n->u.re;
	Tmp t;
	Cell *c = eval(n, &t.c);
	return regex_dynamic(c);
}

// Functions that build their own result return directly. The numeric ones leave their value in d,
// which is stored after the switch.
Cell *call_builtin(Node *n, Cell *result)
{
	if (n->op == N_GETLINE)
		return getline(n, result);
	double d;
	switch (n->sub) {
	case B_ATAN2: {
		need_args(n, 2);
		// y is read in a statement of its own because C++ does not fix the order in which call
		// arguments are evaluated.
		double y = eval_num(n->a);
		d = std::atan2(y, eval_num(n->a->next));
		break;
	}
	case B_INDEX: return index_of(n, result);
	case B_MATCH: return match(n, result);
	case B_SPLIT: return split(n, result);
	case B_SUBSTR: return substr(n, result);
	case B_STRFTIME: return time_format(n, result);
	case B_TOLOWER: return change_case(n, result, false);
	case B_TOUPPER: return change_case(n, result, true);
	case B_GENSUB: return gensub(n, result);
	case B_GSUB: return sub_gsub(n, result, true);
	case B_SUB: return sub_gsub(n, result, false);
	case B_INT: d = std::trunc(one_number(n)); break;
	case B_RAND: d = rand() / 2147483647.0; break;
	case B_COS: d = std::cos(one_number(n)); break;
	case B_EXP: d = std::exp(one_number(n)); break;
	case B_LOG: d = std::log(one_number(n)); break;
	case B_SIN: d = std::sin(one_number(n)); break;
	case B_SQRT: d = std::sqrt(one_number(n)); break;
	case B_SRAND: {
		// The result is the previous seed: srand(5) followed by srand(7) returns 5 from the second
		// call.
		d = seed;
		double next = n->a ? eval_num(n->a) : (double)time(nullptr);
		seed = (double)(uint32_t)num_to_integer(next);
		srand((unsigned)seed);
		break;
	}
	case B_SYSTIME: d = (double)time(nullptr); break;
	case B_LENGTH: return length_of(n, result);
	case B_SYSTEM: {
		if (!n->a)
			awk_error("Too few arguments for builtin");
		Tmp t;
		d = awk_system(eval(n->a, &t.c));
		break;
	}
	case B_FFLUSH: {
		Tmp t;
		d = awk_fflush(n->a ? eval(n->a, &t.c) : nullptr);
		break;
	}
	case B_CLOSE: {
		if (!n->a)
			awk_error("Too few arguments for builtin");
		Tmp t;
		d = awk_close(eval(n->a, &t.c));
		break;
	}
	case B_SPRINTF:
		if (!n->a)
			awk_error("Too few arguments for builtin");
	{
		size_t len;
		const char *text = format_printf(n->a, &len);
		put_str(result, str_new(text, len));
		return result;
	}
	default:
		awk_error("Possible syntax error");
	}
	return number(result, d);
}

} // namespace awk
