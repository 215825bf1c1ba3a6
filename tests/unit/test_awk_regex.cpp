// awk regular expressions: the texts a match must contain, taken out of
// the expression for a quick test, must never reject a text the matcher
// accepts; awk's escapes reach the library as their characters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "awk_harness.h"

using namespace awk;

namespace {

std::vector<std::string> required(Regex *r)
{
	std::vector<std::string> texts;
	for (int i = 0; i < r->nlits; ++i)
		texts.emplace_back(r->lits[i], r->lit_lens[i]);
	return texts;
}

} // namespace

TEST(AwkRegex, RequiredTexts)
{
	awk_test::start();
	struct { const char *re; std::vector<std::string> texts; bool pure; } cases[] = {
		{"timeout", {"timeout"}, true},
		{"", {""}, true},
		{"a\\.b", {"a.b"}, true},
		{"time.*ms", {"time"}, false},
		{"ab*c", {"a"}, false},               // b may be absent: a and c are apart
		{"ab+c", {"ab"}, false},
		{"x{2}yz", {"yz"}, false},            // an interval is not text
		{"[0-9]+ms", {"ms"}, false},
		{"^host", {"host"}, false},
		{"timeout|refused", {"timeout", "refused"}, false},
		{"re(fused|ply) x", {"refused", "reply"}, false},
		{"(a|b)?cd", {"cd"}, false},          // an optional group requires nothing
		{"a(b|c*)d", {"a"}, false},           // not every alternative is text
		{"x|y*", {}, false},                  // one alternative requires nothing
		{"(ab)", {"ab"}, false},
		{"\\w+ing", {"ing"}, false},          // a library escape is no text
		{"a|b|c|d|e|f|g|h|i", {}, false},      // too many to search for
	};
	for (auto &c : cases) {
		Regex *r = regex_compile(c.re);
		EXPECT_EQ(required(r), c.texts) << c.re;
		if (!c.texts.empty()) {
			EXPECT_EQ(r->pure, c.pure) << c.re;
		}
	}
}

TEST(AwkRegex, QuickTestAgreesWithTheMatcher)
{
	awk_test::start();
	const char *patterns[] = {
		"timeout|refused", "re(fused|ply) [a-z]+", "ab*c", "ab+c", "(a|b)?cd", "a(b|c*)d", "x{2}yz",
		"^ab", "c$", "a\\.b", "[.]", "(ab)+", "b*", "a|^c", "(x|y)(z|w)", "\\/",
	};
	const char *texts[] = {
		"", "a", "ab", "abc", "ac", "abbc", "cd", "acd", "bcd", "ad", "abd", "acccd", "xxyz", "xyz",
		"a.b", "axb", ".", "ababx", "c", "ca", "xz", "yw", "xw", "/", "timeout 5", "refused", "reply x",
		"refused now", "reply",
	};
	for (const char *p : patterns) {
		Regex *r = regex_compile(p);
		regex_t plain;
		ASSERT_EQ(regcomp(&plain, r->text, REG_EXTENDED | REG_NOSUB), 0) << p;
		for (const char *t : texts) {
			bool want = regexec(&plain, t, 0, nullptr, 0) == 0;
			EXPECT_EQ(regex_test(r, t, strlen(t)), want) << p << " on " << t;
			size_t so, eo;
			EXPECT_EQ(regex_find(r, t, strlen(t), 0, &so, &eo), want) << p << " on " << t;
		}
		regfree(&plain);
	}
}

TEST(AwkRegex, AwkEscapes)
{
	awk_test::start();
	struct { const char *re; const char *text; bool match; } cases[] = {
		{"a\\tb", "a\tb", true}, {"a\\tb", "atb", false}, {"\\/", "/", true},
		{"\\\"", "\"", true}, {"a\\\\b", "a\\b", true}, {"\\.", "x", false},
	};
	for (auto &c : cases)
		EXPECT_EQ(regex_test(regex_compile(c.re), c.text, strlen(c.text)), c.match) << c.re;
}
