/*
 * Checks two text functions of the line editor from tables: completion_find_word, which picks the
 * word to complete out of a line, and expand_prompt, which turns prompt escapes into bytes and a
 * width. The first returns a word that the caller frees. The second works through the global
 * cmdedit, so the tests set its fields before the call and read prompt, prompt_len and
 * prompt_width after it.
 */
#include <gtest/gtest.h>

#include <string>

#include "zl.h"

#include "cmdshell/editor/cmdedit_int.h"

namespace {

struct WordCase {
	const char *line;
	int type;
	const char *word;
	// Counts characters of the raw line, so it can differ from the length of word: a backslash
	// counts, an opening quote does not. In ls 'a b' the tail a b' gives 4.
	int span;
};

const int P = COMPLETE_PROGRAMS, D = COMPLETE_DIRS, F = COMPLETE_FILES;

// The word a completion replaces and where its candidates come from.
const WordCase word_cases[] = {
	{"", P, "", 0},
	{"ca", P, "ca", 2},
	{"  ca", P, "ca", 2},
	{"ls fo", F, "fo", 2},
	{"ls <in", F, "in", 2},
	{"cd /u", D, "/u", 2},
	{"cdx a", D, "a", 1},
	{"cd a b", F, "b", 1},
	{"cd <a", F, "a", 1},
	{"ls; ca", P, "ca", 2},
	{"a && ca", P, "ca", 2},
	{"a || b | ca", P, "ca", 2},
	{"a;;ca", P, "ca", 2},
	{"ls 2>&1", F, "1", 1},
	{"echo >|fo", F, "fo", 2},
	{"echo `ls` ca", F, "ca", 2},
	{"echo `ca", P, "ca", 2},
	{"echo $(da", P, "da", 2},
	{"(cd x; ls", P, "ls", 2},
	{"(a) b", P, "b", 1},
	{"{ a; } ca", F, "ca", 2}, // separators go first: the brace is gone
	{"{ a } ca", P, "ca", 2},
	{"ls my\\ fi", F, "my fi", 6},
	{"ls \\ fo", F, " fo", 4},
	{"ls \"my fi", F, "my fi", 5},
	{"ls 'a b'", F, "a b", 4},
	{"ls 'a;b", F, "a;b", 3},
	{"echo \"$HO", F, "$HO", 3},
	{"ls a\\;b", F, "a;b", 4},
	{"ls //usr", F, "/usr", 4},
	{"ls /~x", F, "~x", 2},
	{"ls \\", F, "\\", 1},
};

} // namespace

TEST(CmdeditWord, FindsWordTypeAndSpan)
{
	for (const WordCase &c : word_cases) {
		char *word;
		int span;
		int type = completion_find_word(c.line, strlen(c.line), &word, &span);
		EXPECT_EQ(type, c.type) << c.line;
		EXPECT_STREQ(word, c.word) << c.line;
		EXPECT_EQ(span, c.span) << c.line;
		free(word);
	}
}

TEST(CmdeditWord, OnlyTheTextBeforeTheCursorCounts)
{
	char *word;
	int span;
	// Length 5 cuts the line to cd ab, so the later command cannot change the result.
	EXPECT_EQ(completion_find_word("cd abc; ls", 5, &word, &span), COMPLETE_DIRS);
	EXPECT_STREQ(word, "ab");
	free(word);
}

namespace {

struct PromptCase {
	const char *prompt;
	std::string text;
	int width;
};

std::string expanded(const char *prompt, int *width = nullptr)
{
	expand_prompt(prompt);
	if (width)
		*width = cmdedit.prompt_width;
	return std::string(cmdedit.prompt, cmdedit.prompt_len);
}

} // namespace

TEST(CmdeditPrompt, EscapesAndWidth)
{
	cmdedit.euid = 1000;
	safe_strncpy(cmdedit.user, "admin", sizeof(cmdedit.user));
	cmdedit.rows_used = 7;
	const PromptCase cases[] = {
		{"plain> ", "plain> ", 7},
		{"\\u\\$ ", "admin$ ", 7},
		{"\\!", "7", 1},
		{"\\[\\e[1m\\]ab\\[\\E[0m\\]$ ", "\033[1mab\033[0m$ ", 4},
		{"\\[x\\[y\\]z", "x[yz", 1},
		{"a\\]b", "a]b", 3},
		{"abc\\", "abc", 3},
		{"\\x41\\X41\\X414", "AAA4", 4},
		{"\\x\\X", "??", 2},
		{"\\Xfff", "\xff" "f", 2},
		{"\\n\\t\\\\\\101", "\n\t\\A", 4},
		{"\\q\\?", "q?", 2},
		{"\\[\\u\\]>", "admin>", 5}, // a whole text counts once
	};
	for (const PromptCase &c : cases) {
		int width;
		// A plain character between \[ and \] reaches the output but adds no width: \[x\[y\]z
		// yields x[yz with width 1, as only z counts.
		EXPECT_EQ(expanded(c.prompt, &width), c.text) << c.prompt;
		EXPECT_EQ(width, c.width) << c.prompt;
	}
	cmdedit.euid = 0;
	EXPECT_EQ(expanded("\\$"), "#");
	cmdedit.rows_used = 1;
}

TEST(CmdeditPrompt, Directories)
{
	char *old = xgetcwd();
	char dir[] = "/tmp/cmdedit-XXXXXX";
	ASSERT_TRUE(mkdtemp(dir));
	ASSERT_EQ(chdir(dir), 0);
	std::string base = strrchr(dir, '/') + 1;
	char *real = xgetcwd();

	free(cmdedit.home);
	cmdedit.home = zl_xstrdup(real);
	EXPECT_EQ(expanded("\\w"), "~");
	EXPECT_EQ(expanded("\\W"), base);
	*strrchr(cmdedit.home, '/') = '\0';
	EXPECT_EQ(expanded("\\w"), "~/" + base);
	cmdedit.home[strlen(cmdedit.home) - 1] = '\0'; // a prefix, not a directory
	// Home has lost its last letter, so it still matches the start of the path but ends inside a
	// component, and no ~ appears.
	EXPECT_EQ(expanded("\\w"), std::string(real));
	free(cmdedit.home);
	cmdedit.home = nullptr;
	EXPECT_EQ(expanded("\\w"), std::string(real));

	ASSERT_EQ(chdir("/"), 0);
	EXPECT_EQ(expanded("\\W"), "/");
	ASSERT_EQ(chdir("/tmp"), 0);
	EXPECT_EQ(expanded("\\W"), "/tmp");
	rmdir(dir);
	ASSERT_EQ(chdir(old), 0);
	free(old);
	free(real);
}
