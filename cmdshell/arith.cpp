// Arithmetic: an operator-precedence evaluator over 64-bit integers.
//
// "&&", "||" and "?:" evaluate only the operand that decides the result:
// while an operand is skipped (skip_depth > 0) nothing is assigned,
// variables are not read and division by zero is no error.
#include "shell.h"

#include <cctype>

namespace {
// The low five bits of a code are its precedence and the high three tell operators of equal
// precedence apart: OP_ADD 0x0D and OP_SUB 0x2D are both 13. Three bits allow eight variants, but
// there are eleven assignments, so these spill over into value 3.
enum : unsigned char {
	OP_LPAREN = 0x00, OP_COMMA = 0x01, OP_ASSIGN = 0x02, OP_MUL_ASSIGN = 0x03, OP_COND = 0x04,
	OP_OR = 0x05, OP_AND = 0x06, OP_BITOR = 0x07, OP_BITXOR = 0x08, OP_BITAND = 0x09, OP_EQ = 0x0A,
	OP_LT = 0x0B, OP_SHL = 0x0C, OP_ADD = 0x0D, OP_MUL = 0x0E, OP_BITNOT = 0x10, OP_NEG = 0x11,
	OP_PRE_INC = 0x12, OP_POST_INC = 0x13, OP_NUMBER = 0x14, OP_AND_ASSIGN = 0x22,
	OP_DIV_ASSIGN = 0x23, OP_COND_SEP = 0x24, OP_NE = 0x2A, OP_GT = 0x2B, OP_SHR = 0x2C,
	OP_SUB = 0x2D, OP_DIV = 0x2E, OP_POWER = 0x2F, OP_NOT = 0x30, OP_PLUS = 0x31,
	OP_PRE_DEC = 0x32, OP_POST_DEC = 0x33, OP_RPAREN = 0x34, OP_OR_ASSIGN = 0x42,
	OP_REM_ASSIGN = 0x43, OP_GE = 0x4B, OP_REM = 0x4E, OP_XOR_ASSIGN = 0x62, OP_LE = 0x6B,
	OP_ADD_ASSIGN = 0x82, OP_SHL_ASSIGN = 0xC2, OP_SUB_ASSIGN = 0xA2, OP_SHR_ASSIGN = 0xE2,
};

struct op_text {
	char text[4];
	unsigned char code;
};
// Longer operators first: the first match wins.
const op_text operator_table[] = {
	{"<<=", OP_SHL_ASSIGN}, {">>=", OP_SHR_ASSIGN}, {"<<", OP_SHL}, {">>", OP_SHR},
	{"||", OP_OR}, {"&&", OP_AND}, {"!=", OP_NE}, {"<=", OP_LE}, {">=", OP_GE}, {"==", OP_EQ},
	{"|=", OP_OR_ASSIGN}, {"&=", OP_AND_ASSIGN}, {"*=", OP_MUL_ASSIGN}, {"/=", OP_DIV_ASSIGN},
	{"%=", OP_REM_ASSIGN}, {"+=", OP_ADD_ASSIGN}, {"-=", OP_SUB_ASSIGN}, {"--", OP_POST_DEC},
	{"^=", OP_XOR_ASSIGN}, {"++", OP_POST_INC}, {"**", OP_POWER}, {"!", OP_NOT}, {"<", OP_LT},
	{">", OP_GT}, {"=", OP_ASSIGN}, {"|", OP_BITOR}, {"&", OP_BITAND}, {"*", OP_MUL},
	{"/", OP_DIV}, {"%", OP_REM}, {"+", OP_ADD}, {"-", OP_SUB}, {"^", OP_BITXOR},
	{"~", OP_BITNOT}, {",", OP_COMMA}, {"?", OP_COND}, {":", OP_COND_SEP}, {")", OP_RPAREN},
	{"(", OP_LPAREN},
};

enum { ERR_SYNTAX = -1, ERR_DIV_ZERO = -2, ERR_NEG_EXPONENT = -3, ERR_RECURSION = -5 };
enum { SKIP_FLAG = 0x100 };

// While var is set, the operand is a variable not read yet and val means nothing; fetch settles
// it. After ":" is applied, val and second hold the two alternatives until "?" picks one.
struct operand {
	int64_t val;
	const char *var;
	int64_t second;
	bool has_second;
};

struct name_guard {
	const char *name;
	name_guard *prev;
};

// The chain of variables whose values are being evaluated, shared by nested arith_eval calls. Its
// links live in the stack frames of fetch.
name_guard *arith_depth_guard;

struct eval_state {
	operand *nums;
	int num_count;
	uint16_t *ops;
	int op_count;
	int skip_depth;
	int nums_cap;
};

// Folds the spilled assignments, value 3, into 2, so all assignments rank alike.
int precedence(unsigned op)
{
	int p = op & 0x1f;
	return p == 3 ? 2 : p;
}

// Assignment, "?:" and "**" group from the right: 2**3**2 is 2**9, or 512.
bool right_assoc(int prec)
{
	return prec == 2 || prec == 4 || prec == 15;
}

// Reads a pending variable by evaluating its text as an expression, so x="y+1" works; an unset one
// counts as 0. Clearing var makes a second call do nothing.
int fetch(eval_state *st, operand *o)
{
	if (!o->var)
		return 0;
	const char *name = o->var;
	o->var = nullptr;
	if (st->skip_depth) {
		o->val = 0;
		return 0;
	}
	const char *value = lookup_var(name);
	if (!value) {
		o->val = 0;
		return 0;
	}
	// With x="x" the second read finds x in the chain and stops here instead of recursing without
	// end.
	for (name_guard *g = arith_depth_guard; g; g = g->prev)
		if (!strcmp(g->name, name))
			return ERR_RECURSION;
	name_guard guard = {name, arith_depth_guard};
	arith_depth_guard = &guard;
	int err;
	o->val = arith_eval(value, &err);
	arith_depth_guard = guard.prev;
	return err;
}

// Squares and multiplies: for 3**5 the set bits of 5 pick 3 and 81, giving 243. The exponent must
// not be negative, since shifting a negative one right never reaches 0. Unsigned arithmetic lets
// overflow wrap.
int64_t power(int64_t base, int64_t exp)
{
	uint64_t result = 1, b = (uint64_t)base;
	while (exp) {
		if (exp & 1)
			result *= b;
		b *= b;
		exp >>= 1;
	}
	return (int64_t)result;
}

int store(eval_state *st, const char *name, int64_t value)
{
	// Tested before the skip, so assigning to something that is no variable is a syntax error even
	// in a skipped operand.
	if (!name)
		return ERR_SYNTAX;
	if (st->skip_depth)
		return 0;
	char buf[32];
	format_into(buf, sizeof(buf), "%lld", (long long)value);
	set_var(name, buf, 0);
	return 0;
}

// Replaces the operands on top of the stack with the operator's result: one for precedence 16 and
// up, two below that. Returns 0 or an ERR_ code.
int apply(eval_state *st, unsigned op)
{
	if (st->num_count < 1)
		return ERR_SYNTAX;
	operand *top = &st->nums[st->num_count - 1];
	int prec = precedence(op);
	// fetch clears var, so the name has to be saved now for "++" and "--" to store to.
	const char *name = top->var;
	int err;
	if (prec >= 16) {
		if ((err = fetch(st, top)))
			return err;
		int64_t v = top->val, r;
		switch (op) {
		case OP_NEG: r = (int64_t)(0 - (uint64_t)v); break;
		case OP_NOT: r = !v; break;
		case OP_BITNOT: r = ~v; break;
		case OP_PLUS: r = v; break;
		default: {
			bool inc = op == OP_PRE_INC || op == OP_POST_INC;
			int64_t changed = (int64_t)((uint64_t)v + (inc ? 1 : (uint64_t)-1));
			if ((err = store(st, name, changed)))
				return err;
			r = op == OP_PRE_INC || op == OP_PRE_DEC ? changed : v;
		}
		}
		top->val = r;
		return 0;
	}
	if (st->num_count < 2)
		return ERR_SYNTAX;
	operand right = *top;
	--st->num_count;
	operand *left = &st->nums[st->num_count - 1];
	const char *left_name = left->var;
	if (op == OP_COND) {
		if (!right.has_second)
			return ERR_SYNTAX;
	} else if (left->has_second) {
		return ERR_SYNTAX;
	}
	if ((err = fetch(st, &right)))
		return err;
	// Plain "=" does not read its target, so the old text of the variable need not be a valid
	// expression.
	if (op != OP_ASSIGN && (err = fetch(st, left)))
		return err;
	int64_t a = left->val, b = right.val, r;
	uint64_t ua = (uint64_t)a, ub = (uint64_t)b;
	switch (op) {
	case OP_COND_SEP:
		// With one operand left there is no condition beneath the pair, as in "1 : 2".
		if (st->num_count - 1 == 0)
			return ERR_SYNTAX;
		left->second = b;
		left->has_second = true;
		return 0;
	case OP_COND: r = a ? b : right.second; break;
	case OP_BITOR: case OP_OR_ASSIGN: r = a | b; break;
	case OP_BITAND: case OP_AND_ASSIGN: r = a & b; break;
	case OP_BITXOR: case OP_XOR_ASSIGN: r = a ^ b; break;
	case OP_OR: r = a || b; break;
	case OP_AND: r = a && b; break;
	case OP_EQ: r = a == b; break;
	case OP_NE: r = a != b; break;
	case OP_LT: r = a < b; break;
	case OP_GT: r = a > b; break;
	case OP_LE: r = a <= b; break;
	case OP_GE: r = a >= b; break;
	// Only the low six bits of the count are used: 1<<65 is 2, and a count of -1 shifts by 63.
	case OP_SHL: case OP_SHL_ASSIGN: r = (int64_t)(ua << (b & 63)); break;
	case OP_SHR: case OP_SHR_ASSIGN: r = a >> (b & 63); break;
	case OP_MUL: case OP_MUL_ASSIGN: r = (int64_t)(ua * ub); break;
	case OP_ADD: case OP_ADD_ASSIGN: r = (int64_t)(ua + ub); break;
	case OP_SUB: case OP_SUB_ASSIGN: r = (int64_t)(ua - ub); break;
	case OP_ASSIGN: case OP_COMMA: r = b; break;
	case OP_POWER:
		if (b < 0) {
			if (!st->skip_depth)
				return ERR_NEG_EXPONENT;
			r = 0;
		} else {
			r = power(a, b);
		}
		break;
	case OP_DIV: case OP_DIV_ASSIGN: case OP_REM: case OP_REM_ASSIGN: {
		bool rem = op == OP_REM || op == OP_REM_ASSIGN;
		if (b == 0) {
			if (!st->skip_depth)
				return ERR_DIV_ZERO;
			r = 0;
		} else if (b == -1) {
			// The one quotient that does not fit wraps instead of trapping.
			r = rem ? 0 : (int64_t)(0 - ua);
		} else {
			r = rem ? a % b : a / b;
		}
		break;
	}
	default:
		return ERR_SYNTAX;
	}
	if (prec == 2 && (err = store(st, left_name, r)))
		return err;
	left->val = r;
	// A result is no longer a variable, which makes "a+1=2" a syntax error.
	left->var = nullptr;
	left->has_second = false;
	return 0;
}

// Pops and applies one operator, ending a skipped region it opened.
int pop_apply(eval_state *st)
{
	uint16_t entry = st->ops[--st->op_count];
	int err = apply(st, entry & 0xff);
	if (entry & SKIP_FLAG)
		--st->skip_depth;
	return err;
}

// Whether the operand on top decides the operator about to be pushed.
int starts_skip(eval_state *st, unsigned op)
{
	if (op == OP_COND_SEP) {
		if (!st->op_count || (st->ops[st->op_count - 1] & 0xff) != OP_COND)
			return 0;
		return (st->ops[st->op_count - 1] & SKIP_FLAG) || !st->skip_depth;
	}
	// Nothing inside a skipped region opens another, so skip_depth never goes above 1.
	if (st->skip_depth || !st->num_count)
		return 0;
	if (op != OP_AND && op != OP_OR && op != OP_COND)
		return 0;
	operand *top = &st->nums[st->num_count - 1];
	// The left operand must be read now, before the right one is parsed, to know whether "&&" or
	// "||" is already decided.
	int err = fetch(st, top);
	if (err)
		return err;
	bool v = top->val != 0;
	return op == OP_OR ? v : !v;
}

// Runs an operand stack and an operator stack. The text is treated as if in parentheses: one is
// pushed here and the end of the text acts as ")", which applies what is left. Empty text returns
// 0 with no operand on the stack.
int evaluate(eval_state *st, const char *text, char *pool)
{
	unsigned last = OP_LPAREN;
	bool any_token = false;
	st->ops[st->op_count++] = OP_LPAREN;
	const char *p = text;
	for (;;) {
		while (*p == ' ' || *p == '\t' || *p == '\n')
			++p;
		unsigned op;
		bool at_end = !*p;
		if (at_end) {
			if (!any_token)
				return 0;
			op = OP_RPAREN;
		} else {
			any_token = true;
			unsigned char c = (unsigned char)*p;
			if (c == '_' || (c < 128 && isalpha(c))) {
				if (st->num_count == st->nums_cap)
					return ERR_SYNTAX;
				operand *o = &st->nums[st->num_count++];
				o->var = pool;
				while (*p == '_' || ((unsigned char)*p < 128 && isalnum((unsigned char)*p)))
					*pool++ = *p++;
				*pool++ = 0;
				o->val = 0;
				o->has_second = false;
				last = OP_NUMBER;
				continue;
			}
			if (c >= '0' && c <= '9') {
				char *end;
				errno = 0;
				long long v = strtoll(p, &end, 0);
				// The size check is needed because numbers can touch: "08" reads as octal 0 and
				// then 8. The two operands left over end as a syntax error.
				if (st->num_count == st->nums_cap)
					return ERR_SYNTAX;
				operand *o = &st->nums[st->num_count++];
				o->var = nullptr;
				o->val = v;
				o->has_second = false;
				p = end;
				last = OP_NUMBER;
				continue;
			}
			const op_text *t = operator_table;
			const op_text *end = operator_table + sizeof(operator_table) / sizeof(*operator_table);
			size_t n = 0;
			for (; t < end; ++t) {
				if (t->text[0] != *p) // the cheap test first: this runs for every operator
					continue;
				n = strlen(t->text);
				if (!strncmp(p, t->text, n))
					break;
			}
			if (t == end)
				return ERR_SYNTAX;
			p += n;
			op = t->code;
		}
		// A postfix operator leaves an operand behind, so a following "-" is a subtraction.
		if (last == OP_POST_INC || last == OP_POST_DEC)
			last = OP_NUMBER;
		// With no operand before it, the sign or step is a prefix operator. last starts as
		// OP_LPAREN, which covers the start of the text.
		if (last != OP_NUMBER) {
			if (op == OP_ADD)
				op = OP_PLUS;
			else if (op == OP_SUB)
				op = OP_NEG;
			else if (op == OP_POST_INC)
				op = OP_PRE_INC;
			else if (op == OP_POST_DEC)
				op = OP_PRE_DEC;
		}
		int prec = precedence(op);
		// Prefix and postfix operators and "(" skip this block and are just pushed. As they bind
		// tighter than any binary operator, -2**2 is 4.
		if ((prec >= 1 && prec <= 15) || op == OP_RPAREN) {
			if (last != OP_NUMBER)
				return ERR_SYNTAX;
			bool consumed = false;
			// Applies waiting operators that bind at least as tightly. In 1+2*3 the "*" leaves "+"
			// waiting, so the end applies 6 and then 7; in 8-2-1 the second "-" first applies 8-2.
			while (st->op_count) {
				unsigned top = st->ops[st->op_count - 1] & 0xff;
				if (op == OP_RPAREN) {
					if (top == OP_LPAREN) {
						--st->op_count;
						// A closed group counts as an operand for whatever follows.
						last = OP_NUMBER;
						consumed = true;
						break;
					}
				} else {
					int tp = precedence(top);
					if (tp < prec || (tp == prec && right_assoc(prec)))
						break;
				}
				int err = pop_apply(st);
				if (err)
					return err;
			}
			if (op == OP_RPAREN) {
				// A surplus ")" takes the parenthesis pushed at the start, so the end of the text
				// finds none and fails here.
				if (!consumed)
					return ERR_SYNTAX;
				if (at_end)
					break;
				continue;
			}
		}
		int skip = starts_skip(st, op);
		if (skip < 0)
			return skip;
		uint16_t entry = (uint16_t)op;
		if (op == OP_COND_SEP && skip) {
			// The "?" below decided: its skip ends here, or this one starts.
			uint16_t *cond = &st->ops[st->op_count - 1];
			if (*cond & SKIP_FLAG) {
				*cond &= ~SKIP_FLAG;
				--st->skip_depth;
			} else {
				entry |= SKIP_FLAG;
				++st->skip_depth;
			}
		} else if (skip) {
			entry |= SKIP_FLAG;
			++st->skip_depth;
		}
		st->ops[st->op_count++] = entry;
		last = op;
	}
	// Catches operands without an operator between them, as in "1 2", and an unclosed "(".
	if (st->num_count != 1 || st->op_count)
		return ERR_SYNTAX;
	// A lone variable has met no operator and is still unread.
	return fetch(st, &st->nums[0]);
}
}

// Evaluates text and sets *error to 0 or an ERR_ code; the result is 0 on error and for empty
// text. fetch calls it again for the values of variables, so each call has its own stacks.
int64_t arith_eval(const char *text, int *error)
{
	size_t len = strlen(text);
	eval_state st;
	// Each token takes at least one character and pushes at most one operator, so with the opening
	// parenthesis this cannot overflow, and pushes go unchecked.
	size_t ops_size = (len + 2) * sizeof(uint16_t);
	st.nums_cap = (int)((len + 2) / 2 + 1);
	size_t nums_size = st.nums_cap * sizeof(operand);
	// One block holds the operands, the operators and the names, with the most strictly aligned
	// first. A name needs its length plus a terminator, at most twice its characters.
	char *block = (char *)heap_alloc(nums_size + ops_size + 2 * len + 2);
	st.nums = (operand *)block;
	st.ops = (uint16_t *)(block + nums_size);
	char *pool = block + nums_size + ops_size;
	st.num_count = st.op_count = st.skip_depth = 0;
	// A shell error inside (a read-only variable) must not leak the block.
	catch_frame frame;
	catch_frame *volatile outer = catch_point;
	name_guard *volatile guard = arith_depth_guard;
	if (sigsetjmp(frame.env, 0)) {
		free(block);
		// The jump abandoned the stack frames holding newer guards, so the chain must go back to
		// its state on entry.
		arith_depth_guard = guard;
		// The outer catch point has to be back before jumping on, or the jump would land here
		// again.
		catch_point = outer;
		siglongjmp(catch_point->env, 1);
	}
	catch_point = &frame;
	*error = evaluate(&st, text, pool);
	int64_t result = *error || !st.num_count ? 0 : st.nums[0].val;
	catch_point = outer;
	free(block);
	return result;
}

int64_t shell_arith(const char *text)
{
	int error;
	defer_interrupts();
	int64_t v = arith_eval(text, &error);
	allow_interrupts();
	// Errors are reported only after interrupts are allowed again. Codes without a message of
	// their own are syntax errors.
	if (error == ERR_NEG_EXPONENT)
		shell_error("exponent less than 0");
	if (error == ERR_DIV_ZERO)
		shell_error("divide by zero");
	if (error == ERR_RECURSION)
		shell_error("expression recursion loop detected");
	if (error)
		syntax_error(text);
	return v;
}
