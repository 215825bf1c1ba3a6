// awk lexer: the tokens of a program text, one at a time.
#pragma once

#include "text/awk/awk.h"

namespace awk {

enum Tok : uint8_t {
	T_EOF, T_NEWLINE, T_LBRACE, T_RBRACE, T_LPAREN, T_RPAREN, T_LBRACKET, T_RBRACKET,
	T_SEMI, T_COMMA, T_NUMBER, T_STRING, T_ERE, T_FUNC_NAME, T_NAME, T_BUILTIN,
	// keywords
	T_BEGIN, T_END, T_FUNCTION, T_GETLINE, T_IF, T_ELSE, T_WHILE, T_FOR, T_DO, T_BREAK,
	T_CONTINUE, T_NEXT, T_NEXTFILE, T_EXIT, T_RETURN, T_DELETE, T_PRINT, T_PRINTF, T_IN,
	// operators
	T_PLUS, T_MINUS, T_MUL, T_DIV, T_MOD, T_POW, T_NOT, T_GT, T_LT, T_GE, T_LE, T_EQ, T_NE,
	T_MATCH, T_NOMATCH, T_AND, T_OR, T_QUESTION, T_COLON, T_PIPE, T_APPEND, T_INCR, T_DECR,
	T_DOLLAR, T_ASSIGN, T_ADD_ASSIGN, T_SUB_ASSIGN, T_MUL_ASSIGN, T_DIV_ASSIGN, T_MOD_ASSIGN,
	T_POW_ASSIGN,
};

struct Token {
	Tok type;
	uint16_t line;
	int builtin;       // T_BUILTIN: its index
	double num;        // T_NUMBER
	char *text;        // names, strings, expressions: decoded, NUL-terminated
	size_t len;
	const char *start; // where the token began in the program text
};

extern Token tok;

void lex_start(char *text);
void lex_next();
// The current token is a '/' or '/=' that starts an expression: read the
// regular-expression literal from just after the slash instead.
void lex_regex();

} // namespace awk
