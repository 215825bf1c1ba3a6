// awk lexer: names, keywords, numbers, string and regular-expression
// literals with their escapes, operators, and the newlines that end a
// statement (those after an operator, a comma, `{`, `&&`, `||`, `do` or
// `else` only continue the line).
#include "text/awk/lexer.h"

#include <cctype>

namespace awk {

Token tok;

namespace {

const char *pos;
int line;
Tok previous = T_NEWLINE;
char *scratch;       // decoded texts, grown as needed
size_t scratch_size;

struct Word {
	const char *text;
	Tok type;
};

const Word keywords[] = {
	{"BEGIN", T_BEGIN}, {"END", T_END}, {"func", T_FUNCTION}, {"function", T_FUNCTION},
	{"getline", T_GETLINE}, {"if", T_IF}, {"else", T_ELSE}, {"while", T_WHILE},
	{"for", T_FOR}, {"do", T_DO}, {"break", T_BREAK}, {"continue", T_CONTINUE},
	{"next", T_NEXT}, {"nextfile", T_NEXTFILE}, {"exit", T_EXIT}, {"return", T_RETURN},
	{"delete", T_DELETE}, {"print", T_PRINT}, {"printf", T_PRINTF}, {"in", T_IN},
};

struct Oper {
	const char *text;
	Tok type;
};

// Longer texts first: matching is by prefix.
const Oper operators[] = {
	{"**=", T_POW_ASSIGN}, {"&&", T_AND}, {"||", T_OR}, {"==", T_EQ}, {"!=", T_NE},
	{"<=", T_LE}, {">=", T_GE}, {"!~", T_NOMATCH}, {">>", T_APPEND}, {"++", T_INCR},
	{"--", T_DECR}, {"+=", T_ADD_ASSIGN}, {"-=", T_SUB_ASSIGN}, {"*=", T_MUL_ASSIGN},
	{"/=", T_DIV_ASSIGN}, {"%=", T_MOD_ASSIGN}, {"^=", T_POW_ASSIGN}, {"**", T_POW},
	{"{", T_LBRACE}, {"}", T_RBRACE}, {"(", T_LPAREN}, {")", T_RPAREN}, {"[", T_LBRACKET},
	{"]", T_RBRACKET}, {";", T_SEMI}, {",", T_COMMA}, {"+", T_PLUS}, {"-", T_MINUS},
	{"*", T_MUL}, {"/", T_DIV}, {"%", T_MOD}, {"^", T_POW}, {"!", T_NOT}, {">", T_GT},
	{"<", T_LT}, {"~", T_MATCH}, {"?", T_QUESTION}, {":", T_COLON}, {"|", T_PIPE},
	{"=", T_ASSIGN}, {"$", T_DOLLAR},
};

bool continues_line(Tok t)
{
	switch (t) {
	case T_COMMA: case T_LBRACE: case T_AND: case T_OR: case T_DO: case T_ELSE:
		return true;
	case T_INCR: case T_DECR: case T_DOLLAR:
		return false;
	default:
		return t >= T_IN && t <= T_POW_ASSIGN;
	}
}

void put(size_t n, char c)
{
	if (n + 1 >= scratch_size) {
		scratch_size = scratch_size * 2 + 64;
		scratch = (char *)xrealloc(scratch, scratch_size);
	}
	scratch[n] = c;
}

void finish_text(size_t n)
{
	put(n, 0);
	tok.text = scratch;
	tok.len = n;
}

// A string literal up to `"`, or a regular-expression literal up to `/`,
// with pos just past the opening character. In a string an escape stands
// for its character and an unknown one for the character alone; in an
// expression an unknown escape and a doubled backslash stay for the
// matcher. A backslash-newline is skipped in both.
void read_literal(char close)
{
	size_t n = 0;
	for (;;) {
		char c = *pos;
		if (c == 0 || c == '\n')
			awk_error("Unexpected end of string");
		++pos;
		if (c == close)
			break;
		if (c != '\\') {
			put(n++, c);
			continue;
		}
		if (*pos == '\n') {
			++pos;
			cur_line = ++line;
			continue;
		}
		if (*pos == 0)
			awk_error("Unexpected end of string");
		const char *p = pos;
		char d = zl_process_escape_sequence(&p);
		if (p != pos && !(close == '/' && d == '\\')) {
			pos = p;
			put(n++, d);
		} else {
			if (close == '/')
				put(n++, '\\');
			put(n++, *pos++);
		}
	}
	finish_text(n);
	tok.type = close == '/' ? T_ERE : T_STRING;
}

void read_number()
{
	const char *p = pos;
	while (isdigit((unsigned char)*p))
		++p;
	if (*p == '.')
		for (++p; isdigit((unsigned char)*p); ++p) {}
	if ((*p == 'e' || *p == 'E')) {
		const char *e = p + 1;
		if (*e == '+' || *e == '-')
			++e;
		if (isdigit((unsigned char)*e)) {
			while (isdigit((unsigned char)*e))
				++e;
			p = e;
		}
	}
	if (*p == '.' || p == pos)
		awk_error("Unexpected token");
	tok.num = strtod(pos, nullptr);
	pos = p;
	tok.type = T_NUMBER;
}

void read_name()
{
	const char *p = pos;
	while (isalnum((unsigned char)*p) || *p == '_')
		++p;
	size_t n = p - pos;
	for (size_t i = 0; i < n; ++i)
		put(i, pos[i]);
	finish_text(n);
	pos = p;
	for (const Word &w : keywords) {
		if (strcmp(w.text, tok.text) == 0) {
			tok.type = w.type;
			return;
		}
	}
	for (int i = 0; i < B_COUNT; ++i) {
		if (strcmp(builtin_names[i], tok.text) == 0) {
			tok.type = T_BUILTIN;
			tok.builtin = i;
			return;
		}
	}
	tok.type = *pos == '(' ? T_FUNC_NAME : T_NAME;
}

void skip_blanks()
{
	for (;;) {
		if (*pos == ' ' || *pos == '\t' || *pos == '\r') {
			++pos;
		} else if (*pos == '\\' && pos[1] == '\n') {
			pos += 2;
			++line;
		} else if (*pos == '\\' && pos[1] == '\r' && pos[2] == '\n') {
			pos += 3;
			++line;
		} else if (*pos == '#') {
			while (*pos && *pos != '\n')
				++pos;
		} else {
			return;
		}
	}
}

} // namespace

void lex_start(char *text)
{
	pos = text;
	line = 1;
	previous = T_NEWLINE;
	cur_line = 1;
}

void lex_next()
{
	for (;;) {
		skip_blanks();
		tok.start = pos;
		tok.line = (uint16_t)line;
		cur_line = line;
		char c = *pos;
		if (c == 0) {
			tok.type = T_EOF;
		} else if (c == '\n') {
			++pos;
			++line;
			if (continues_line(previous))
				continue;
			tok.type = T_NEWLINE;
		} else if (c == '"') {
			++pos;
			read_literal('"');
		} else if (isdigit((unsigned char)c) || (c == '.' && isdigit((unsigned char)pos[1]))) {
			read_number();
		} else if (isalpha((unsigned char)c) || c == '_') {
			read_name();
		} else {
			const Oper *hit = nullptr;
			for (const Oper &o : operators) {
				size_t n = strlen(o.text);
				if (strncmp(pos, o.text, n) == 0) {
					hit = &o;
					pos += n;
					break;
				}
			}
			if (!hit)
				awk_error("Unexpected token");
			tok.type = hit->type;
		}
		previous = tok.type;
		return;
	}
}

void lex_regex()
{
	pos = tok.start + 1;
	read_literal('/');
	previous = T_ERE;
}

} // namespace awk
