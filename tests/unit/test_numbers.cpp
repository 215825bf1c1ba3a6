/*
 * Checks the number parsers with accepted, rejected and partly read texts. The zl_xget functions
 * return a value or show the applet's usage and exit with 1, so their failures need death tests,
 * while safe_strtoul reports failure through its result.
 */
#include <gtest/gtest.h>

#include "zl.h"
#include "dispatch.h"

namespace {
const zl_suffix_mult minutes[] = {{"s", 1}, {"m", 60}, {nullptr, 0}};
}

TEST(Numbers, AcceptedValues)
{
	EXPECT_EQ(zl_xgetularg10("4294967295"), 4294967295ul);
	EXPECT_EQ(zl_xgetularg10("0"), 0ul);
	EXPECT_EQ(zl_xgetularg_bnd_sfx("2m", 10, 0, 1000, minutes), 120ul);
	EXPECT_EQ(zl_xgetularg_bnd_sfx("7", 10, 0, 1000, minutes), 7ul);
	EXPECT_EQ(zl_xgetularg_bnd("ff", 16, 0, 255), 255ul);
	EXPECT_EQ(zl_xgetlarg("-12", 10, -20, 20), -12);
	EXPECT_EQ(zl_xgetlarg("+5", 10, 0, 5), 5);
}

TEST(NumbersDeathTest, RejectedValuesShowUsage)
{
	// A rejected value prints the usage of the current applet, so one must be set.
	current_applet = lookup_applet("true");
	const char *bad10[] = {"", "12x", " 12", "-1", "4294967296", "99999999999999999999"};
	for (const char *text : bad10)
		EXPECT_EXIT(zl_xgetularg10(text), testing::ExitedWithCode(1), "Usage: true") << text;
	EXPECT_EXIT(zl_xgetularg_bnd_sfx("2mm", 10, 0, 1000, minutes), testing::ExitedWithCode(1), "Usage");
	EXPECT_EXIT(zl_xgetularg_bnd_sfx("20m", 10, 0, 1000, minutes), testing::ExitedWithCode(1), "Usage");
	// Times 60 this passes 32 bits; wrapped to 4294967236 it would be within the bound.
	EXPECT_EXIT(zl_xgetularg_bnd_sfx("4294967295m", 10, 0, 0xFFFFFFFFul, minutes),
		    testing::ExitedWithCode(1), "Usage");
	EXPECT_EXIT(zl_xgetularg10_bnd("5", 6, 9), testing::ExitedWithCode(1), "Usage");
	EXPECT_EXIT(zl_xgetlarg(" 1", 10, 0, 9), testing::ExitedWithCode(1), "Usage");
	EXPECT_EXIT(zl_xgetlarg("10", 10, 0, 9), testing::ExitedWithCode(1), "Usage");
}

TEST(Numbers, SafeStrtoul)
{
	struct Case {
		const char *text;
		int result;
		unsigned long value;
	} cases[] = {
		{"0x10", 0, 16}, {"010", 0, 8}, {"10 ", 1, 10}, {"", 1, 0}, {"abc", 1, 0}, {"42", 0, 42},
	};
	for (const auto &c : cases) {
		// No row expects 99: the value is stored on failure too, as 10 for "10 ".
		unsigned long v = 99;
		EXPECT_EQ(safe_strtoul(c.text, &v), c.result) << c.text;
		EXPECT_EQ(v, c.value) << c.text;
	}
}
