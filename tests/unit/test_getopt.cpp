/*
 * Runs zl_getopt_ulflags over whole command lines and checks the returned bits, the option
 * arguments and where parsing stopped. Each Parse object does one run in its constructor: the
 * rules go in through the global zl_opt_complementaly, and results come back in flags, slot and
 * optind. An option's bit is its place among the letters of optstring, counted from 0 without the
 * colons.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zl.h"
#include "dispatch.h"

namespace {

// Runs zl_getopt_ulflags over a command line given as words. Up to four
// argument slots are passed; the parser takes only as many as it needs.
struct Parse {
	// Owns the text that argv points into; slots may point there too, so the object must outlive
	// their use.
	std::vector<std::string> words;
	std::vector<char *> argv;
	void *slot[4] = {};
	uint32_t flags;

	Parse(std::initializer_list<const char *> args, const char *optstring, const char *rules = nullptr)
		: words(args.begin(), args.end())
	{
		for (auto &w : words)
			argv.push_back(w.data());
		argv.push_back(nullptr);
		zl_opt_complementaly = rules;
		// Zero makes glibc's getopt start afresh, dropping state from an earlier run.
		optind = 0;
		flags = zl_getopt_ulflags(argv.size() - 1, argv.data(), optstring, &slot[0], &slot[1],
					  &slot[2], &slot[3]);
		zl_opt_complementaly = nullptr;
	}
	const char *text(int i) const { return (const char *)slot[i]; }
	const llist_node *list(int i) const { return (const llist_node *)slot[i]; }
};

struct RuleCase {
	const char *name;
	std::initializer_list<const char *> args;
	const char *optstring;
	const char *rules;
	uint32_t expected;
};

const char grep_opts[] = "lnqvscFiHhe:f:LA:B:CE";
const char grep_rules[] = "H-h:e*:f*:C-AB";

} // namespace

TEST(Getopt, ApplicationRules)
{
	// In hmk the bits are h 1, m 2 and k 4, and h-km lets h clear k and m, so -h -m -k ends with 4
	// alone. With ~ the listed options conflict instead; d~ds lists d itself, so a second -d
	// conflicts too.
	const RuleCase cases[] = {
		{"rm later -i wins", {"rm", "-f", "-i"}, "fiRr", "f-i:i-f", 0x2},
		{"rm later -f wins", {"rm", "-i", "-f"}, "fiRr", "f-i:i-f", 0x1},
		{"df last unit wins", {"df", "-h", "-m", "-k"}, "hmk", "h-km:k-hm:m-hk", 0x4},
		{"df -m after -k", {"df", "-k", "-m"}, "hmk", "h-km:k-hm:m-hk", 0x2},
		{"grep -H clears -h", {"grep", "-h", "-H"}, grep_opts, grep_rules, 1u << 8},
		{"grep -C clears -A -B", {"grep", "-A1", "-B2", "-C"}, grep_opts, grep_rules, 1u << 15},
		{"date -d twice conflicts", {"date", "-d", "x", "-d", "y"}, "Rs:ud:r:I::", "d~ds:s~ds", ZL_OPT_CONFLICT | 8},
		{"date -d and -s conflict", {"date", "-d", "x", "-s", "y"}, "Rs:ud:r:I::", "d~ds:s~ds", ZL_OPT_CONFLICT | 8 | 2},
		{"date -d alone", {"date", "-d", "x"}, "Rs:ud:r:I::", "d~ds:s~ds", 8},
		{"plain bits", {"x", "-c", "-a"}, "abc", nullptr, 0x5},
		{"unknown rule letters ignored", {"x", "-a"}, "ab", "a-z:zb", 0x1},
	};
	for (const auto &c : cases)
		EXPECT_EQ(Parse(c.args, c.optstring, c.rules).flags, c.expected) << c.name;
}

TEST(Getopt, ArgumentsAndLists)
{
	Parse p({"x", "-c", "-b", "x"}, "ab:c");
	EXPECT_EQ(p.flags, 6u);
	EXPECT_STREQ(p.text(0), "x");
	EXPECT_EQ(optind, 4);

	Parse env({"env", "-u", "A", "-u", "B", "cmd", "-u"}, "+iu:", "u*");
	ASSERT_NE(env.list(0), nullptr);
	// A * rule collects repeated arguments in a list with the newest first.
	EXPECT_STREQ(env.list(0)->data, "B");
	ASSERT_NE(env.list(0)->link, nullptr);
	EXPECT_STREQ(env.list(0)->link->data, "A");
	EXPECT_EQ(env.list(0)->link->link, nullptr);
	EXPECT_EQ(optind, 5) << "+ stops at the first operand";

	Parse grep({"grep", "-e", "a", "-f", "F", "-e", "b", "-A", "3"}, grep_opts, grep_rules);
	EXPECT_STREQ(grep.list(0)->data, "b");
	EXPECT_STREQ(grep.list(0)->link->data, "a");
	EXPECT_STREQ(grep.list(1)->data, "F");
	EXPECT_STREQ(grep.text(2), "3");
}

TEST(GetoptDeathTest, UnknownOptionOrMissingArgumentShowsUsage)
{
	// The usage text names the applet, so current_applet is set before the child processes of the
	// death tests run.
	current_applet = lookup_applet("true");
	EXPECT_EXIT(Parse({"true", "-z"}, "a"), testing::ExitedWithCode(1), "Usage: true");
	EXPECT_EXIT(Parse({"true", "-b"}, "ab:"), testing::ExitedWithCode(1), "Usage: true");
}
