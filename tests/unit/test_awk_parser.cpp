// awk lexer and parser: operator priorities and grouping, implicit
// concatenation and its interplay with getline and redirections,
// regular-expression literals and their escapes, print forms, and syntax
// errors with their line numbers.
#include <gtest/gtest.h>

#include <string>

#include "awk_harness.h"

using namespace awk;

namespace {

// Parses the expression as the last statement of a BEGIN block and prints that statement's e1 in
// prefix form, operator first, so that grouping shows as parentheses.
std::string tree(const std::string &expr)
{
	Stmt *s = awk_test::last_begin(expr);
	char out[512];
	dump_node(s->e1, out, sizeof out);
	return out;
}

// For nodes that tree() does not reach, such as a redirection target or a later print argument.
// Prints n alone: its next sibling is left out, so a list is dumped node by node.
std::string dump(Node *n)
{
	char out[512];
	dump_node(n, out, sizeof out);
	return out;
}

} // namespace

// Each row pins which operator binds tighter. "-2^2" must give (neg (^ 2 2)), that is -4 and not
// 4; "$i++" increments the field, not i; "(x)++y" gives the ++ to y, while "x++ y" gives it to x.
TEST(AwkParser, Priorities)
{
	struct { const char *expr; const char *tree; } cases[] = {
		{"1 \" \" 2+3", "(concat (concat 1 \" \") (+ 2 3))"},
		{"x = 1 2", "(= x (concat 1 2))"},
		{"2^3^2", "(^ 2 (^ 3 2))"},          // right to left
		{"2**3", "(^ 2 3)"},
		{"-2^2", "(neg (^ 2 2))"},
		{"2^-1", "(^ 2 (neg 1))"},
		{"!x == y", "(== (! x) y)"},
		{"a = b = 3", "(= a (= b 3))"},
		{"x += y -= 2", "(+= x (-= y 2))"},
		{"1 - 2 - 3", "(- (- 1 2) 3)"},
		{"1 - -1", "(- 1 (neg 1))"},
		{"a * b + c % d", "(+ (* a b) (% c d))"},
		{"1 < 2 < 3", "(< (< 1 2) 3)"},
		{"x || y && z", "(|| x (&& y z))"},
		{"a ? b : c ? d : e", "(?: a b (?: c d e))"},
		{"a ~ b c", "(~ a (concat b c))"},
		{"k in a && 1", "(&& (in k a) 1)"},
		{"(i, j) in a", "(in i j a)"},
		{"a[1, 2]", "(elem a 1 2)"},
		{"$i++", "(post++ ($ i))"},
		{"$1++", "(post++ ($ 1))"},
		{"$NF-1", "(- ($ NF) 1)"},
		{"$++i", "($ (pre++ i))"},
		{"-x++", "(neg (post++ x))"},
		{"(x)++y", "(concat x (pre++ y))"},
		{"x++ y", "(concat (post++ x) y)"},
		{"length", "(length)"},
		{"length()", "(length)"},
		{"length(x) 1", "(concat (length x) 1)"},
		{"substr(s, 2) \"x\"", "(concat (substr s 2) \"x\")"},
		{"f (1)", "(concat f 1)"},           // a call needs the parenthesis at once
		{"!a[1]++", "(! (post++ (elem a 1)))"},
	};
	// EXPECT, not ASSERT, so one wrong row does not hide the rows after it.
	for (auto &c : cases)
		EXPECT_EQ(tree(c.expr), c.tree) << c.expr;
}

// In the trees the source comes first and the variable second. The file after < takes in a
// concatenation but stops at >, so "getline l < f > 0" gives the same tree as its parenthesised
// form and compares getline's result with 0.
TEST(AwkParser, Getline)
{
	struct { const char *expr; const char *tree; } cases[] = {
		{"getline", "(getline)"},
		{"getline line", "(getline line)"},
		{"getline line < \"a\" \"b\"", "(getline< (concat \"a\" \"b\") line)"},
		{"(getline l < f) > 0", "(> (getline< f l) 0)"},
		{"getline l < f > 0", "(> (getline< f l) 0)"},
		{"\"cmd\" | getline x", "(getline| \"cmd\" x)"},
		{"\"a\" \"b\" | getline", "(getline| (concat \"a\" \"b\"))"},
		{"\"cmd\" | getline > 0", "(> (getline| \"cmd\") 0)"},
		{"getline $1", "(getline ($ 1))"},
	};
	for (auto &c : cases)
		EXPECT_EQ(tree(c.expr), c.tree) << c.expr;
}

// A slash opens a literal where an operand is expected and is an operator after one: hence "/=/"
// is an expression but "x /= 2" an assignment.
TEST(AwkParser, RegularExpressionLiterals)
{
	struct { const char *expr; const char *tree; } cases[] = {
		{"/abc/", "/abc/"},
		{"a ~ /x\\/y/", "(~ a /x/y/)"},      // \/ is a slash
		{"/a\\.b/", "/a\\.b/"},              // other escapes stay for the matcher
		{"/a\\\\b/", "/a\\\\b/"},            // a doubled backslash stays doubled
		{"/\\t/", "/\t/"},                    // \t is a tab
		{"/=/", "/=/"},                       // not the /= operator at an operand
		{"x /= 2", "(/= x 2)"},
		{"a / b / c", "(/ (/ a b) c)"},
		{"!/x/", "(! /x/)"},
	};
	for (auto &c : cases)
		EXPECT_EQ(tree(c.expr), c.tree) << c.expr;
}

// The dump puts quotes around the raw characters without escaping them again, so an escaped quote
// appears as a bare one. Octal 101 is 65, "A", and hexadecimal 42 is 66, "B"; the unknown escape
// \q loses its backslash, unlike in a regular expression.
TEST(AwkParser, StringEscapes)
{
	struct { const char *lit; const char *value; } cases[] = {
		{"\"a\\tb\"", "\"a\tb\""}, {"\"\\\"q\\\"\"", "\"\"q\"\""}, {"\"\\/\"", "\"/\""},
		{"\"\\101\\x42\"", "\"AB\""}, {"\"\\\\\"", "\"\\\""}, {"\"\\q\"", "\"q\""},
	};
	for (auto &c : cases)
		EXPECT_EQ(tree(c.lit), c.value) << c.lit;
}

TEST(AwkParser, PrintRedirections)
{
	// Outside parentheses, > in a print statement starts a redirection instead of a comparison.
	// The arguments hang on e1, linked by next; e2 is the target, here a whole concatenation.
	Stmt *s = awk_test::last_begin("print a > \"f\" b");
	EXPECT_EQ(s->redir, R_WRITE);
	EXPECT_EQ(dump(s->e1), "a");
	EXPECT_EQ(dump(s->e2), "(concat \"f\" b)");
	s = awk_test::last_begin("print a, b > c");
	EXPECT_EQ(s->redir, R_WRITE);
	EXPECT_EQ(dump(s->e1->next), "b");
	EXPECT_EQ(dump(s->e2), "c");
	s = awk_test::last_begin("print (a, b) >> \"f\"");
	EXPECT_EQ(s->redir, R_APPEND);
	EXPECT_EQ(dump(s->e1) + dump(s->e1->next), "ab");
	s = awk_test::last_begin("print (1 > 2) | \"cat\"");
	EXPECT_EQ(s->redir, R_PIPE);
	// The parentheses keep > a comparison, so only the pipe counts as the redirection.
	EXPECT_EQ(dump(s->e1), "(> 1 2)");
	s = awk_test::last_begin("printf(\"%d\\n\", 1)");
	EXPECT_EQ(s->op, S_PRINTF);
	EXPECT_EQ(dump(s->e1->next), "1");
}

TEST(AwkParser, StatementsAndNewlines)
{
	// a newline after an operator, a comma, && or || continues the statement
	Stmt *s = awk_test::last_begin("x = 1 +\n 2 &&\n 3");
	EXPECT_EQ(dump(s->e1), "(= x (&& (+ 1 2) 3))");
	s = awk_test::last_begin("for (k in a) n++");
	EXPECT_EQ(s->op, S_FORIN);
	s = awk_test::last_begin("for (;;) break");
	EXPECT_EQ(s->op, S_FOR);
	EXPECT_EQ(s->e1, nullptr);
	s = awk_test::last_begin("if (x)\n y = 1\n else\n y = 2");
	EXPECT_EQ(s->op, S_IF);
	// The else comes after the newline that ends "y = 1" and must still attach to the if.
	EXPECT_NE(s->els, nullptr);
	s = awk_test::last_begin("do x++\n while (x < 3)");
	EXPECT_EQ(s->op, S_DO);
	// backslash-newline joins lines and still counts one for messages
	s = awk_test::last_begin("x = 1 \\\n + 2; y = 3");
	EXPECT_EQ(dump(s->e1), "(= y 3)");
	// The joined newline is the only one before "y = 3", so a lexer that skipped it without
	// counting would report 1.
	EXPECT_EQ(s->line, 2);
}

TEST(AwkParser, SyntaxErrorsWithLines)
{
	// last_begin does this itself, but the rows below call parse_source_text directly.
	awk_test::start();
	// The line is the one where the offending token stands: three newlines precede "y = }", hence
	// 4. An unclosed string is reported on its own line, 3, before the newline that cuts it off is
	// counted.
	struct { const char *program; const char *message; } cases[] = {
		{"BEGIN { print 1 +* 2 }", "unit:1: Unexpected token"},
		{"BEGIN {\n x = 1\n print \"abc\n}", "unit:3: Unexpected end of string"},
		{"BEGIN { print /abc\n}", "unit:1: Unexpected end of string"},
		{"BEGIN { in = 1 }", "unit:1: Unexpected token"},
		{"function f(a b) { }", "unit:1: Unexpected token"},
		{"BEGIN { print 1.2.3 }", "unit:1: Unexpected token"},
		{"BEGIN { x = () }", "unit:1: Unexpected token"},
		{"BEGIN { print (1, 2) + 3 }", "unit:1: Unexpected token"},
		{"BEGIN { 1 = 2 }", "unit:1: Unexpected token"},
		{"BEGIN { x = 1\n\n\n y = }", "unit:4: Unexpected token"},
		{"BEGIN { x = 1", "unit:1: Unexpected end of string"},
		{"BEGIN { a @ b }", "unit:1: Unexpected token"},
		{"function f(x) { }\nfunction f(y) { }", "unit:2: Function redefined"},
	};
	for (auto &c : cases) {
		std::string text = c.program;
		// The parser exits on an error, so each row runs in a child process; the message is a
		// pattern that may match anywhere in its standard error.
		EXPECT_EXIT(parse_source_text(text.data(), "unit"), testing::ExitedWithCode(1), c.message)
			<< c.program;
	}
	// None of the parentheses is closed, yet the nesting error must come first, with an ordinary
	// exit status 1 and not a crash from an exhausted stack.
	std::string deep(100000, '(');
	deep = "BEGIN { x = " + deep + " }";
	EXPECT_EXIT(parse_source_text(deep.data(), "unit"), testing::ExitedWithCode(1),
	            "Expression nesting too deep");
}

TEST(AwkParser, AcceptedForms)
{
	// There is nothing to compare here: a syntax error would exit with status 1 and end the whole
	// test program, so reaching the end of the loop is the check.
	awk_test::start();
	for (const char *program : {
		     "function f (a) { return a }",     // a blank before the parenthesis
		     "func g(a,\n b) { return }",
		     "BEGIN { print length }",
		     "{ $1++ }",
		     "BEGIN\n{ x = 1 }",
		     "/a/,/b/",
		     "NR == 1, NR == 2 { print }",
		     "BEGIN { if (x) ; else print }",
		     "BEGIN { while (x--) ; }",
		     "BEGIN { getline < \"f\"; \"c\" | getline; close(\"c\") }",
		     "BEGIN{}END{}",
		     "# only a comment\n",
		     "BEGIN { a[\"x\"]; delete a[\"x\"]; delete a }",
		 }) {
		std::string text = program;
		parse_source_text(text.data(), "unit");
	}
	SUCCEED();
}
