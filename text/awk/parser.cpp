// awk parser: program items, statements and expressions into trees of
// Stmt and Node. Expressions are parsed by recursive descent, one
// function per priority level, loosest first:
//   assignment (right)  ?: (right)  ||  &&  in  ~ !~  comparisons
//   cmd | getline  concatenation  + -  * / %  unary + - !  ^ (right)
//   ++ -- (postfix, prefix)  $  grouping
// Inside print and printf a `>` or `|` outside parentheses is a
// redirection, never a comparison or a getline pipe.
#include "text/awk/lexer.h"

#include <sys/resource.h>

namespace awk {

// Parses awk source text into the BEGIN, END and rule lists of prog and into Func bodies.
// parse_source_text primes the one-token lookahead in tok, then hands each item to statement,
// function_definition or pattern_rule; these descend through the expression levels, and each level
// leaves tok on the first token it did not use. Errors exit the process, so no level returns a
// failure or cleans up after one. The tail pointers begin at their own list heads, so adding to an
// empty list needs no special case and later sources continue the same lists. dump_node prints a
// finished tree as text.
Program prog = {nullptr, &prog.begin, nullptr, &prog.end, nullptr, &prog.rules};
Hash *globals;
Hash *functions;
// Statements and rules keep a 16-bit index into this table rather than the name itself. Entries
// are added in parse order and not removed here.
const char *sources[256];
int source_count;
int cur_src;
int cur_line;

// ------------------------------------------------------------ errors

void awk_error_status(const char *msg, int status)
{
	// "cmd. line" names a program given as an argument: the name awk error
	// lines have always carried, which scripts that read them expect.
	zl_error_msg("%s:%i: %s", cur_src < source_count ? sources[cur_src] : "cmd. line", cur_line, msg);
	exit(status);
}

void awk_error(const char *msg)
{
	awk_error_status(msg, 1);
}

namespace {

char *stack_base;
size_t stack_limit;

} // namespace

// Records the address of a local as the top of the stack, so call it from a frame that encloses
// all later parsing. The size used is the soft limit, capped at 8 MiB, which also stands in for an
// unlimited stack. With 8 MiB the limit becomes 6 MiB; at 1 MiB or less, half is kept back instead
// of a quarter.
void stack_start()
{
	char here;
	stack_base = &here;
	struct rlimit rl;
	size_t size = 8u << 20;
	if (getrlimit(RLIMIT_STACK, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < size)
		size = rl.rlim_cur;
	// room for the C library and the deepest built-in below the last check
	stack_limit = size > (1u << 20) ? size - size / 4 : size / 2;
}

// Measures depth as the distance from stack_base down to a local here, which assumes a stack that
// grows towards lower addresses. primary and statement call it on entry, so deeply nested source
// ends in an error message instead of a crash.
void check_stack(const char *what)
{
	char here;
	if (stack_base - &here > (ptrdiff_t)stack_limit)
		awk_error(what);
}

namespace {

// ------------------------------------------------------------ helpers

int no_gt;             // inside print: `>` and `|` redirect
// Set while a function body is being parsed and null elsewhere. name_node looks at the parameter
// names only when it is set.
Func *cur_func;
char **param_names;
int param_count;

ZL_NORETURN void syntax_error()
{
	awk_error(tok.type == T_EOF || tok.type == T_NEWLINE ? "Unexpected end of string" : "Unexpected token");
}

void expect(Tok t)
{
	if (tok.type != t)
		syntax_error();
	lex_next();
}

void opt_newlines()
{
	while (tok.type == T_NEWLINE)
		lex_next();
}

// A parenthesised list such as (i, j) is no value, so it is refused here as an operand. Callers
// that accept one, such as membership, assign the child after this call to get past the check.
Node *mk(uint8_t op, Node *a = nullptr, Node *b = nullptr)
{
	if ((a && a->op == N_GROUP) || (b && b->op == N_GROUP))
		syntax_error();
	Node *n = (Node *)xcalloc(1, sizeof(Node));
	n->op = op;
	// Operands are parsed before this call, so a binary node gets the line of the token that
	// follows its right operand.
	n->line = tok.line;
	n->a = a;
	n->b = b;
	return n;
}

// The caller passes the line because it has to be taken before the statement's tokens are
// consumed. Fields left zero mean an absent part: no body, no else, no redirection.
Stmt *mks(uint8_t op, uint16_t line)
{
	Stmt *s = (Stmt *)xcalloc(1, sizeof(Stmt));
	s->op = op;
	s->line = line;
	s->src = (uint16_t)cur_src;
	return s;
}

bool is_lvalue(Node *n)
{
	switch (n->op) {
	case N_VAR: case N_NF: case N_ELEM: case N_ARG: case N_ARG_ELEM: case N_FIELD: return true;
	default: return false;
	}
}

// Creates the entry at the first mention, whether that is a call or the definition. Call nodes
// hold this same Func, so a call placed before the definition sees the body once
// function_definition fills it in; until then defined stays false.
Func *find_function(const char *name)
{
	HItem *it = hash_get(functions, name, strlen(name));
	if (!it->val.x.ptr) {
		Func *f = (Func *)xcalloc(1, sizeof(Func));
		f->name = zl_xstrdup(name);
		it->val.x.ptr = f;
	}
	return (Func *)it->val.x.ptr;
}

// Returns the first match, so a repeated parameter name refers to the earlier position; -1 means
// the name is not a parameter.
int param_index(const char *name)
{
	for (int i = 0; i < param_count; ++i)
		if (strcmp(param_names[i], name) == 0)
			return i;
	return -1;
}

Node *expr();
Node *concat_expr();
Node *unary();
Node *primary();

// A subscript list up to `]` (or the list of a group): chained by next.
Node *expr_list(Tok end, int *count)
{
	// Brackets and parentheses lift the print restriction: in print (a > b) the > compares. The
	// old value is restored afterwards, so in print (a) > "f" the second > redirects.
	int saved = no_gt;
	no_gt = 0;
	Node *first = expr(), *last = first;
	int n = 1;
	while (tok.type == T_COMMA) {
		lex_next();
		opt_newlines();
		last = last->next = expr();
		++n;
	}
	no_gt = saved;
	expect(end);
	if (count)
		*count = n;
	return first;
}

// A name: a variable, an array element, or a parameter of the function
// being parsed.
Node *name_node(bool array_only)
{
	// tok holds one token at a time, so the name is copied before lex_next replaces it.
	char *name = zl_xstrdup(tok.text);
	lex_next();
	// Parameters are tried first and so hide globals of the same name, NF included.
	int idx = cur_func ? param_index(name) : -1;
	Node *n;
	if (idx >= 0) {
		n = mk(N_ARG);
		n->u.index = idx;
	} else {
		n = mk(strcmp(name, "NF") == 0 ? N_NF : N_VAR);
		// The node keeps a pointer to the variable's cell, so later uses of the node need no
		// lookup by name.
		n->u.var = var_cell(name);
	}
	free(name);
	if (!array_only && tok.type == T_LBRACKET) {
		lex_next();
		n->op = n->op == N_ARG ? N_ARG_ELEM : N_ELEM;
		// The op has just been overwritten with N_ELEM, so NF used as an array is recognised by
		// its cell.
		if (n->op == N_ELEM && n->u.var == sv.NF)
			syntax_error();
		n->a = expr_list(T_RBRACKET, nullptr);
	}
	return n;
}

// Yields N_VAR or N_ARG and leaves a following [ unread. That lets delete tell a whole array from
// one element.
Node *array_ref()
{
	if (tok.type != T_NAME)
		syntax_error();
	Node *n = name_node(true);
	if (n->op == N_NF)
		syntax_error();
	return n;
}

// The operand of getline: an lvalue, when one follows.
Node *getline_target()
{
	if (tok.type == T_NAME)
		return name_node(false);
	if (tok.type == T_DOLLAR) {
		lex_next();
		Node *n = mk(N_FIELD, nullptr);
		// Reads one primary, so any operator after the field number is left to the caller. A null
		// result from this function means getline has no target.
		n->a = primary();
		return n;
	}
	return nullptr;
}

Node *call_args(Node *n)
{
	expect(T_LPAREN);
	int count = 0;
	if (tok.type != T_RPAREN) {
		n->a = expr_list(T_RPAREN, &count);
	} else {
		lex_next();
	}
	n->nargs = count;
	return n;
}

// Takes signs and ++ directly after the $, but nothing that follows the operand. So $++i is the
// field numbered ++i, while $i++ leaves the ++ to postfix and increments the field, and $NF-1 is
// ($NF)-1.
Node *dollar_operand()
{
	Tok t = tok.type;
	if (t == T_INCR || t == T_DECR) {
		lex_next();
		Node *v = dollar_operand();
		if (!is_lvalue(v))
			syntax_error();
		return mk(t == T_INCR ? N_PREINC : N_PREDEC, v);
	}
	if (t == T_MINUS || t == T_PLUS || t == T_NOT) {
		lex_next();
		return mk(t == T_MINUS ? N_NEG : t == T_PLUS ? N_PLUS : N_NOT, dollar_operand());
	}
	return primary();
}

Node *primary()
{
	check_stack("Expression nesting too deep");
	Node *n;
	switch (tok.type) {
	case T_NUMBER:
		n = mk(N_NUM);
		n->u.num = tok.num;
		lex_next();
		return n;
	case T_STRING:
		n = mk(N_STR);
		n->u.s = str_new(tok.text, tok.len);
		lex_next();
		return n;
	case T_DIV:
	case T_DIV_ASSIGN:
		// A slash where an operand is expected can't be a division, and only the parser knows
		// that, so it tells the lexer to read on as a regular expression.
		lex_regex();
		n = mk(N_REGEX);
		n->u.re = regex_compile(tok.text);
		lex_next();
		return n;
	case T_LPAREN: {
		lex_next();
		int count;
		n = expr_list(T_RPAREN, &count);
		// One expression in parentheses leaves no node of its own, so (x) = 1 still has an lvalue
		// on the left and ((i, j)) is the same group as (i, j). Two or more become an N_GROUP with
		// the list in a.
		if (count > 1) {
			Node *g = (Node *)xcalloc(1, sizeof(Node));
			g->op = N_GROUP;
			g->line = tok.line;
			g->a = n;
			g->nargs = count;
			return g;
		}
		return n;
	}
	case T_DOLLAR:
		lex_next();
		return mk(N_FIELD, dollar_operand());
	case T_INCR:
	case T_DECR: {
		Tok t = tok.type;
		lex_next();
		Node *v = primary();
		if (!is_lvalue(v))
			syntax_error();
		return mk(t == T_INCR ? N_PREINC : N_PREDEC, v);
	}
	case T_MINUS:
	case T_PLUS:
	case T_NOT:
		// unary normally takes signs before primary is reached. This serves callers that start at
		// primary, such as the field number in getline $-1.
		return unary();
	case T_NAME:
		return name_node(false);
	case T_FUNC_NAME: {
		n = mk(N_CALL);
		n->u.fn = find_function(tok.text);
		lex_next();
		return call_args(n);
	}
	case T_BUILTIN: {
		n = mk(N_BUILTIN);
		n->sub = (uint8_t)tok.builtin;
		lex_next();
		if (tok.type == T_LPAREN)
			return call_args(n);
		// length may stand without parentheses; it then has no arguments and nargs 0, the same as
		// length().
		if (n->sub != B_LENGTH)
			syntax_error();
		return n;
	}
	case T_GETLINE: {
		n = mk(N_GETLINE);
		n->sub = G_MAIN;
		lex_next();
		n->b = getline_target();
		if (tok.type == T_LT) {
			lex_next();
			n->sub = G_FILE;
			// The file name takes in concatenation but stops at a comparison: getline x < "f"
			// ".txt" reads f.txt, and getline x < f > 0 compares the result of getline with 0.
			n->a = concat_expr();
		}
		return n;
	}
	default:
		syntax_error();
	}
}

// After a closing parenthesis ++ and -- belong to what follows: (x)++y
// is (x) (++y).
Node *postfix()
{
	// Noted before primary consumes the parenthesis, since the tree does not record it.
	bool grouped = tok.type == T_LPAREN;
	Node *n = primary();
	if ((tok.type == T_INCR || tok.type == T_DECR) && !grouped && is_lvalue(n)) {
		n = mk(tok.type == T_INCR ? N_POSTINC : N_POSTDEC, n);
		lex_next();
	}
	return n;
}

// The exponent goes through unary, which allows 2^-1 and leads back here for a chain of powers.
// The base does not, so -2^2 is -(2^2).
Node *power()
{
	Node *n = postfix();
	if (tok.type == T_POW) {
		lex_next();
		n = mk(N_POW, n, unary()); // right to left: 2^3^2 is 2^9
	}
	return n;
}

Node *unary()
{
	Tok t = tok.type;
	if (t == T_MINUS || t == T_PLUS || t == T_NOT) {
		lex_next();
		return mk(t == T_MINUS ? N_NEG : t == T_PLUS ? N_PLUS : N_NOT, unary());
	}
	return power();
}

// The loop builds the tree leftwards: 8 / 4 / 2 becomes (8 / 4) / 2. additive works the same way.
Node *multiplicative()
{
	Node *n = unary();
	for (;;) {
		Tok t = tok.type;
		if (t != T_MUL && t != T_DIV && t != T_MOD)
			return n;
		lex_next();
		n = mk(t == T_MUL ? N_MUL : t == T_DIV ? N_DIV : N_MOD, n, unary());
	}
}

Node *additive()
{
	Node *n = multiplicative();
	for (;;) {
		Tok t = tok.type;
		if (t != T_PLUS && t != T_MINUS)
			return n;
		lex_next();
		n = mk(t == T_PLUS ? N_ADD : N_SUB, n, multiplicative());
	}
}

// Plus and minus are left out because additive has already claimed them: 1 " " -1 parses as 1
// joined to (" " - 1). A slash is left out as a division, and getline so that it can't be joined
// to the text before it.
bool starts_concat_operand(Tok t)
{
	switch (t) {
	case T_LPAREN: case T_DOLLAR: case T_NOT: case T_INCR: case T_DECR: case T_BUILTIN:
	case T_NAME: case T_FUNC_NAME: case T_STRING: case T_NUMBER:
		return true;
	default:
		return false;
	}
}

Node *concat_expr()
{
	Node *n = additive();
	while (starts_concat_operand(tok.type))
		n = mk(N_CONCAT, n, additive());
	return n;
}

// Concatenation binds tighter than the pipe, so "echo " x | getline runs the joined command. A <
// after this form is left for comparison, unlike after a plain getline. Inside print the loop is
// off and the | stays for print_statement.
Node *pipe_expr()
{
	Node *n = concat_expr();
	while (!no_gt && tok.type == T_PIPE) {
		lex_next();
		if (tok.type != T_GETLINE)
			syntax_error();
		lex_next();
		Node *g = mk(N_GETLINE, n);
		g->sub = G_CMD;
		g->b = getline_target();
		n = g;
	}
	return n;
}

// Comparisons chain to the left: 3 > 2 > 1 is (3 > 2) > 1. Inside print a bare > ends the
// expression, while the other comparisons still work.
Node *comparison()
{
	Node *n = pipe_expr();
	for (;;) {
		uint8_t c;
		switch (tok.type) {
		case T_LT: c = C_LT; break;
		case T_LE: c = C_LE; break;
		case T_GE: c = C_GE; break;
		case T_EQ: c = C_EQ; break;
		case T_NE: c = C_NE; break;
		case T_GT:
			if (no_gt)
				return n;
			c = C_GT;
			break;
		default:
			return n;
		}
		lex_next();
		n = mk(N_CMP, n, pipe_expr());
		n->sub = c;
	}
}

Node *matching()
{
	Node *n = comparison();
	while (tok.type == T_MATCH || tok.type == T_NOMATCH) {
		uint8_t op = tok.type == T_MATCH ? N_MATCH : N_NOMATCH;
		lex_next();
		n = mk(op, n, comparison());
	}
	return n;
}

Node *membership()
{
	Node *n = matching();
	while (tok.type == T_IN) {
		lex_next();
		// A group is unwrapped, so for (i, j) in a the key is the list i, j chained by next. It is
		// attached after mk because mk would not see it as anything but a plain operand otherwise.
		Node *key = n->op == N_GROUP ? n->a : n;
		n = mk(N_IN, nullptr, array_ref());
		n->a = key;
	}
	return n;
}

Node *and_expr()
{
	Node *n = membership();
	while (tok.type == T_AND) {
		lex_next();
		opt_newlines();
		n = mk(N_AND, n, membership());
	}
	return n;
}

Node *or_expr()
{
	Node *n = and_expr();
	while (tok.type == T_OR) {
		lex_next();
		opt_newlines();
		n = mk(N_OR, n, and_expr());
	}
	return n;
}

// Both branches use expr, so they may hold assignments, and a second ?: after the colon nests to
// the right.
Node *ternary()
{
	Node *n = or_expr();
	if (tok.type != T_QUESTION)
		return n;
	lex_next();
	opt_newlines();
	Node *c = mk(N_COND, n, expr());
	opt_newlines();
	expect(T_COLON);
	opt_newlines();
	c->c = expr();
	return c;
}

// sub carries the arithmetic op of a compound assignment, with 0 for a plain one, so those ops
// must stay nonzero: x += 2 is N_OPASSIGN with sub N_ADD. The right side recurses, making a = b =
// 3 into a = (b = 3).
Node *expr()
{
	Node *n = ternary();
	uint8_t sub;
	switch (tok.type) {
	case T_ASSIGN: sub = 0; break;
	case T_ADD_ASSIGN: sub = N_ADD; break;
	case T_SUB_ASSIGN: sub = N_SUB; break;
	case T_MUL_ASSIGN: sub = N_MUL; break;
	case T_DIV_ASSIGN: sub = N_DIV; break;
	case T_MOD_ASSIGN: sub = N_MOD; break;
	case T_POW_ASSIGN: sub = N_POW; break;
	default: return n;
	}
	// The left side was parsed as a full expression, so 1 + x = 3 arrives here as a sum and is
	// refused.
	if (!is_lvalue(n))
		syntax_error();
	lex_next();
	opt_newlines();
	Node *a = mk(sub ? N_OPASSIGN : N_ASSIGN, n, expr());
	a->sub = sub;
	return a;
}

// expr can hand back a bare list such as (1, 2) when no in follows it. Places that need a single
// value use this instead.
Node *plain_expr()
{
	Node *n = expr();
	if (n->op == N_GROUP)
		syntax_error();
	return n;
}

// ------------------------------------------------------------ statements

Stmt *statement();

// A closing brace or the end of the text also ends the statement but is left unread, because the
// enclosing block or the top-level loop has to see it.
void end_simple()
{
	if (tok.type == T_SEMI || tok.type == T_NEWLINE)
		lex_next();
	else if (tok.type != T_RBRACE && tok.type != T_EOF)
		syntax_error();
}

bool ends_simple(Tok t)
{
	return t == T_SEMI || t == T_NEWLINE || t == T_RBRACE || t == T_EOF;
}

void condition(Stmt *s)
{
	expect(T_LPAREN);
	s->e1 = plain_expr();
	expect(T_RPAREN);
}

// The body of a loop: an empty statement when `;` follows the head.
Stmt *loop_body()
{
	if (tok.type == T_SEMI) {
		lex_next();
		return nullptr;
	}
	opt_newlines();
	return statement();
}

Stmt *print_statement(uint8_t op, uint16_t line)
{
	Stmt *s = mks(op, line);
	lex_next();
	if (!ends_simple(tok.type) && tok.type != T_GT && tok.type != T_APPEND && tok.type != T_PIPE) {
		++no_gt;
		// The first item may be a whole parenthesised list, so it uses expr; later ones must be
		// single values. print (a, b) > "f" is unwrapped to a, b, while print (a, b), c is an
		// error.
		Node *first = expr(), *last = first;
		while (tok.type == T_COMMA) {
			lex_next();
			opt_newlines();
			last = last->next = plain_expr();
		}
		--no_gt;
		if (first->op == N_GROUP) {
			if (first->next)
				syntax_error();
			first = first->a;
		}
		s->e1 = first;
	}
	if (tok.type == T_GT || tok.type == T_APPEND || tok.type == T_PIPE) {
		s->redir = tok.type == T_GT ? R_WRITE : tok.type == T_APPEND ? R_APPEND : R_PIPE;
		lex_next();
		// The target may be a concatenation, as in print x > "out" ".txt", but a further > or | is
		// not taken into it and fails in end_simple.
		++no_gt;
		s->e2 = plain_expr();
		--no_gt;
	}
	if (op == S_PRINTF && !s->e1)
		syntax_error();
	end_simple();
	return s;
}

Stmt *simple_statement()
{
	uint16_t line = tok.line;
	Stmt *s;
	switch (tok.type) {
	case T_PRINT:
		return print_statement(S_PRINT, line);
	case T_PRINTF:
		return print_statement(S_PRINTF, line);
	case T_DELETE:
		s = mks(S_DELETE, line);
		lex_next();
		s->e1 = array_ref();
		// Without a subscript e2 stays null, which marks deletion of the whole array.
		if (tok.type == T_LBRACKET) {
			lex_next();
			s->e2 = expr_list(T_RBRACKET, nullptr);
		}
		break;
	case T_NEXT: case T_NEXTFILE: case T_BREAK: case T_CONTINUE:
		s = mks(tok.type == T_NEXT ? S_NEXT : tok.type == T_NEXTFILE ? S_NEXTFILE
		        : tok.type == T_BREAK ? S_BREAK : S_CONTINUE, line);
		lex_next();
		break;
	case T_EXIT: case T_RETURN:
		s = mks(tok.type == T_EXIT ? S_EXIT : S_RETURN, line);
		lex_next();
		if (!ends_simple(tok.type))
			s->e1 = plain_expr();
		break;
	default:
		s = mks(S_EXPR, line);
		s->e1 = plain_expr();
		break;
	}
	end_simple();
	return s;
}

// Returns null for a lone semicolon, so callers must accept an empty result. Simple statements
// consume their own terminator.
Stmt *statement()
{
	check_stack("Statement nesting too deep");
	opt_newlines();
	uint16_t line = tok.line;
	Stmt *s;
	switch (tok.type) {
	case T_LBRACE: {
		s = mks(S_BLOCK, line);
		lex_next();
		Stmt **tail = &s->body;
		for (;;) {
			while (tok.type == T_NEWLINE || tok.type == T_SEMI)
				lex_next();
			// At the end of the text statement finds no operand and reports the error, so an
			// unclosed block can't loop here.
			if (tok.type == T_RBRACE)
				break;
			*tail = statement();
			while (*tail)
				tail = &(*tail)->next;
		}
		lex_next();
		return s;
	}
	case T_IF:
		s = mks(S_IF, line);
		lex_next();
		condition(s);
		opt_newlines();
		if (tok.type == T_SEMI)
			lex_next();
		else
			s->body = statement();
		// An else may follow on a later line or after a semicolon, so separators are skipped to
		// look for it. Without an else they would have been skipped as empty anyway. In nested ifs
		// the inner one looks first and takes the else.
		while (tok.type == T_NEWLINE || tok.type == T_SEMI)
			lex_next();
		if (tok.type == T_ELSE) {
			lex_next();
			opt_newlines();
			if (tok.type == T_SEMI)
				lex_next();
			else
				s->els = statement();
		}
		return s;
	case T_WHILE:
		s = mks(S_WHILE, line);
		lex_next();
		condition(s);
		s->body = loop_body();
		return s;
	case T_DO:
		s = mks(S_DO, line);
		lex_next();
		opt_newlines();
		s->body = statement();
		while (tok.type == T_NEWLINE || tok.type == T_SEMI)
			lex_next();
		if (tok.type != T_WHILE)
			syntax_error();
		lex_next();
		condition(s);
		end_simple();
		return s;
	case T_FOR: {
		s = mks(S_FOR, line);
		lex_next();
		expect(T_LPAREN);
		if (tok.type != T_SEMI)
			s->e2 = plain_expr();
		// The head is read as an ordinary expression, and k in a followed by the closing
		// parenthesis becomes a for-in if k is a single plain variable. The fields then change
		// meaning: e1 is the variable and e3 the array, where a counting loop has e2 as start, e1
		// as condition and e3 as step.
		if (tok.type == T_RPAREN && s->e2 && s->e2->op == N_IN && !s->e2->a->next &&
		    (s->e2->a->op == N_VAR || s->e2->a->op == N_ARG || s->e2->a->op == N_NF)) {
			s->op = S_FORIN;
			s->e1 = s->e2->a;
			s->e3 = s->e2->b;
			s->e2 = nullptr;
			lex_next();
			s->body = loop_body();
			return s;
		}
		expect(T_SEMI);
		opt_newlines();
		if (tok.type != T_SEMI)
			s->e1 = plain_expr();
		expect(T_SEMI);
		opt_newlines();
		if (tok.type != T_RPAREN)
			s->e3 = plain_expr();
		expect(T_RPAREN);
		s->body = loop_body();
		return s;
	}
	case T_SEMI:
		lex_next();
		return nullptr;
	default:
		return simple_statement();
	}
}

// Takes the address of the tail pointer so it can move it to the end of what was added. An empty
// statement leaves the list as it was.
void append(Stmt ***tail, Stmt *s)
{
	if (!s)
		return;
	**tail = s;
	while (**tail)
		*tail = &(**tail)->next;
}

void function_definition()
{
	lex_next();
	if (tok.type != T_FUNC_NAME && tok.type != T_NAME)
		syntax_error();
	Func *f = find_function(tok.text);
	if (f->defined)
		awk_error("Function redefined");
	lex_next();
	expect(T_LPAREN);
	param_count = 0;
	while (tok.type == T_NAME) {
		param_names = (char **)xrealloc(param_names, (param_count + 1) * sizeof(char *));
		param_names[param_count++] = zl_xstrdup(tok.text);
		lex_next();
		if (tok.type != T_COMMA)
			break;
		lex_next();
		opt_newlines();
	}
	expect(T_RPAREN);
	f->nparams = param_count;
	f->defined = true;
	// Set once the parameter names are complete and cleared after the body, so they apply to this
	// body alone. The name array is kept for the next function; just the names are freed.
	cur_func = f;
	opt_newlines();
	f->body = statement();
	cur_func = nullptr;
	for (int i = 0; i < param_count; ++i)
		free(param_names[i]);
	param_count = 0;
}

// A null pat1 means no pattern, and a non-null pat2 makes a range, as in NR==1, NR==3. A null
// action means none was written: empty braces still give a block node, so the two cases stay
// distinct.
void pattern_rule()
{
	Rule *r = (Rule *)xcalloc(1, sizeof(Rule));
	r->line = tok.line;
	r->src = (uint16_t)cur_src;
	if (tok.type != T_LBRACE) {
		r->pat1 = plain_expr();
		if (tok.type == T_COMMA) {
			lex_next();
			opt_newlines();
			r->pat2 = plain_expr();
		}
	}
	if (tok.type == T_LBRACE)
		r->action = statement();
	else if (tok.type != T_NEWLINE && tok.type != T_SEMI && tok.type != T_EOF)
		syntax_error();
	*prog.rules_tail = r;
	prog.rules_tail = &r->next;
}

} // namespace

void parse_source_text(char *text, const char *name)
{
	if (source_count == (int)(sizeof sources / sizeof *sources))
		zl_error_msg_and_die("too many program files");
	// Set before the first token is read, so that errors and nodes from this text carry its index.
	cur_src = source_count;
	sources[source_count++] = zl_xstrdup(name);
	lex_start(text);
	lex_next();
	for (;;) {
		while (tok.type == T_NEWLINE || tok.type == T_SEMI)
			lex_next();
		switch (tok.type) {
		case T_EOF:
			return;
		case T_BEGIN:
			lex_next();
			append(&prog.begin_tail, statement());
			break;
		case T_END:
			lex_next();
			append(&prog.end_tail, statement());
			break;
		case T_FUNCTION:
			function_definition();
			break;
		default:
			pattern_rule();
			break;
		}
	}
}

// ------------------------------------------------------------ dump

namespace {

// Indexed by a node's op, so the order must match the op values.
const char *const node_names[] = {
	"num", "str", "var", "NF", "elem", "arg", "argelem", "$", "=", "op=", "pre++", "pre--",
	"post++", "post--", "+", "-", "*", "/", "%", "^", "neg", "plus", "!", "concat", "cmp",
	"~", "!~", "regex", "&&", "||", "?:", "in", "call", "builtin", "getline", "group",
};

size_t dump_to(Node *n, char *out, size_t size);

size_t dump_list(Node *n, char *out, size_t size)
{
	size_t used = 0;
	for (; n; n = n->next) {
		used += snprintf(out + used, used < size ? size - used : 0, " ");
		used += dump_to(n, out + (used < size ? used : size), used < size ? size - used : 0);
	}
	return used;
}

// Returns the length the full text needs, as snprintf does, even when it is cut short. used can
// therefore pass size, and room and at then give no space at the end of the buffer. For globals, a
// + b * c prints as (+ a (* b c)).
size_t dump_to(Node *n, char *out, size_t size)
{
	char head[64];
	switch (n->op) {
	case N_NUM: {
		char num[32];
		format_number(num, sizeof num, "%.6g", n->u.num, true);
		return snprintf(out, size, "%s", num);
	}
	case N_STR: return snprintf(out, size, "\"%s\"", n->u.s->data);
	case N_REGEX: return snprintf(out, size, "/%s/", n->u.re->text);
	case N_VAR: case N_NF: {
		// the variable's name: find it in the table
		for (uint32_t b = 0; b < globals->nbuckets; ++b)
			for (HItem *it = globals->buckets[b]; it; it = it->next)
				if (&it->val == n->u.var)
					return snprintf(out, size, "%s", it->name);
		return snprintf(out, size, "?");
	}
	case N_ARG: return snprintf(out, size, "arg%d", n->u.index);
	case N_CMP: {
		static const char *const cmps[] = {"<", "<=", ">", ">=", "==", "!="};
		snprintf(head, sizeof head, "%s", cmps[n->sub]);
		break;
	}
	case N_OPASSIGN: snprintf(head, sizeof head, "%s=", node_names[n->sub]); break;
	case N_BUILTIN: snprintf(head, sizeof head, "%s", builtin_names[n->sub]); break;
	case N_CALL: snprintf(head, sizeof head, "%s", n->u.fn->name); break;
	case N_GETLINE: snprintf(head, sizeof head, "getline%s", n->sub == G_FILE ? "<" : n->sub == G_CMD ? "|" : ""); break;
	default: snprintf(head, sizeof head, "%s", node_names[n->op]); break;
	}
	size_t used = snprintf(out, size, "(%s", head);
	auto room = [&]() { return used < size ? size - used : 0; };
	auto at = [&]() { return out + (used < size ? used : size); };
	// A copy of the node with its op changed prints the array's name through the variable case;
	// the subscripts follow, so a[i,j] gives (elem a i j).
	if (n->op == N_ELEM || n->op == N_ARG_ELEM) {
		Node var = *n;
		var.op = n->op == N_ELEM ? N_VAR : N_ARG;
		used += snprintf(at(), room(), " ");
		used += dump_to(&var, at(), room());
		used += dump_list(n->a, at(), room());
	} else if (n->op == N_CALL || n->op == N_BUILTIN || n->op == N_GROUP || n->op == N_IN) {
		used += dump_list(n->a, at(), room());
		if (n->op == N_IN) {
			used += snprintf(at(), room(), " ");
			used += dump_to(n->b, at(), room());
		}
	} else {
		// These children are single nodes, so their next links are not followed, unlike the
		// argument lists above.
		Node *kids[] = {n->a, n->b, n->c};
		for (Node *k : kids) {
			if (!k)
				continue;
			used += snprintf(at(), room(), " ");
			used += dump_to(k, at(), room());
		}
	}
	used += snprintf(at(), room(), ")");
	return used;
}

} // namespace

// The result is an empty string for a null node, and nothing is written when size is 0.
void dump_node(Node *n, char *out, size_t size)
{
	if (size)
		out[0] = 0;
	if (n)
		dump_to(n, out, size);
}

} // namespace awk
