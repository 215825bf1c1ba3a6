// Shell arithmetic as a table of expression and value or error.
#include <gtest/gtest.h>

#include "shell_harness.h"

namespace {

// For a row with an error, value is only a filler: the table test compares it solely when error is
// null.
struct arith_case {
	const char *expr;
	long long value;
	const char *error; // null when the expression must succeed
};

// Some rows pin down precedence: ** groups to the right, so 2**3**2 is 2**9 = 512, and unary minus
// binds tighter, so -2**2 is 4. In 6 & 3 | 8 ^ 1 the parts are 2 and 9, which give 11. Results
// wrap at 64 bits, and a shift by 64 acts as a shift by 0.
const arith_case cases[] = {
	{"1+2*3", 7, nullptr},
	{"(1+2)*3", 9, nullptr},
	{"2**3**2", 512, nullptr},
	{" -2**2 ", 4, nullptr},
	{"2**0", 1, nullptr},
	{"010", 8, nullptr},
	{"0x10", 16, nullptr},
	{"", 0, nullptr},
	{"  \n ", 0, nullptr},
	{"1?2:3", 2, nullptr},
	{"0?2:3", 3, nullptr},
	{"0?1:0?2:3", 3, nullptr},
	{"7%3", 1, nullptr},
	{"-7/2", -3, nullptr},
	{"1<<3", 8, nullptr},
	{"-16>>2", -4, nullptr},
	{"~0", -1, nullptr},
	{"!0 + !5", 1, nullptr},
	{"5>3 && 3>=3 && 2<=1 == 0", 1, nullptr},
	{"1 != 2", 1, nullptr},
	{"6 & 3 | 8 ^ 1", 11, nullptr},
	{"3 || 0", 1, nullptr},
	{"1 + (2)", 3, nullptr},
	{"unset_var + 1", 1, nullptr},
	{"9223372036854775807 + 1", INT64_MIN, nullptr},
	{"-9223372036854775807 - 1", INT64_MIN, nullptr},
	{"(-9223372036854775807 - 1) / -1", INT64_MIN, nullptr},
	{"(-9223372036854775807 - 1) % -1", 0, nullptr},
	{"2**64", 0, nullptr},
	{"3**1000000000000000", -8263244261429739519LL, nullptr},
	{"1 << 64", 1, nullptr},
	// Short-circuit: the skipped operand is neither evaluated nor fails.
	{"0 && 1/0", 0, nullptr},
	{"1 || 1/0", 1, nullptr},
	{"1 ? 2 : 1/0", 2, nullptr},
	{"0 ? 1/0 : 3", 3, nullptr},
	{"0 ? 2**-1 : 1 ? 4 : 1/0", 4, nullptr},
	{"1/0", 0, "sh: divide by zero\n"},
	{"5 % 0", 0, "sh: divide by zero\n"},
	{"1 && 1/0", 0, "sh: divide by zero\n"},
	{"2**-1", 0, "sh: exponent less than 0\n"},
	{"1=2", 0, "sh: Syntax error: 1=2\n"},
	{"1?2", 0, "sh: Syntax error: 1?2\n"},
	{"2:3", 0, "sh: Syntax error: 2:3\n"},
	{"1 +", 0, "sh: Syntax error: 1 +\n"},
	{"1 2", 0, "sh: Syntax error: 1 2\n"},
	{")", 0, "sh: Syntax error: )\n"},
	{"((1)", 0, "sh: Syntax error: ((1)\n"},
	{"1 @ 2", 0, "sh: Syntax error: 1 @ 2\n"},
	{"++5", 0, "sh: Syntax error: ++5\n"},
	{"08", 0, "sh: Syntax error: 08\n"},
};

std::string evaluate(const char *expr, long long *value)
{
	// When the expression raises, this assignment is never reached and *value receives the result
	// of an earlier call. Callers may therefore use the value only if the returned string is
	// empty.
	static long long result;
	bool raised;
	diag_name = nullptr;
	std::string err = shell_test::run_caught([expr] { result = shell_arith(expr); }, &raised);
	*value = result;
	// Text from a run that did not raise is dropped, so an empty string always means success.
	return raised ? err : std::string();
}

TEST(ShellArith, Table)
{
	for (const auto &c : cases) {
		long long v;
		std::string err = evaluate(c.expr, &v);
		if (c.error) {
			EXPECT_EQ(err, c.error) << c.expr;
		} else {
			EXPECT_EQ(err, "") << c.expr;
			EXPECT_EQ(v, c.value) << c.expr;
		}
	}
}

// The steps build on each other through the shell's variable table, so their order matters.
TEST(ShellArith, Variables)
{
	long long v;
	EXPECT_EQ(evaluate("x=5, x*2", &v), "");
	EXPECT_EQ(v, 10);
	EXPECT_STREQ(lookup_var("x"), "5");
	EXPECT_EQ(evaluate("x++", &v), "");
	EXPECT_EQ(v, 5);
	EXPECT_STREQ(lookup_var("x"), "6");
	// ++x makes x 7, x-- yields 7 and puts x back to 6, hence 14.
	EXPECT_EQ(evaluate("++x + x--", &v), "");
	EXPECT_EQ(v, 14);
	EXPECT_STREQ(lookup_var("x"), "6");
	// x goes 6, 10, 20 and then 20 % 7 = 6; the comma yields the last value.
	EXPECT_EQ(evaluate("x += 4, x <<= 1, x %= 7", &v), "");
	EXPECT_EQ(v, 6);
	EXPECT_EQ(evaluate("a = b = 3", &v), "");
	EXPECT_STREQ(lookup_var("a"), "3");
	EXPECT_STREQ(lookup_var("b"), "3");
	set_var("y", "0", 0);
	EXPECT_EQ(evaluate("y ? 1/y : 0", &v), "");
	EXPECT_EQ(v, 0);
	// The skipped operand must not assign either, so z stays unset until the || below runs it.
	EXPECT_EQ(evaluate("y && (z = 1)", &v), "");
	EXPECT_EQ(lookup_var("z"), nullptr);
	EXPECT_EQ(evaluate("y || (z = 2)", &v), "");
	EXPECT_STREQ(lookup_var("z"), "2");
	// A variable's text is evaluated as an expression of its own: p becomes q+1, which is 2+1.
	set_var("p", "q+1", 0);
	set_var("q", "2", 0);
	EXPECT_EQ(evaluate("p", &v), "");
	EXPECT_EQ(v, 3);
	set_var("r", "r", 0);
	EXPECT_EQ(evaluate("r + 1", &v), "sh: expression recursion loop detected\n");
	// The message quotes the outer expression s, not the text "1 +" that failed inside it.
	set_var("s", "1 +", 0);
	EXPECT_EQ(evaluate("s", &v), "sh: Syntax error: s\n");
	// An assignment made before a failure stays.
	EXPECT_EQ(evaluate("w = 4, 1/0", &v), "sh: divide by zero\n");
	EXPECT_STREQ(lookup_var("w"), "4");
	set_var("ro", "1", VAR_READONLY);
	EXPECT_EQ(evaluate("ro = 2", &v), "sh: ro: is read only\n");
	EXPECT_EQ(evaluate("5 = 2", &v), "sh: Syntax error: 5 = 2\n");
}

} // namespace
