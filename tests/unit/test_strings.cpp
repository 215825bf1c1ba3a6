#include <gtest/gtest.h>

#include <string>

#include "zl.h"

TEST(Strings, ConcatPathFile)
{
	struct Case {
		const char *dir, *name, *expected;
	} cases[] = {
		{"/", "etc", "/etc"}, {"a", "/b", "a/b"}, {"a/", "b", "a/b"}, {nullptr, "b", "/b"}, {"a", "//b", "a/b"},
	};
	for (const auto &c : cases) {
		char *p = concat_path_file(c.dir, c.name);
		EXPECT_STREQ(p, c.expected);
		free(p);
	}
	EXPECT_EQ(concat_subpath_file("d", ".."), nullptr);
	EXPECT_EQ(concat_subpath_file("d", "."), nullptr);
	char *p = concat_subpath_file("d", "...");
	EXPECT_STREQ(p, "d/...");
	free(p);
}

TEST(Strings, LastPathComponent)
{
	struct Case {
		const char *path, *expected;
	} cases[] = {
		{"/usr/lib//", "lib"}, {"///", "/"}, {"/", "/"}, {"name", "name"}, {"", ""}, {"a/b", "b"}, {"a/", "a"},
	};
	for (const auto &c : cases) {
		std::string buf = c.path;
		EXPECT_STREQ(zl_get_last_path_component(buf.data()), c.expected) << c.path;
	}
}

TEST(Strings, SmallHelpers)
{
	EXPECT_EQ(last_char_is(nullptr, 'a'), nullptr);
	EXPECT_EQ(last_char_is("", 'a'), nullptr);
	const char *s = "abc";
	EXPECT_EQ(last_char_is(s, 'c'), s + 2);
	EXPECT_EQ(last_char_is(s, 'b'), nullptr);
	char line[] = "x\n\n";
	chomp(line);
	EXPECT_STREQ(line, "x\n");
	char dst[4];
	EXPECT_STREQ(safe_strncpy(dst, "abcdef", sizeof(dst)), "abc");
	EXPECT_STREQ(zl_skip_whitespace(" \t\nx "), "x ");
}

TEST(Strings, EscapeSequences)
{
	struct Case {
		const char *text;
		char value;
		int consumed;
	} cases[] = {
		{"x41", 0x41, 3}, {"101", 0x41, 3}, {"xg", '\\', 0}, {"q", '\\', 0}, {"n", '\n', 1},
		{"0", 0, 1}, {"777", 63, 2}, {"x414", 0x41, 3}, {"\\", '\\', 1}, {"a", '\a', 1},
		{"v", '\v', 1}, {"xFf", (char)0xff, 3}, {"08", 0, 1},
	};
	for (const auto &c : cases) {
		const char *p = c.text;
		EXPECT_EQ(zl_process_escape_sequence(&p), c.value) << c.text;
		EXPECT_EQ(p - c.text, c.consumed) << c.text;
	}
}

TEST(Strings, Allocation)
{
	EXPECT_EQ(zl_xstrdup(nullptr), nullptr);
	char *t = zl_xstrndup("abcdef", 3);
	EXPECT_STREQ(t, "abc");
	free(t);
	t = zl_xstrndup("ab", 5);
	EXPECT_STREQ(t, "ab");
	free(t);
	t = zl_xstrndup("ab", INT_MAX); // the room taken is the text's, not n's
	EXPECT_STREQ(t, "ab");
	free(t);
	char *s;
	EXPECT_EQ(zl_xasprintf(&s, "%d-%s", 7, "x"), 3);
	EXPECT_STREQ(s, "7-x");
	free(s);
}
