#include <gtest/gtest.h>

#include "zl.h"

TEST(HumanSize, Texts)
{
	struct Case {
		unsigned long long size;
		unsigned long block, unit;
		const char *text;
	} cases[] = {
		{1536, 1, 0, "1.5k"},
		{1023, 1, 0, "1023"},
		{0, 1, 0, "0"},
		{0, 1024, 1024, "0"},
		{1024, 1, 0, "1.0k"},
		{1048575, 1, 0, "1024.0k"},
		{1048576, 1, 0, "1.0M"},
		{3, 1024, 1024, "3"},
		{1535, 1, 1024, "1"},
		{1536, 1, 1024, "2"},
		{5, 1024, 1048576, "0"},
		{1024ull * 1024 * 1024 * 3 / 2, 1, 0, "1.5G"},
		{2048, 1024ull * 1024 * 1024, 0, "2.0T"},
		{1ull << 52, 1, 0, "4096.0T"},
		{18446744073709551615ull, 1, 0, "16777216.0T"},
	};
	for (const auto &c : cases)
		EXPECT_STREQ(make_human_readable_str(c.size, c.block, c.unit), c.text) << c.size << " " << c.block;
}
