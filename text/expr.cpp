// expr: evaluate an expression given as separate words, print its value,
// and exit 1 when the value is null (0, "" or "0"), 0 otherwise.
//
// Arithmetic is that of the device's 32-bit long: numbers outside its
// range saturate when read, and sums and products wrap.
#include "zl.h"
#include "applets.h"

#include <climits>
#include <regex.h>

namespace {

struct value {
	bool is_int;
	int32_t num;
	char *str;
};

char **words; // the current word; the vector ends with a null

// Every string of a run is on one list, freed when the run ends. A run
// that an error ended inside the shell leaves its list to the next run,
// so that many runs in one process do not add up.
struct owned_text {
	owned_text *next;
	char text[];
};
owned_text *owned_texts;

char *own_text(const char *s, size_t n)
{
	owned_text *t = (owned_text *)xmalloc(sizeof(owned_text) + n + 1);
	memcpy(t->text, s, n);
	t->text[n] = '\0';
	t->next = owned_texts;
	owned_texts = t;
	return t->text;
}

void free_owned_texts()
{
	while (owned_texts) {
		owned_text *next = owned_texts->next;
		free(owned_texts);
		owned_texts = next;
	}
}

value make_int(int32_t n)
{
	return value{true, n, nullptr};
}

value make_str(const char *s)
{
	return value{false, 0, own_text(s, strlen(s))};
}

value make_strn(const char *s, size_t n)
{
	return value{false, 0, own_text(s, n)};
}

bool is_null(const value &v)
{
	if (v.is_int)
		return v.num == 0;
	return !*v.str || strcmp(v.str, "0") == 0;
}

// A string converts when it holds one whole base-10 number (leading blanks
// and a sign allowed).
bool to_int(value &v)
{
	if (v.is_int)
		return true;
	char *end;
	long long n = strtoll(v.str, &end, 10);
	if (end == v.str || *end)
		return false;
	v.is_int = true;
	v.num = n > INT32_MAX ? INT32_MAX : n < INT32_MIN ? INT32_MIN : (int32_t)n;
	return true;
}

void to_str(value &v)
{
	if (v.is_int) {
		char digits[16];
		v.str = own_text(digits, snprintf(digits, sizeof(digits), "%d", (int)v.num));
		v.is_int = false;
	}
}

bool is_word(const char *w)
{
	return *words && strcmp(*words, w) == 0;
}

value match(value str, value pat)
{
	to_str(str);
	to_str(pat);
	if (pat.str[0] == '^') {
		fflush(stdout);
		fprintf(stderr, "%s: warning: unportable BRE: `%s': using `^' as the first character\n"
		        "of a basic regular expression is not portable; it is being ignored",
		        zl_applet_name, pat.str);
	}
	struct re_pattern_buffer re = {};
	re_syntax_options = RE_SYNTAX_POSIX_BASIC;
	if (const char *err = re_compile_pattern(pat.str, strlen(pat.str), &re)) {
		regfree(&re);
		zl_error_msg_and_die("%s", err);
	}
	struct re_registers regs = {};
	int len = re_match(&re, str.str, (int)strlen(str.str), 0, &regs);
	value result = make_int(len >= 0 ? len : 0);
	if (re.re_nsub > 0)
		result = len >= 0 && regs.start[1] >= 0
				 ? make_strn(str.str + regs.start[1], regs.end[1] - regs.start[1])
				 : make_str("");
	free(regs.start);
	free(regs.end);
	regfree(&re);
	return result;
}

value substr(value s, value pos, value len)
{
	to_str(s);
	size_t n = strlen(s.str);
	if (!to_int(pos) || !to_int(len) || pos.num < 1 || (size_t)pos.num > n || len.num <= 0)
		return make_str("");
	return make_strn(s.str + pos.num - 1, strnlen(s.str + pos.num - 1, len.num));
}

value index_of(value s, value chars)
{
	to_str(s);
	to_str(chars);
	size_t i = strcspn(s.str, chars.str);
	return make_int(s.str[i] ? (int32_t)i + 1 : 0);
}

value or_expr();

value primary()
{
	const char *w = *words;
	if (!w || strcmp(w, ")") == 0)
		zl_error_msg_and_die("syntax error");
	++words;
	if (strcmp(w, "quote") == 0) {
		if (!*words)
			zl_error_msg_and_die("syntax error");
		return make_str(*words++);
	}
	if (strcmp(w, "length") == 0) {
		value v = primary();
		to_str(v);
		return make_int((int32_t)strlen(v.str));
	}
	if (strcmp(w, "match") == 0) {
		value s = primary();
		return match(s, primary());
	}
	if (strcmp(w, "index") == 0) {
		value s = primary();
		return index_of(s, primary());
	}
	if (strcmp(w, "substr") == 0) {
		value s = primary();
		value pos = primary();
		return substr(s, pos, primary());
	}
	if (strcmp(w, "(") == 0) {
		value v = or_expr();
		if (!is_word(")"))
			zl_error_msg_and_die("syntax error");
		++words;
		return v;
	}
	return make_str(w);
}

value match_expr()
{
	value left = primary();
	while (is_word(":")) {
		++words;
		left = match(left, primary());
	}
	return left;
}

// 32-bit arithmetic that wraps instead of overflowing, and never traps:
// the smallest number divided by -1 is itself, its remainder 0.
int32_t arith(char op, int32_t l, int32_t r)
{
	uint32_t ul = (uint32_t)l, ur = (uint32_t)r;
	switch (op) {
	case '+':
		return (int32_t)(ul + ur);
	case '-':
		return (int32_t)(ul - ur);
	case '*':
		return (int32_t)(ul * ur);
	}
	if (r == 0)
		zl_error_msg_and_die("division by zero");
	if (r == -1)
		return op == '/' ? (int32_t)(0u - ul) : 0;
	return op == '/' ? l / r : l % r;
}

value arith_level(value (*operand)(), const char *ops)
{
	value left = operand();
	while (*words && (*words)[0] && !(*words)[1] && strchr(ops, (*words)[0])) {
		char op = **words++;
		value right = operand();
		if (!to_int(left) || !to_int(right))
			zl_error_msg_and_die("non-numeric argument");
		left = make_int(arith(op, left.num, right.num));
	}
	return left;
}

value mul_expr()
{
	return arith_level(match_expr, "*/%");
}

value add_expr()
{
	return arith_level(mul_expr, "+-");
}

int compare_op(const char *w)
{
	static const char ops[][3] = {"<", "<=", "=", "==", "!=", ">=", ">"};
	if (!w)
		return -1;
	for (int i = 0; i < 7; ++i)
		if (strcmp(w, ops[i]) == 0)
			return i;
	return -1;
}

value compare_expr()
{
	value left = add_expr();
	int op;
	while ((op = compare_op(*words)) >= 0) {
		++words;
		value right = add_expr();
		to_int(left);
		to_int(right);
		int cmp;
		if (left.is_int && right.is_int) {
			cmp = left.num < right.num ? -1 : left.num > right.num;
		} else {
			to_str(left);
			to_str(right);
			cmp = strcmp(left.str, right.str);
		}
		bool result;
		switch (op) {
		case 0: result = cmp < 0; break;
		case 1: result = cmp <= 0; break;
		case 2:
		case 3: result = cmp == 0; break;
		case 4: result = cmp != 0; break;
		case 5: result = cmp >= 0; break;
		default: result = cmp > 0; break;
		}
		left = make_int(result);
	}
	return left;
}

value and_expr()
{
	value left = compare_expr();
	while (is_word("&")) {
		++words;
		value right = compare_expr();
		if (is_null(left) || is_null(right))
			left = make_int(0);
	}
	return left;
}

value or_expr()
{
	value left = and_expr();
	while (is_word("|")) {
		++words;
		value right = and_expr();
		if (is_null(left))
			left = right;
	}
	return left;
}

} // namespace

int expr_main(int argc, char **argv)
{
	free_owned_texts();
	if (argc < 2)
		zl_error_msg_and_die("too few arguments");
	words = argv + 1;
	value result = or_expr();
	if (*words)
		zl_error_msg_and_die("syntax error");
	if (result.is_int)
		printf("%d\n", (int)result.num);
	else
		puts(result.str);
	int status = is_null(result);
	free_owned_texts();
	return status;
}
