// awk interpreter: evaluation of expressions and statements, function
// calls, and the run of BEGIN, the rules for each record, and END.
#include "text/awk/awk.h"

#include <cctype>
#include <cmath>
#include <csetjmp>

namespace awk {

namespace {


// Walks the parsed tree. eval yields a cell, eval_num a double and cond a truth value, and they
// hand node kinds to one another. exec runs a statement list and returns a Flow code; F_NORMAL
// must stay 0, since callers test the code as a boolean. A `next` normally travels up as that code
// to run_rules, but call_function turns it into a longjmp, because an expression cannot pass a
// code on. frame and ret_target belong to the running call, which saves and restores them.
// finish_awk_run ends the program and does not return.
enum Flow { F_NORMAL, F_NEXT, F_NEXTFILE, F_BREAK, F_CONTINUE, F_RETURN };

Cell *frame;        // parameter cells of the running function
Cell *ret_target;   // where `return` puts its value
// run_program arms this for BEGIN and again for the records, finish_awk_run for END. A jump lands
// where it was armed last, and that function must still be on the stack.
jmp_buf next_jump;  // `next` or `nextfile` from inside a function
// Set before END starts, so that an `exit` inside END ends the program instead of running END
// again.
bool exiting;
// A bare `exit` passes this value back in, so after `exit 3` in a rule, a plain `exit` in END
// still ends with 3.
int exit_status;

// Parameter cells come from blocks that never move, in strict LIFO order.
struct FrameBlock {
	FrameBlock *prev;
	// Both count cells, not bytes; used is also the index of the next free cell.
	size_t size, used;
	// Holds size cells in fact: the allocation reaches beyond the struct's declared end.
	Cell cells[1];
};
FrameBlock *frames;

// Aliases and lvalue keep pointers to cells, so a full block stays where it is and a new one is
// chained in front. With 1020 of 1024 cells used, a call with 6 parameters leaves the last 4 idle
// and starts another block.
Cell *frame_alloc(int n)
{
	if (!frames || frames->used + n > frames->size) {
		size_t size = n > 1024 ? n : 1024;
		FrameBlock *b = (FrameBlock *)xmalloc(offsetof(FrameBlock, cells) + size * sizeof(Cell));
		b->prev = frames;
		b->size = size;
		b->used = 0;
		frames = b;
	}
	Cell *c = frames->cells + frames->used;
	frames->used += n;
	// Zero flags mean untyped, the state a parameter without an argument must have, since the
	// function may use it as a scalar or as an array.
	memset(c, 0, n * sizeof(Cell));
	return c;
}

// An array reached through V_ALIAS belongs to a caller, so only one that the cell itself owns is
// freed.
void release_cell(Cell *c)
{
	if ((c->flags & V_ARRAY) && !(c->flags & V_ALIAS)) {
		hash_clear(c->x.arr);
		free(c->x.arr->buckets);
		free(c->x.arr->index);
		free(c->x.arr);
	}
	str_unref(c->s);
}

// c and n must be those of the latest frame_alloc still in use, because the count is simply taken
// off the top block. An emptied block is freed unless it is the first, which stays for later
// calls.
void frame_release(Cell *c, int n)
{
	for (int i = 0; i < n; ++i)
		release_cell(&c[i]);
	frames->used -= n;
	if (frames->used == 0 && frames->prev) {
		FrameBlock *b = frames;
		frames = b->prev;
		free(b);
	}
}

// Needed after a longjmp, which skips the frame_release of the calls further out. Keeps the first
// block and starts it from zero.
void frame_reset()
{
	while (frames && frames->prev) {
		FrameBlock *b = frames;
		frames = b->prev;
		free(b);
	}
	if (frames)
		frames->used = 0;
	frame = nullptr;
}


int exec(Stmt *s);

// The key of a subscript list: the string of one expression, or several
// joined by SUBSEP. Valid while tmp lives.
const char *subscript(Node *list, Cell *tmp, size_t *len)
{
	if (!list->next) {
		Cell *c = eval(list, tmp);
		if (c->flags & V_ARRAY)
			awk_error("Can't use array in scalar context");
		return str_of(c, len);
	}
	// With SUBSEP set to ":", the list 1, 2, 3 grows from "1" to "1:2" to "1:2:3".
	size_t seplen;
	const char *sep = str_of(sv.SUBSEP, &seplen);
	Str *key = nullptr;
	for (Node *k = list; k; k = k->next) {
		Tmp t;
		// t ends with each pass, so the part needs a reference of its own to last until the join.
		Str *part = str_ref(get_str(eval(k, &t.c)));
		if (!key) {
			key = part ? part : str_alloc(0);
		} else {
			Str *two[2] = {key, part};
			key = str_join(two, 2, sep, seplen);
		}
	}
	// Parking the key in tmp lets the returned pointer outlive this call.
	put_str(tmp, key);
	*len = key->len;
	return key->data;
}

} // namespace

// Parameters are known by their index in the running frame, globals by a direct pointer. The
// result for a parameter therefore depends on frame and is good only during the current call.
Cell *array_cell(Node *n)
{
	return n->op == N_ARG || n->op == N_ARG_ELEM ? &frame[n->u.index] : n->u.var;
}

namespace {

// hash_get creates a missing element, so merely reading a[k] adds k to the array. The `in` test in
// cond uses hash_find to avoid just that.
__attribute__((noinline)) Cell *element(Node *n)
{
	Tmp t;
	size_t len;
	const char *key = subscript(n->a, &t.c, &len);
	return &hash_get(array_of(array_cell(n)), key, len)->val;
}

// Any op not listed is taken as a power. fmod keeps the sign of the dividend, so -7 % 3 gives -1.
double arith(int op, double a, double b)
{
	switch (op) {
	case N_ADD: return a + b;
	case N_SUB: return a - b;
	case N_MUL: return a * b;
	case N_DIV:
		if (b == 0)
			awk_error("Division by zero");
		return a / b;
	case N_MOD:
		if (b == 0)
			awk_error("Division by zero");
		return std::fmod(a, b);
	default:
		return std::pow(a, b);
	}
}

// Only the sign of the result counts. When the common part is equal the length decides: "ab"
// against "abc" compares 2 bytes, finds no difference and returns -1. The casts are needed because
// tolower is undefined for negative char values.
int compare_bytes(const char *a, size_t la, const char *b, size_t lb)
{
	size_t n = la < lb ? la : lb;
	int d;
	if (ignore_case) {
		d = 0;
		for (size_t i = 0; i < n && !d; ++i)
			d = tolower((unsigned char)a[i]) - tolower((unsigned char)b[i]);
	} else {
		d = memcmp(a, b, n);
	}
	if (d)
		return d;
	return la < lb ? -1 : la > lb;
}

// Whether evaluating the node can change a variable.
bool has_no_effects(Node *n)
{
	// Errs on the careful side: even x + 1 counts as having effects, which costs compare a copy
	// but cannot make its result wrong.
	switch (n->op) {
	case N_NUM: case N_STR: case N_VAR: case N_NF: case N_ARG:
		return true;
	case N_FIELD:
		return has_no_effects(n->a);
	default:
		return false;
	}
}

bool compare_result(int sub, double d)
{
	switch (sub) {
	case C_LT: return d < 0;
	case C_LE: return d <= 0;
	case C_GT: return d > 0;
	case C_GE: return d >= 0;
	case C_EQ: return d == 0;
	default: return d != 0;
	}
}

// Compares as numbers only if both operands are numeric, otherwise both as strings.
__attribute__((noinline)) bool compare(Node *n)
{
	Tmp ta, tb;
	Cell *a = eval(n->a, &ta.c);
	if (n->b->op == N_NUM && is_numeric(a)) { // the common x < 10
		double x = get_num(a), y = n->b->u.num;
		// A NaN is neither below, above nor equal, so only != holds. Without this test x < y and x
		// > y would both fail and the result would read as equal.
		if (x != x) // NaN
			return n->sub == C_NE;
		return compare_result(n->sub, x < y ? -1 : x > y);
	}
	if (a != &ta.c && !has_no_effects(n->b)) {
		// the right side may change the left operand (x < (x = 5))
		copy_value(&ta.c, a);
		a = &ta.c;
	}
	Cell *b = eval(n->b, &tb.c);
	double d;
	if (is_numeric(a) && is_numeric(b)) {
		double x = get_num(a), y = get_num(b);
		d = x < y ? -1 : x > y ? 1 : x == y ? 0 : 2; // 2: unordered (NaN)
		if (d == 2)
			return n->sub == C_NE;
	} else {
		size_t la, lb;
		const char *pa = str_of(a, &la), *pb = str_of(b, &lb);
		d = compare_bytes(pa, la, pb, lb);
	}
	return compare_result(n->sub, d);
}

// The left value is copied before node_regex deals with the right operand, whose expression could
// change the variable it came from.
bool matches(Node *n)
{
	Tmp t;
	Cell *c = eval(n->a, &t.c);
	if (c != &t.c) {
		copy_value(&t.c, c);
		c = &t.c;
	}
	Regex *re = node_regex(n->b);
	size_t len;
	const char *p = str_of(c, &len);
	// The comparison turns the result around for !~.
	return regex_test(re, p, len) == (n->op == N_MATCH);
}

// Gives a truth value without building a cell for it. && and || stop as soon as the result is
// known, so side effects on the right may not take place.
bool cond(Node *n)
{
	switch (n->op) {
	case N_CMP:
		return compare(n);
	case N_REGEX: {
		// A regular expression standing alone is tested against the whole record.
		size_t len;
		const char *p = str_of(sv.rec, &len);
		return regex_test(n->u.re, p, len);
	}
	case N_MATCH:
	case N_NOMATCH:
		return matches(n);
	case N_AND:
		return cond(n->a) && cond(n->b);
	case N_OR:
		return cond(n->a) || cond(n->b);
	case N_NOT:
		return !cond(n->a);
	case N_NUM:
		return n->u.num != 0;
	case N_IN: {
		Tmp t;
		size_t len;
		const char *key = subscript(n->a, &t.c, &len);
		return hash_find(array_of(array_cell(n->b)), key, len) != nullptr;
	}
	default: {
		Tmp t;
		return is_true(eval(n, &t.c));
	}
	}
}

// With ten operands the loop gathers the last seven and puts the first three, still one N_CONCAT
// node, in the eighth place, where eval joins them by a recursive call.
__attribute__((noinline)) Cell *concat(Node *n, Cell *result)
{
	// a b c d parses as ((a b) c) d: gather the operands, join once (a
	// few at a time: the arrays stay small on a recursion's stack)
	Node *ops[8];
	int count = 0;
	Node *k = n;
	while (k->op == N_CONCAT && count < 7) {
		ops[count++] = k->b;
		k = k->a;
	}
	ops[count++] = k;
	Str *parts[8];
	// ops was filled from right to left. Counting down evaluates in source order: with three
	// operands ops[2] becomes parts[0].
	for (int i = count - 1; i >= 0; --i) {
		Tmp t;
		parts[count - 1 - i] = str_ref(get_str(eval(ops[i], &t.c)));
	}
	put_str(result, str_join(parts, count, "", 0));
	return result;
}

// Arguments are evaluated while frame still points at the caller's cells; the new frame is
// installed only when all are in place. Scalars are copied, arrays are shared through an alias.
// Parameters left without an argument serve as local variables.
__attribute__((noinline)) Cell *call_function(Node *n, Cell *result)
{
	Func *f = n->u.fn;
	if (!f->defined)
		awk_error("Call to undefined function");
	check_stack("Function call nesting too deep");
	int np = f->nparams;
	Cell *locals = frame_alloc(np);
	Node *arg = n->a;
	for (int i = 0; arg && i < np; ++i, arg = arg->next) {
		Cell *c = &locals[i];
		if (arg->op == N_VAR || arg->op == N_ARG) {
			Cell *src = array_cell(arg);
			// The alias is set to the cell at the end of the chain, not to the nearest one. If f
			// passes its array parameter on to g, g refers straight to the original array.
			if (!(src->flags & (V_NUM | V_STR))) {
				// an array, or untyped: the function may use it as an array
				while (src->flags & V_ALIAS)
					src = src->x.alias;
				if ((src->flags & V_ARRAY) || !(src->flags & (V_NUM | V_STR | V_SPECIAL))) {
					c->flags = V_ALIAS;
					c->x.alias = src;
					continue;
				}
			}
			copy_value(c, src);
		} else {
			Tmp t;
			copy_value(c, eval(arg, &t.c));
		}
	}
	if (np == 0 && arg) {
		Tmp t;
		eval(arg, &t.c);
	}
	Cell *saved_frame = frame, *saved_ret = ret_target;
	int saved_line = cur_line, saved_src = cur_src;
	frame = locals;
	ret_target = result;
	// Start from an untyped result, which is what the caller gets when the body ends without
	// returning a value.
	str_unref(result->s);
	result->s = nullptr;
	result->flags = 0;
	int flow = exec(f->body);
	frame = saved_frame;
	ret_target = saved_ret;
	cur_line = saved_line;
	cur_src = saved_src;
	frame_release(locals, np);
	// The jump comes last, after the frame is released and the caller's state is back. Both codes
	// are nonzero, as setjmp needs to tell a jump from its first return.
	if (flow == F_NEXT || flow == F_NEXTFILE)
		longjmp(next_jump, flow);
	return result;
}

} // namespace

// Finds the cell that an assignment or increment writes to. A bare array name is refused here,
// before anything is stored over the array.
Cell *lvalue(Node *n)
{
	Cell *c;
	switch (n->op) {
	case N_VAR: c = n->u.var; break;
	// The split comes first so that the cell holds the current record's field count before, say,
	// NF-- reads it.
	case N_NF: split_record(); return sv.NF;
	case N_ARG: c = &frame[n->u.index]; break;
	case N_ELEM: case N_ARG_ELEM: return element(n);
	case N_FIELD: return get_field(eval_num(n->a));
	default: awk_error("Possible syntax error");
	}
	if (c->flags & V_ARRAY)
		awk_error("Can't use array in scalar context");
	return c;
}

// Nested arithmetic passes plain doubles along and makes a temporary cell only for other kinds of
// node. Each arithmetic op must have a case here: eval sends those nodes back, so the default
// would recurse without end.
double eval_num(Node *n)
{
	switch (n->op) {
	case N_NUM: return n->u.num;
	case N_VAR: return get_num(n->u.var);
	case N_ADD: return eval_num(n->a) + eval_num(n->b);
	case N_SUB: return eval_num(n->a) - eval_num(n->b);
	case N_MUL: return eval_num(n->a) * eval_num(n->b);
	// Taking a in a statement of its own fixes the order, left before right; C++ leaves the order
	// of function arguments open.
	case N_DIV: case N_MOD: case N_POW: {
		double a = eval_num(n->a);
		return arith(n->op, a, eval_num(n->b));
	}
	case N_NEG: return -eval_num(n->a);
	case N_PLUS: return eval_num(n->a);
	case N_FIELD: return get_num(get_field(eval_num(n->a)));
	case N_NF: return get_nf();
	default: {
		Tmp t;
		return get_num(eval(n, &t.c));
	}
	}
}

// Returns either tmp, filled in, or the live cell of a variable, field or element. Later
// evaluation can change a live cell, so a caller that goes on evaluating must copy the value
// first, as compare does.
Cell *eval(Node *n, Cell *tmp)
{
	switch (n->op) {
	case N_NUM:
		put_num(tmp, n->u.num);
		return tmp;
	case N_STR:
		str_unref(tmp->s);
		tmp->s = str_ref(n->u.s);
		tmp->flags = V_STR;
		return tmp;
	case N_VAR:
		return n->u.var;
	case N_NF:
		split_record();
		return sv.NF;
	case N_ARG:
		return &frame[n->u.index];
	case N_ELEM: case N_ARG_ELEM:
		return element(n);
	case N_FIELD:
		return get_field(eval_num(n->a));
	case N_ASSIGN: {
		Cell *l = lvalue(n->a);
		Tmp t;
		Cell *r = eval(n->b, &t.c);
		if (r->flags & V_ARRAY)
			awk_error("Can't use array in scalar context");
		copy_value(l, r);
		return l;
	}
	case N_OPASSIGN: {
		Cell *l = lvalue(n->a);
		double b = eval_num(n->b);
		// The old value is read after the right side has run: with x at 1, x += (x = 5) gives 10.
		set_num(l, arith(n->sub, get_num(l), b));
		return l;
	}
	case N_PREINC: case N_PREDEC: case N_POSTINC: case N_POSTDEC: {
		Cell *l = lvalue(n->a);
		double d = get_num(l);
		double v = n->op == N_PREINC || n->op == N_POSTINC ? d + 1 : d - 1;
		if (l->flags == V_NUM) { // a plain number: no special action, no string to drop
			l->num = v;
		} else {
			set_num(l, v);
		}
		if (n->op == N_PREINC || n->op == N_PREDEC)
			return l;
		// The result is the old value: with x at 5, x++ leaves 6 in the variable and 5 in tmp.
		put_num(tmp, d);
		return tmp;
	}
	case N_ADD: case N_SUB: case N_MUL: case N_DIV: case N_MOD: case N_POW:
	case N_NEG: case N_PLUS:
		put_num(tmp, eval_num(n));
		return tmp;
	case N_NOT: case N_CMP: case N_MATCH: case N_NOMATCH: case N_REGEX: case N_AND: case N_OR:
	case N_IN:
		put_num(tmp, cond(n) ? 1 : 0);
		return tmp;
	case N_CONCAT:
		return concat(n, tmp);
	case N_COND:
		return cond(n->a) ? eval(n->b, tmp) : eval(n->c, tmp);
	case N_CALL:
		return call_function(n, tmp);
	case N_BUILTIN: case N_GETLINE:
		return call_builtin(n, tmp);
	default:
		awk_error("Possible syntax error");
	}
}

// ------------------------------------------------------------ statements

namespace {

void print_value(FILE *fp, Cell *c)
{
	// Only a cell that is purely a number goes through OFMT; one that also carries V_STR prints
	// its text.
	if ((c->flags & (V_NUM | V_STR)) == V_NUM) {
		char buf[512];
		size_t n = format_number(buf, sizeof buf, str_of(sv.OFMT, nullptr), c->num, true);
		out_write(fp, buf, n);
	} else {
		size_t len;
		const char *p = str_of(c, &len);
		out_write(fp, p, len);
	}
}

FILE *destination(Stmt *s)
{
	if (!s->redir)
		return out_select(nullptr);
	Tmp t;
	return out_select(output_stream(eval(s->e2, &t.c), s->redir));
}

void print_statement(Stmt *s)
{
	FILE *fp = destination(s);
	if (!s->e1) {
		print_value(fp, sv.rec);
	} else {
		for (Node *a = s->e1; a; a = a->next) {
			if (a != s->e1) {
				size_t len;
				const char *p = str_of(sv.OFS, &len);
				out_write(fp, p, len);
			}
			Tmp t;
			print_value(fp, eval(a, &t.c));
		}
	}
	size_t len;
	const char *p = str_of(sv.ORS, &len);
	out_write(fp, p, len);
}

void printf_statement(Stmt *s)
{
	FILE *fp = destination(s);
	size_t len;
	const char *text = format_printf(s->e1, &len);
	out_write(fp, text, len);
}

// An expression whose value is not used: x++ needs no copy of the old x.
void expression_statement(Node *e)
{
	if (e->op == N_POSTINC || e->op == N_POSTDEC) {
		Cell *l = lvalue(e->a);
		double v = get_num(l) + (e->op == N_POSTINC ? 1 : -1);
		if (l->flags == V_NUM)
			l->num = v;
		else
			set_num(l, v);
		return;
	}
	Tmp t;
	eval(e, &t.c);
}

// Translates the body's flow for the loop around it. break and continue are used up here; next,
// nextfile and return stop the loop and travel on, which is why callers test flow again after
// stop.
inline int loop_flow(int flow, bool *stop)
{
	*stop = false;
	if (flow == F_BREAK) {
		*stop = true;
		return F_NORMAL;
	}
	if (flow == F_CONTINUE || flow == F_NORMAL)
		return F_NORMAL;
	*stop = true;
	return flow;
}

// Walks a list of keys taken before the first pass, so elements the body adds are not visited and
// elements it deletes still are.
int for_in(Stmt *s)
{
	Hash *h = array_of(array_cell(s->e3));
	uint32_t n;
	Str **keys = hash_keys(h, &n);
	int flow = F_NORMAL;
	uint32_t i = 0;
	for (; i < n; ++i) {
		// Found anew in each pass, since the body may change what the target expression refers to.
		Cell *v = lvalue(s->e1);
		set_str(v, keys[i]);
		// The variable holds this reference now; the null keeps the clean-up loop after a break
		// from dropping it a second time.
		keys[i] = nullptr;
		bool stop;
		flow = loop_flow(exec(s->body), &stop);
		if (stop)
			break;
	}
	for (; i < n; ++i)
		str_unref(keys[i]);
	free(keys);
	return flow;
}

// Runs the list to its end, or hands up the first flow other than F_NORMAL at once, leaving the
// remaining statements undone.
int exec(Stmt *s)
{
	for (; s; s = s->next) {
		cur_line = s->line;
		cur_src = s->src;
		int flow;
		bool stop;
		switch (s->op) {
		case S_EXPR:
			expression_statement(s->e1);
			break;
		case S_PRINT:
			print_statement(s);
			break;
		case S_PRINTF:
			printf_statement(s);
			break;
		case S_IF:
			flow = exec(cond(s->e1) ? s->body : s->els);
			if (flow)
				return flow;
			break;
		case S_WHILE:
			while (cond(s->e1)) {
				flow = loop_flow(exec(s->body), &stop);
				if (stop) {
					if (flow)
						return flow;
					break;
				}
			}
			break;
		case S_DO:
			do {
				flow = loop_flow(exec(s->body), &stop);
				if (stop) {
					if (flow)
						return flow;
					break;
				}
				// The body has moved cur_line on, while the condition belongs to this statement.
				cur_line = s->line;
			} while (cond(s->e1));
			break;
		case S_FOR:
			if (s->e2) {
				Tmp t;
				eval(s->e2, &t.c);
			}
			while (!s->e1 || cond(s->e1)) {
				flow = loop_flow(exec(s->body), &stop);
				if (stop) {
					if (flow)
						return flow;
					break;
				}
				if (s->e3)
					expression_statement(s->e3);
			}
			break;
		case S_FORIN:
			flow = for_in(s);
			if (flow)
				return flow;
			break;
		case S_BLOCK:
			flow = exec(s->body);
			if (flow)
				return flow;
			break;
		case S_NEXT:
			return F_NEXT;
		case S_NEXTFILE:
			return F_NEXTFILE;
		case S_BREAK:
			return F_BREAK;
		case S_CONTINUE:
			return F_CONTINUE;
		case S_EXIT:
			// finish_awk_run leaves the program, so control does not run on into S_RETURN.
			finish_awk_run(s->e1 ? (int)num_to_integer(eval_num(s->e1)) : exit_status);
		case S_RETURN:
			if (s->e1 && ret_target) {
				Tmp t;
				Cell *v = eval(s->e1, &t.c);
				copy_value(ret_target, v);
			}
			return F_RETURN;
		case S_DELETE: {
			Hash *h = array_of(array_cell(s->e1));
			if (!s->e2) {
				hash_clear(h);
			} else {
				Tmp t;
				size_t len;
				const char *key = subscript(s->e2, &t.c, &len);
				hash_remove(h, key, len);
			}
			break;
		}
		}
	}
	return F_NORMAL;
}

void print_record()
{
	FILE *fp = out_select(nullptr);
	print_value(fp, sv.rec);
	size_t len;
	const char *p = str_of(sv.ORS, &len);
	out_write(fp, p, len);
}

// Runs a rule's action on the current record; false after nextfile.
bool run_action(Rule *r)
{
	if (!r->action) {
		print_record();
		return true;
	}
	return exec(r->action) != F_NEXTFILE;
}

// Runs the rules on the current record; false after nextfile.
bool run_rules()
{
	for (Rule *r = prog.rules; r; r = r->next) {
		cur_line = r->line;
		cur_src = r->src;
		bool selected;
		if (!r->pat1) {
			selected = true;
		} else if (!r->pat2) {
			selected = cond(r->pat1);
		} else if (r->active || cond(r->pat1)) {
			// A range can open and close on one record: with /a/,/b/ the record "ab" is selected
			// and active ends up false. Otherwise active carries the open range over to later
			// records.
			r->active = true;
			selected = true;
			cur_line = r->line;
			if (cond(r->pat2))
				r->active = false;
		} else {
			selected = false;
		}
		if (!selected)
			continue;
		if (!r->action) {
			print_record();
			continue;
		}
		int flow = exec(r->action);
		if (flow == F_NEXT)
			return true;
		if (flow == F_NEXTFILE)
			return false;
	}
	return true;
}

} // namespace

// Input is read if there are rules or an END part. With END alone each record still passes
// through, so that NR and $0 are right when END runs.
void run_program()
{
	if (prog.begin) {
		if (setjmp(next_jump) == 0)
			exec(prog.begin);
		frame_reset();
	}
	if (prog.rules || prog.end) {
		// A `next` from inside a function lands here with its flow as the value, and entering the
		// loop again reads the next record.
		int jumped = setjmp(next_jump);
		if (jumped) {
			frame_reset();
			if (jumped == F_NEXTFILE)
				close_main_input();
		}
		for (;;) {
			// a lone /regex/ rule over lines: search the buffered lines
			// for the next record it selects rather than test each one
			Rule *r = prog.rules;
			// Chosen again for each record, since an action may change RS or the case setting that
			// the shortcut depends on.
			Regex *filter = r && !r->next && r->pat1 && !r->pat2 && r->pat1->op == N_REGEX &&
			                record_splitter.kind == '\n' && !ignore_case &&
			                !strchr(r->pat1->u.re->text, '\n') ? r->pat1->u.re : nullptr;
			if ((filter ? read_main_matching(filter, sv.rec) : read_main_record(sv.rec)) <= 0)
				break;
			if (filter ? !run_action(r) : !run_rules())
				close_main_input();
		}
	}
	finish_awk_run(0);
}

// Reached by `exit` and by the normal end of the run. The first call runs END; a call from within
// END goes straight to closing the pipes.
void finish_awk_run(int status)
{
	exit_status = status;
	if (!exiting) {
		exiting = true;
		if (prog.end && setjmp(next_jump) == 0)
			exec(prog.end);
	}
	close_all_pipes();
	exit(exit_status);
}

} // namespace awk
