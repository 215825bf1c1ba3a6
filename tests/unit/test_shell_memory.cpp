// The shell stack and the variable table.
#include <gtest/gtest.h>

#include "shell_harness.h"

namespace {

TEST(ShellMemory, GrowingStringSurvivesRelocation)
{
	arena_mark mark;
	arena_set_mark(&mark);
	// Both the position and the space left are noted, since popping the outer mark has to restore
	// the two together.
	char *before = arena_next;
	size_t left_before = arena_left;
	// Grow one string across several block replacements.
	char *p = arena_start_text();
	// arena_putc may move the string to a bigger block, so its return value must replace p each
	// time. Older pointers into the string cannot be relied on after that.
	for (int i = 0; i < 100000; ++i)
		p = arena_putc('a' + i % 26, p);
	char *text = arena_claim_text(p);
	ASSERT_EQ(strlen(text), 100000u);
	// 997 shares no factor with 26, so the samples pass through all the letters; i = 997 expects
	// 'j', as 997 % 26 is 9.
	for (int i = 0; i < 100000; i += 997)
		ASSERT_EQ(text[i], 'a' + i % 26) << i;
	// A mark set inside the big block is moved with it when it grows.
	arena_mark inner;
	arena_set_mark(&inner);
	char *q = arena_start_text();
	for (int i = 0; i < 5000; ++i)
		q = arena_putc('x', q);
	arena_claim_text(q);
	// Marks are popped innermost first.
	arena_pop_mark(&inner);
	arena_pop_mark(&mark);
	EXPECT_EQ(arena_next, before);
	EXPECT_EQ(arena_left, left_before);
}

TEST(ShellMemory, AllocationsAreAligned)
{
	arena_mark mark;
	arena_set_mark(&mark);
	// Odd sizes come before others, so a missing round-up would show in the next pointer.
	for (size_t n : {1u, 3u, 8u, 13u, 600u, 5u}) {
		void *p = arena_alloc(n);
		EXPECT_EQ((uintptr_t)p % 8, 0u) << n;
	}
	arena_pop_mark(&mark);
}

// Returns what print_vars writes to stdout by pointing descriptor 1 at a temporary file for the
// call. The flush inside the lambda must come before descriptor 1 is restored, or buffered text
// would end up in the real stdout.
std::string listing(const char *prefix, int on, int off)
{
	static std::string out;
	// Sends out text that is already pending, which would otherwise land in the listing.
	fflush(stdout);
	FILE *tmp = tmpfile();
	int saved = dup(1);
	dup2(fileno(tmp), 1);
	bool raised;
	shell_test::run_caught([&] { print_vars(prefix, on, off); fflush(stdout); }, &raised);
	dup2(saved, 1);
	close(saved);
	out.clear();
	// The duplicated descriptor shares its offset with tmp, which now stands at the end of the
	// output.
	rewind(tmp);
	for (int c; (c = getc(tmp)) != EOF;)
		out += (char)c;
	fclose(tmp);
	return out;
}

TEST(ShellVars, SetUnsetAndListings)
{
	set_var("zq_plain", "a", 0);
	set_var("zq_quote", "it's", 0);
	set_var("zq_empty", "", VAR_EXPORTED);
	// A null value marks the name for export without setting it. It is missing from the listing
	// that excludes VAR_UNSET, and appears in the export listing without an equals sign.
	set_var("zq_bare", nullptr, VAR_EXPORTED);
	set_var("zq_ro", "1", VAR_READONLY);
	std::string all = listing("", 0, VAR_UNSET);
	EXPECT_NE(all.find("zq_plain='a'\n"), std::string::npos);
	EXPECT_NE(all.find("zq_quote='it'\"'\"'s'\n"), std::string::npos);
	EXPECT_NE(all.find("zq_empty=''\n"), std::string::npos);
	EXPECT_EQ(all.find("zq_bare"), std::string::npos);
	std::string exported = listing("export", VAR_EXPORTED, 0);
	EXPECT_NE(exported.find("export zq_empty=''\n"), std::string::npos);
	EXPECT_NE(exported.find("export zq_bare\n"), std::string::npos);
	EXPECT_EQ(exported.find("zq_plain"), std::string::npos);
	// Sorted by name.
	EXPECT_LT(all.find("zq_empty"), all.find("zq_plain"));
	EXPECT_LT(all.find("zq_plain"), all.find("zq_quote"));

	EXPECT_STREQ(lookup_var("zq_empty"), "");
	EXPECT_EQ(lookup_var("zq_bare"), nullptr);
	// unset_var returns 1 for a read-only variable, 0 when it removed one and 2 when there was
	// none.
	EXPECT_EQ(unset_var("zq_ro"), 1);
	EXPECT_EQ(unset_var("zq_plain"), 0);
	EXPECT_EQ(unset_var("zq_plain"), 2);
	EXPECT_EQ(lookup_var("zq_plain"), nullptr);
	bool raised;
	std::string err = shell_test::run_caught([] { set_var("zq_ro", "2", 0); }, &raised);
	EXPECT_TRUE(raised);
	EXPECT_EQ(err, "sh: zq_ro: is read only\n");
	err = shell_test::run_caught([] { set_var("1x", "2", 0); }, &raised);
	EXPECT_EQ(err, "sh: 1x: bad variable name\n");
	err = shell_test::run_caught([] { set_var("a-b=c", nullptr, 0); }, &raised);
	EXPECT_EQ(err, "sh: a-b: bad variable name\n");
}

TEST(ShellVars, SingleQuote)
{
	// Each run of single quotes goes inside double quotes, between the single-quoted pieces: a'b
	// becomes 'a', "'" and 'b' joined together.
	struct {
		const char *in, *out;
	} cases[] = {
		{"", "''"}, {"abc", "'abc'"}, {"a'b", "'a'\"'\"'b'"}, {"''", "''\"''\""}, {"'x", "''\"'\"'x'"},
	};
	arena_mark mark;
	arena_set_mark(&mark);
	for (const auto &c : cases)
		EXPECT_STREQ(single_quote(c.in), c.out) << c.in;
	arena_pop_mark(&mark);
}

TEST(ShellVars, Locals)
{
	set_var("zl_outer", "1", 0);
	// Starting from an empty list makes the pop undo only the locals made here.
	local_var *saved = local_vars;
	local_vars = nullptr;
	make_local("zl_outer=2");
	make_local("zl_new=3");
	// A "-" saves the shell options, so the xtrace set below is back to 0 after the pop.
	make_local("-");
	opt_xtrace = 1;
	EXPECT_STREQ(lookup_var("zl_outer"), "2");
	EXPECT_STREQ(lookup_var("zl_new"), "3");
	pop_local_vars();
	local_vars = saved;
	EXPECT_STREQ(lookup_var("zl_outer"), "1");
	EXPECT_EQ(lookup_var("zl_new"), nullptr);
	EXPECT_EQ(opt_xtrace, 0);
}

} // namespace
