// Kernel buffer text: priority prefixes at line starts, lines split at
// newlines, an unfinished last line held back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zl.h"
#include "logging/klog_text.h"

namespace {
std::vector<std::string> seen;

void collect(int priority, const char *line)
{
	seen.push_back(std::to_string(priority) + ":" + line);
}
} // namespace

TEST(KlogText, SplitLinesWithTheirPriorities)
{
	struct Case {
		const char *buf;
		std::vector<std::string> lines;
	} cases[] = {
		{"<4>disk error\n<6>ok\n", {"4:disk error", "6:ok"}},
		{"no prefix\n", {"6:no prefix"}},
		{"<3>done\n<5>partial", {"3:done"}},
		{"<12x\n<7>\n\n", {"12:x", "7:", "6:"}},
		{"a <1> b\n", {"6:a <1> b"}},
		{"", {}},
	};
	for (const Case &c : cases) {
		seen.clear();
		std::string buf = c.buf;
		klog_split_lines(buf.data(), buf.size(), collect);
		EXPECT_EQ(seen, c.lines) << c.buf;
	}
}

TEST(KlogText, StripPrefixes)
{
	struct Case {
		const char *in, *out;
	} cases[] = {
		{"<6>hello", "hello"},
		{"<4>a\n<6>b\nc <1>\n", "a\nb\nc <1>\n"},
		{"<99999999999>x\n", "x\n"},
		{"<", ""},
	};
	for (const Case &c : cases) {
		std::string in = c.in;
		std::string out(in.size() + 1, '\0');
		out.resize(klog_strip_prefixes(in.data(), in.size(), out.data()));
		EXPECT_EQ(out, c.out) << c.in;
	}
}
