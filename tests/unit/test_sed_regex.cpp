#include <gtest/gtest.h>

#include <string>

#include "text/sed.h"

// The run of plain characters sed tests with memmem before running an
// expression: it must occur in every match, or lines that match are lost.
TEST(SedRegex, RequiredRun)
{
	struct Case {
		const char *text;
		int flags;
		const char *run; // null: none
		bool only;       // the expression is the run
	} cases[] = {
		{"timeout", 0, "timeout", true},
		{"^timeout", 0, "timeout", false},
		{"time.*ms", 0, "time", false},
		{"abc*d", 0, "ab", false},
		{"x\\(abc\\)*y", 0, "x", false},
		{"x\\(abcd\\)y", 0, "xabcdy", false},
		{"x\\(ab\\|cd\\)y", 0, "x", false},
		{"abc\\|de", 0, nullptr, false},
		{"ab\\{2\\}cd", 0, "cd", false},
		{"ab\\?c", 0, "a", false},
		{"a\\.b\\*c", 0, "a.b*c", false},
		{"a+b?c|d", 0, "a+b?c|d", true},          // plain in basic syntax
		{"[xyz]ab[c]", 0, "ab", false},
		{"[]ab]cd", 0, "cd", false},
		{"[[:alpha:]]bc", 0, "bc", false},
		{"\\(a\\)\\1bc", 0, "bc", false},
		{"\\<word", 0, "word", false},
		{"a+b?c|d", REG_EXTENDED, nullptr, false},
		{"ab+cd", REG_EXTENDED, "cd", false},
		{"x(ab|cd)yz", REG_EXTENDED, "yz", false},
		{"x(ab)?yz", REG_EXTENDED, "yz", false},
		{"x(ab(c)*)yz", REG_EXTENDED, "xab", false},
		{"x(ab(c))yz", REG_EXTENDED, "xabcyz", false},
		{"abc{2,3}", REG_EXTENDED, "ab", false},
		{"a\\+b", REG_EXTENDED, "a+b", false},
		{"abc", REG_ICASE, nullptr, false},
		{"a\nb", REG_NEWLINE, nullptr, false},
	};
	for (const auto &c : cases) {
		sed_regex *rx = sed_compile_regex(c.text, c.flags);
		SCOPED_TRACE(c.text);
		if (!c.run) {
			EXPECT_EQ(rx->literal, nullptr);
			continue;
		}
		ASSERT_NE(rx->literal, nullptr);
		EXPECT_EQ(std::string(rx->literal, rx->literal_len), c.run);
		EXPECT_EQ(rx->literal_only, c.only);
	}
}

TEST(SedRegex, SearchFromAnOffset)
{
	regmatch_t m[2];
	sed_regex *word = sed_compile_regex("ab", 0);
	ASSERT_TRUE(sed_regex_search(word, "xxabab", 6, 3, m, 2));
	EXPECT_EQ(m[0].rm_so, 4);
	EXPECT_EQ(m[0].rm_eo, 6);
	EXPECT_EQ(m[1].rm_so, -1);
	// `^` holds only at the start of the whole text, not at the offset
	sed_regex *anchored = sed_compile_regex("^a", 0);
	EXPECT_FALSE(sed_regex_search(anchored, "aa", 2, 1, m, 1));
	sed_regex *group = sed_compile_regex("a\\(b*\\)c", 0);
	ASSERT_TRUE(sed_regex_search(group, "ac abbc", 7, 1, m, 2));
	EXPECT_EQ(m[0].rm_so, 3);
	EXPECT_EQ(m[1].rm_so, 4);
	EXPECT_EQ(m[1].rm_eo, 6);
	EXPECT_TRUE(sed_regex_search(group, "x\0abc", 5, 0, nullptr, 0));
}
