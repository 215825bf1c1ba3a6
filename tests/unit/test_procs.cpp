/*
 * Checks how process data is read and turned into the text and figures of process listings, by
 * calling the internal functions directly. Five of the tests feed fixed inputs and compare exact
 * results; where a function edits its argument in place, the test first makes a writable copy.
 * FindPidByName instead runs against live processes: it forks a child, waits for its new name to
 * show up, and then exercises the scan whose position procps_scan keeps between calls, so a pass
 * has to be drained before the next one starts from the beginning.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>

#include <string>

#include "zl.h"
#include "procs/procs_internal.h"

namespace {
// Heap copy of exactly strlen+1 bytes, so that the sanitizer build sees
// any read past the terminator.
char *exact_copy(const char *s)
{
	// The caller owns the block and must free() it. For "pppd -px" n is 9, so index 9 is already
	// outside the allocation.
	size_t n = strlen(s) + 1;
	char *p = (char *)malloc(n);
	memcpy(p, s, n);
	return p;
}
} // namespace

TEST(Procs, ParseStatLine)
{
	struct Case {
		const char *line;
		// state is three characters: the state letter, then W when no pages are resident, then <
		// for a negative nice value or N for a positive one. A zombie keeps a blank in second
		// place although its rss is 0, while the kworker row with rss 0 and nice -20 gives "IW<".
		const char *comm, *state;
		int ppid;
		unsigned long utime, stime, rss_pages;
	} cases[] = {
		{"42 (sleep) S 7 42 42 0 -1 4194304 90 0 0 0 3 4 0 0 20 0 1 0 100 2000000 321 18446744073709551615",
		 "sleep", "S  ", 7, 3, 4, 321},
		// the name holds ") " and looks like more fields; only the last ')' ends it
		{"43 (x) R 1 2 3) Z 1 43 43 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 100 0 0", "x) R 1 2 3", "Z  ", 1, 0, 0, 0},
		{"44 (kworker/0:1) I 2 0 0 0 -1 0 0 0 0 0 5 6 0 0 0 -20 1 0 9 0 0", "kworker/0:1", "IW<", 2, 5, 6, 0},
		{"45 (nice) S 1 0 0 0 -1 0 0 0 0 0 0 0 0 0 25 5 1 0 9 0 10", "nice", "S N", 1, 0, 0, 10},
		{"46 (a-name-longer-than-fifteen) S 1 0 0 0 -1 0 0 0 0 0 0 0 0 0 25 0 1 0 9 0 10", "a-name-longer-t",
		 "S  ", 1, 0, 0, 10},
	};
	for (const auto &c : cases) {
		// The parser takes a writable char *, so the literal is copied into a string first.
		std::string line = c.line;
		process_record rec = {};
		ASSERT_EQ(procps_parse_stat(line.data(), &rec), 0) << c.line;
		EXPECT_STREQ(rec.comm, c.comm) << c.line;
		EXPECT_STREQ(rec.state, c.state) << c.line;
		EXPECT_EQ(rec.ppid, c.ppid) << c.line;
		EXPECT_EQ(rec.utime, c.utime) << c.line;
		EXPECT_EQ(rec.stime, c.stime) << c.line;
		// rss is compared as a page count, just as it stands in the line: 321 stays 321.
		EXPECT_EQ(rec.rss, c.rss_pages) << c.line;
	}
	// The first row ends at the 21st field, before start time, size and rss. The others lack the
	// blank after the bracket, the brackets themselves, or everything behind the name.
	const char *unusable[] = {
		"47 (short) S 1 0 0 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0", // fields missing
		"48 (noblank)S 1 0 0 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 9 0 1",
		"49 no name at all",
		"50 (x) ",
		"",
	};
	for (const char *text : unusable) {
		std::string line = text;
		process_record rec = {};
		EXPECT_EQ(procps_parse_stat(line.data(), &rec), -1) << text;
	}
}

TEST(Procs, FlattenCommandLine)
{
	struct Case {
		std::string raw, text;
	} cases[] = {
		{std::string("sleep\0" "10\0", 9), "sleep 10 "},
		{"line\n", "line"},
		{std::string("a\tb\x01" "c\x7f\xe9\0", 8), "a b c\x7f\xe9 "},
		{"", ""},
	};
	for (const auto &c : cases) {
		// The length passed in leaves out this extra NUL, so it ends the text and is not turned
		// into a blank. The 9 bytes of "sleep\0" "10\0" come back as 9 characters with a trailing
		// blank, while "line\n" goes in as 5 bytes and comes back as 4.
		std::string buf = c.raw + '\0';
		EXPECT_EQ(procps_flatten_cmdline(buf.data(), (int)c.raw.size()), (int)c.text.size());
		EXPECT_STREQ(buf.c_str(), c.text.c_str());
	}
}

TEST(Procs, MaskPppPassword)
{
	struct Case {
		// The mask is as long as the password, so the line never grows: the six letters of
		// "secret" become six stars. The option counts only after pppd and only with a blank
		// behind it, which is why "-px" stays.
		const char *line, *masked;
	} cases[] = {
		{"pppd user -p secret debug", "pppd user -p ****** debug"},
		{"/usr/sbin/pppd -p pw", "/usr/sbin/pppd -p **"},
		{"pppd user -p", "pppd user -p"},    // cut right after the option
		{"pppd user -p ", "pppd user -p "},  // or after its blank
		{"pppd -px", "pppd -px"},
		{"-p before pppd", "-p before pppd"},
		{"pppd nothing", "pppd nothing"},
	};
	for (const auto &c : cases) {
		char *line = exact_copy(c.line);
		ps_mask_ppp_password(line);
		EXPECT_STREQ(line, c.masked);
		free(line);
	}
}

TEST(Procs, TopFigures)
{
	struct {
		// A ratio near a known tick rate snaps to it, so 124 gives 128; one outside the known
		// bands, such as 29, 250 or 5000, falls back to 100.
		unsigned ratio, hertz;
	} rates[] = {{0, 100}, {29, 100}, {30, 32}, {34, 32}, {100, 100}, {124, 128}, {250, 100},
	             {256, 256}, {1000, 1000}, {1024, 1024}, {1200, 1200}, {5000, 100}};
	for (const auto &r : rates)
		EXPECT_EQ(top_hertz_for_ratio(r.ratio), r.hertz) << r.ratio;

	// Shares are in tenths of a percent, ticks * 1000 / (hertz * seconds): 3 ticks at 100 Hz in
	// one second give 30, or 3.0%.
	EXPECT_EQ(top_cpu_share(0, 100, 5.0), 0u);
	EXPECT_EQ(top_cpu_share(50, 100, 5.0), 100u);  // half a second in five: 10.0%
	EXPECT_EQ(top_cpu_share(3, 100, 1.0), 30u);
	EXPECT_EQ(top_cpu_share(500, 100, 1.0), 999u); // at most 99.9%
	// An interval of zero yields the cap instead of a division by zero.
	EXPECT_EQ(top_cpu_share(1, 100, 0.0), 999u);
	EXPECT_EQ(top_cpu_share(4000000000ul, 100, 1e9), 40u); // no overflow in ticks * 1000

	// Sizes are in kilobytes, right-aligned in seven columns. Above 10240 they switch to whole
	// megabytes with the remainder dropped, so 10241 / 1024 prints as 10M.
	struct {
		unsigned long rss;
		const char *text;
	} sizes[] = {{0, "      0"}, {10240, "  10240"}, {10241, "    10M"}, {2097152, "  2048M"}};
	for (const auto &s : sizes) {
		char out[24];
		top_size_text(out, s.rss);
		EXPECT_STREQ(out, s.text);
	}
}

TEST(Procs, SysinfoReport)
{
	struct Case {
		int hour, min;
		long uptime;
		// With no full hour the rest of the uptime is written as "5 min", otherwise as h:mm.
		// Seconds are dropped, so an uptime of 59 gives "0 min".
		const char *clock_line;
	} cases[] = {
		{0, 5, 86400 + 300, " 12:05am  up 1 day, 5 min, \n"},
		{13, 30, 2 * 86400 + 3 * 3600 + 7 * 60, "  1:30pm  up 2 days,  3:07, \n"},
		{12, 0, 59, " 12:00pm  up 0 min, \n"},
		{23, 59, 11 * 3600 + 60, " 11:59pm  up 11:01, \n"},
	};
	for (const auto &c : cases) {
		struct tm now = {};
		now.tm_hour = c.hour;
		now.tm_min = c.min;
		struct sysinfo info = {};
		info.uptime = c.uptime;
		info.procs = 7;
		testing::internal::CaptureStdout();
		sysinfo_print(&now, &info);
		std::string out = testing::internal::GetCapturedStdout();
		// Cutting at "load" limits this comparison to the first two lines; loads and memory are
		// checked below.
		EXPECT_EQ(out.substr(0, out.find("load")), std::string("Number of processes: 7\n") + c.clock_line);
	}

	// Memory figures count in mem_unit bytes: value * unit / 1024.
	struct tm now = {};
	struct sysinfo info = {};
	// Loads are fixed-point with 65536 as 1.0, so this is 1.50. The 655 below is just under 0.01
	// and must print as 0.00, since digits are cut and not rounded.
	info.loads[0] = 65536 + 32768;
	info.loads[1] = 655;
	info.loads[2] = 10 * 65536;
	info.totalram = 1000;
	info.freeram = 250;
	info.sharedram = 1;
	info.bufferram = 2;
	info.totalswap = 100;
	info.freeswap = 25;
	info.mem_unit = 4096;
	testing::internal::CaptureStdout();
	sysinfo_print(&now, &info);
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_EQ(out.substr(out.find("\nload")),
	          "\nload average: 1 min:1.50, 5 min:0.00, 15 min:10.00\n"
	          "              total         used         free       shared      buffers\n"
	          "  Mem:         4000         3000         1000            4            8\n"
	          " Swap:          400          300          100\n"
	          "Total:         4400         3300         1100\n");

	info.mem_unit = 0; // counts as 1
	info.totalram = 1 << 20;
	info.freeram = 0;
	testing::internal::CaptureStdout();
	sysinfo_print(&now, &info);
	out = testing::internal::GetCapturedStdout();
	EXPECT_NE(out.find("  Mem:         1024         1024            0            0            0\n"), std::string::npos);
}

TEST(Procs, FindPidByName)
{
	// A child of known name is found; the list ends with 0. (A child rather
	// than this process: under user-mode emulation the emulator makes up
	// the emulated process's own stat file.)
	pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0) {
		execl("/bin/sleep", "sleep", "30", (char *)nullptr);
		// Reached only if execl fails; _exit keeps the child from running the rest of the test
		// program.
		_exit(127);
	}
	long *pids = nullptr;
	bool found_child = false;
	long *p = nullptr;
	for (int tries = 0; tries < 200 && !found_child; ++tries) {
		free(pids);
		usleep(10000); // until the child has exec'd and carries the new name
		pids = find_pid_by_name("sleep");
		// Other sleep processes may be listed too, hence the |=. The loop leaves p on the
		// terminator, which is checked after the child is gone.
		for (p = pids; *p > 0; ++p)
			found_child |= *p == child;
	}
	// Killing and reaping come before the checks, so no child lingers whatever their outcome.
	kill(child, SIGKILL);
	waitpid(child, nullptr, 0);
	EXPECT_TRUE(found_child);
	EXPECT_EQ(*p, 0);
	free(pids);

	// Without a match the first entry is -1, not the 0 that ends a list of hits.
	pids = find_pid_by_name("no such process name");
	EXPECT_EQ(pids[0], -1);
	free(pids);

	// A pass that ran to the end leaves the scan ready for the next one.
	int count = 0;
	while (procps_scan(0))
		++count;
	EXPECT_GT(count, 0);
	EXPECT_NE(procps_scan(0), nullptr);
	// Drains the pass begun by the check above, so that later callers do not start in the middle
	// of it.
	while (procps_scan(0)) {
	}
}
