#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/telnetd.h"

namespace {

struct Filtered {
	std::string data;
	int sizes = 0; // window sizes reported
	unsigned short cols = 0, rows = 0;
};

// Feeds the input in pieces that end at the given cut positions, as
// successive reads would deliver it.
Filtered filter_in_pieces(const std::string &input, const std::vector<size_t> &cuts)
{
	telnet_input state = {};
	Filtered out;
	size_t from = 0;
	std::vector<size_t> ends = cuts;
	ends.push_back(input.size());
	for (size_t to : ends) {
		std::string piece = input.substr(from, to - from);
		size_t kept = telnet_filter_input(&state, (unsigned char *)piece.data(), piece.size());
		out.data += piece.substr(0, kept);
		if (state.size_changed) {
			++out.sizes;
			out.cols = state.cols;
			out.rows = state.rows;
		}
		from = to;
	}
	return out;
}

struct Case {
	const char *name;
	std::string input, data;
	int cols = -1, rows = -1; // the window size, -1 when none is sent
};

const Case cases[] = {
	{"plain", "ls\r", "ls\r"},
	{"cr lf", "ls\r\nx", "ls\rx"},
	{"cr nul", std::string("ls\r\0x", 5), "ls\rx"},
	{"cr cr lf", "a\r\r\nb", "a\r\rb"},
	{"nul in data", std::string("a\0b", 3), std::string("a\0b", 3)},
	{"lf alone", "a\nb", "a\nb"},
	{"iac iac", "a\xff\xff" "b", "a\xff" "b"},
	{"iac iac after cr", "a\r\xff\xff", "a\r\xff"},
	{"will echo", "a\xff\xfb\x01" "b", "ab"},
	{"dont naws", "a\xff\xfe\x1f" "b", "ab"},
	{"two-byte commands", "a\xff\xf1" "b\xff\xf6" "c\xff\xf4" "d", "abcd"},
	{"naws 80x24", std::string("\xff\xfa\x1f\0\x50\0\x18\xff\xf0" "ls", 11), "ls", 80, 24},
	{"naws wide", std::string("\xff\xfa\x1f\x01\x2c\x01\x00\xff\xf0", 9), "", 300, 256},
	{"naws with escaped 255", std::string("\xff\xfa\x1f\0\xff\xff\0\x30\xff\xf0", 10), "", 255, 48},
	{"naws too short", std::string("\xff\xfa\x1f\0\x50\0\xff\xf0" "x", 9), "x"},
	{"naws too long", std::string("\xff\xfa\x1f\0\x50\0\x18\x01\xff\xf0" "x", 11), "x"},
	{"other subnegotiation", std::string("a\xff\xfa\x18\x00vt100\xff\xf0" "b", 13), "ab"},
	{"command cuts a subnegotiation", "a\xff\xfa\x1f\x01\xff\xfb\x01" "b", "ab"},
	{"iac flood", std::string(1000, '\xff'), std::string(500, '\xff')},
};

class TelnetFilter : public testing::TestWithParam<Case> {};

TEST_P(TelnetFilter, SameResultHoweverTheReadsAreCut)
{
	const Case &c = GetParam();
	int sizes = c.cols >= 0 ? 1 : 0;
	std::vector<std::vector<size_t>> cuttings = {{}};
	for (size_t at = 1; at < c.input.size(); ++at)
		cuttings.push_back({at});
	std::vector<size_t> every;
	for (size_t at = 1; at < c.input.size() && at < 64; ++at)
		every.push_back(at);
	cuttings.push_back(every);
	for (const auto &cuts : cuttings) {
		Filtered out = filter_in_pieces(c.input, cuts);
		std::string where = cuts.empty() ? "one read" : "cut at " + std::to_string(cuts[0]) +
		                                                    (cuts.size() > 1 ? " and on" : "");
		EXPECT_EQ(out.data, c.data) << where;
		EXPECT_EQ(out.sizes, sizes) << where;
		if (sizes) {
			EXPECT_EQ(out.cols, c.cols) << where;
			EXPECT_EQ(out.rows, c.rows) << where;
		}
	}
}

INSTANTIATE_TEST_SUITE_P(Cases, TelnetFilter, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case> &info) {
	                         std::string name = info.param.name;
	                         for (char &ch : name)
		                         if (!isalnum((unsigned char)ch))
			                         ch = '_';
	                         return name;
                         });

TEST(TelnetFilterState, SizeReportedOnlyForTheReadThatEndsIt)
{
	telnet_input state = {};
	unsigned char naws[] = {0xff, 0xfa, 0x1f, 0, 100, 0, 30, 0xff, 0xf0};
	EXPECT_EQ(telnet_filter_input(&state, naws, sizeof(naws)), 0u);
	EXPECT_TRUE(state.size_changed);
	unsigned char data[] = {'x'};
	EXPECT_EQ(telnet_filter_input(&state, data, 1), 1u);
	EXPECT_FALSE(state.size_changed);
}

} // namespace
