/*
 * Checks how u_signal_names converts between signal names and numbers and how my_getpwuid and
 * my_getgrgid turn ids into names. The signal function works in both directions: given a text it
 * stores the number through its pointer, and given a null text it reads the number from there. For
 * the id functions the size argument decides what becomes of the buffer: a positive one fills it,
 * zero leaves it alone, and a negative one makes an unknown id fatal.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "zl.h"

TEST(SignalNames, NameToNumber)
{
	struct Case {
		const char *text;
		int start, number;
		// Null means the decimal number is expected as the text, as for usr1 with start -1.
		const char *result;
	} cases[] = {
		{"sighup", 0, SIGHUP, "SIGHUP"},
		{"HUP", 1, SIGHUP, "SIGHUP"},
		{"Kill", 0, SIGKILL, "SIGKILL"},
		{"IOT", 0, SIGIOT, "SIGIOT"},
		{"CLD", 1, SIGCHLD, "SIGCLD"},
		{"POLL", 1, SIGIO, "SIGPOLL"},
		{"usr1", -1, SIGUSR1, nullptr},
		{"EXIT", 0, 0, "EXIT"},
		{"exit", 0, 0, "EXIT"},
		{"9", 0, SIGKILL, "KILL"},
		{"9", 1, SIGKILL, "KILL"},
		{"0", 1, 0, "EXIT"},
	};
	for (const auto &c : cases) {
		// No row expects -5, so a number that was never stored shows up.
		int number = -5;
		const char *got = u_signal_names(c.text, &number, c.start);
		ASSERT_NE(got, nullptr) << c.text;
		EXPECT_EQ(number, c.number) << c.text;
		std::string expected = c.result ? c.result : std::to_string(c.number);
		EXPECT_EQ(std::string(got), expected) << c.text;
	}
}

TEST(SignalNames, Failures)
{
	struct Case {
		const char *text;
		int start;
	} cases[] = {
		{"200", 0}, {"128", 0}, {"127", 0}, {"9x", 0}, {"-1", 0}, {"SIGEXIT", 0}, {"EXIT", 1},
		{"", 0}, {"SIG", 0}, {"NOSUCH", 0}, {"99999999999999999999", 0},
	};
	for (const auto &c : cases) {
		int number = -5;
		EXPECT_EQ(u_signal_names(c.text, &number, c.start), nullptr) << c.text;
	}
}

TEST(SignalNames, NumberToName)
{
	struct Case {
		int number, start;
		const char *name;
	} cases[] = {
		{SIGABRT, 1, "SIGABRT"}, {SIGCHLD, 0, "SIGCHLD"}, {SIGIO, 1, "SIGIO"},
		{SIGWINCH, 1, "SIGWINCH"}, {SIGTERM, 0, "SIGTERM"}, {0, 0, "EXIT"}, {0, 1, nullptr},
		{127, 1, nullptr},
	};
	for (const auto &c : cases) {
		int number = c.number;
		const char *got = u_signal_names(nullptr, &number, c.start);
		EXPECT_STREQ(got, c.name) << c.number;
	}
}

TEST(UserNames, KnownAndUnknownIds)
{
	const long unknown = 4000000L;
	char buf[16];
	EXPECT_STREQ(my_getpwuid(buf, 0, sizeof(buf)), "root");
	EXPECT_STREQ(buf, "root");
	EXPECT_STREQ(my_getgrgid(buf, 0, sizeof(buf)), "root");
	EXPECT_EQ(my_getpwuid(buf, unknown, sizeof(buf)), nullptr);
	EXPECT_STREQ(buf, "4000000");
	EXPECT_EQ(my_getgrgid(buf, unknown, sizeof(buf)), nullptr);
	EXPECT_STREQ(buf, "4000000");

	// Three bytes leave room for two letters and the terminator, so root is cut to ro.
	char small[3] = "zz";
	EXPECT_STREQ(my_getpwuid(small, 0, sizeof(small)), "ro") << "truncated to the buffer";

	memcpy(buf, "untouched", 10);
	EXPECT_STREQ(my_getpwuid(buf, 0, 0), "root");
	EXPECT_EQ(my_getgrgid(buf, unknown, 0), nullptr);
	EXPECT_STREQ(buf, "untouched");
	EXPECT_STREQ(my_getpwuid(nullptr, 0, -1), "root");
}

TEST(UserNamesDeathTest, UnknownIdWithNegativeSize)
{
	// The applet name prefixes the message that the exit check matches.
	zl_applet_name = "whoami";
	EXPECT_EXIT(my_getpwuid(nullptr, 4000000L, -1), testing::ExitedWithCode(1),
		    "^whoami: unknown uid 4000000\n$");
	EXPECT_EXIT(my_getgrgid(nullptr, 4000001L, -1), testing::ExitedWithCode(1),
		    "^whoami: unknown gid 4000001\n$");
}
