// The shell's builtin table: every command found by bisection with its
// class digit and an entry function; applets and prefixes are not found.
#include <gtest/gtest.h>

#include "cmdshell/shell.h"

namespace {

struct builtin_case {
	const char *name;
	int digit;
};

// The rows stand in the order of the shell's own table, because the test also compares each one
// with builtin_at by position. A new builtin needs its row at the matching place.
const builtin_case builtins[] = {
	{".", 3}, {":", 3}, {"alias", 6}, {"bg", 2}, {"break", 3}, {"cd", 2}, {"chdir", 0},
	{"continue", 3}, {"eval", 3}, {"exec", 3}, {"exit", 3}, {"export", 7}, {"false", 2},
	{"fg", 2}, {"hash", 0}, {"help", 0}, {"jobs", 2}, {"kill", 2}, {"let", 0}, {"local", 4},
	{"pwd", 0}, {"read", 2}, {"readonly", 7}, {"return", 3}, {"set", 3}, {"shift", 3},
	{"times", 3}, {"trap", 3}, {"true", 2}, {"type", 0}, {"ulimit", 0}, {"umask", 2},
	{"unalias", 2}, {"unset", 3}, {"wait", 2},
};

TEST(ShellBuiltinTable, EveryBuiltinIsFoundWithItsClass)
{
	int count = 0;
	for (const builtin_case &c : builtins) {
		const builtin_entry *b = lookup_builtin(c.name);
		ASSERT_NE(b, nullptr) << c.name;
		// The stored name has one extra character in front of the command name.
		EXPECT_STREQ(b->name + 1, c.name);
		EXPECT_EQ(builtin_class(b), c.digit) << c.name;
		EXPECT_NE(b->entry, nullptr) << c.name;
		EXPECT_EQ(builtin_at(count), b) << c.name;
		++count;
	}
	// Catches a builtin that has no row here.
	EXPECT_EQ(builtin_at(count), nullptr);
}

TEST(ShellBuiltinTable, AppletsAndPrefixesAreNotBuiltins)
{
	// "waitx" and "unsetx" extend real names, "ex" and "a" are cut short, and "" and "~" sort
	// before and after every entry.
	for (const char *name : {"echo", "test", "[", "ex", "", "waitx", "a", "unsetx", "~"})
		EXPECT_EQ(lookup_builtin(name), nullptr) << name;
}

} // namespace
