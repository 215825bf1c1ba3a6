#include <gtest/gtest.h>

#include <sys/stat.h>

#include "zl.h"
#include "dispatch.h"

namespace {
// Runs with the given umask and puts the old one back.
struct UmaskGuard {
	mode_t old;
	explicit UmaskGuard(mode_t mask) : old(umask(mask)) {}
	~UmaskGuard() { umask(old); }
};
} // namespace

TEST(Modes, ParseMode)
{
	struct Case {
		const char *text;
		mode_t mask, before;
		int ok;
		mode_t after;
	} cases[] = {
		{"u+x", 022, 0644, 1, 0744},
		{"go-r", 022, 0644, 1, 0600},
		{"a=rX", 022, 0100644, 1, 0100444},
		{"a=rX", 022, 040644, 1, 040555},
		{"a=rX", 022, 0100744, 1, 0100555}, // X sees the mode before "=" cleared it
		{"a=rX", 022, 0100644, 1, 0100444},
		{"u=r,a+X", 022, 0100744, 1, 0100444}, // an earlier clause counts
		{"a=u", 0, 0750, 1, 0777},
		{"u=,g=u", 0, 0750, 1, 0000},
		{"a+X", 022, 0100744, 1, 0100755},
		{"a-X", 022, 040755, 1, 040644},
		{"g=u", 022, 0640, 1, 0660},
		{"o=g", 0, 0750, 1, 0755},
		{"+w", 022, 0644, 1, 0644},
		{"+w", 0, 0644, 1, 0666},
		{"=r", 027, 0777, 1, 0440},
		{"u+r-w", 0, 0200, 1, 0400},
		{"u=rwx,g=rx,o=", 0, 0, 1, 0750},
		{",,u+x,", 0, 0600, 1, 0700},
		{"", 0, 0640, 1, 0640},
		{"u+s,g+s,+t", 0, 0755, 1, 07755},
		{"o+s", 0, 0755, 1, 0755},
		{"ug+st", 0, 0700, 1, 06700},
		{"u+", 0, 0640, 1, 0640},
		{"755", 022, 0100644, 1, 0755},
		{"0", 022, 0100644, 1, 0},
		{"7777", 022, 0, 1, 07777},
		{"u", 0, 0644, 0, 0644},
		{"u+q", 0, 0644, 0, 0644},
		{"z", 0, 0644, 0, 0644},
		{"u+x,g", 0, 0644, 0, 0644},
		{"u+xg", 0, 0644, 0, 0644},
		{"ua", 0, 0644, 0, 0644},
		{"8", 0, 0644, 0, 0644},
		{"17777", 0, 0644, 0, 0644},
		{"64x", 0, 0644, 0, 0644},
	};
	for (const auto &c : cases) {
		UmaskGuard guard(c.mask);
		mode_t mode = c.before;
		EXPECT_EQ(zl_parse_mode(c.text, &mode), c.ok) << c.text;
		EXPECT_EQ(mode, c.after) << c.text << " from " << std::oct << c.before;
		EXPECT_EQ(umask(c.mask), c.mask) << "umask changed by " << c.text;
	}
}

TEST(Modes, ModeString)
{
	struct Case {
		mode_t mode;
		const char *text;
	} cases[] = {
		{0104755, "-rwsr-xr-x"}, {041777, "drwxrwxrwt"}, {0102644, "-rw-r-Sr--"},
		{0101644, "-rw-r--r-T"}, {0104644, "-rwSr--r--"}, {0120777, "lrwxrwxrwx"},
		{020620, "crw--w----"}, {060660, "brw-rw----"}, {010600, "prw-------"},
		{0140755, "srwxr-xr-x"}, {0, "?---------"}, {0102010, "------s---"},
	};
	for (const auto &c : cases)
		EXPECT_STREQ(zl_mode_string(c.mode), c.text) << std::oct << c.mode;
}

TEST(ModesDeathTest, MknodModeOption)
{
	current_applet = lookup_applet("true");
	UmaskGuard guard(022);
	char prog[] = "mknod", m[] = "-m", mode_arg[] = "u=rw,go=r", bad[] = "u+q", name[] = "n";
	char *with_mode[] = {prog, m, mode_arg, name, nullptr};
	optind = 0;
	EXPECT_EQ(getopt_mk_fifo_nod(4, with_mode), 0644u);
	EXPECT_EQ(umask(022), 0u) << "-m clears the umask";
	EXPECT_EQ(optind, 3);

	char *without[] = {prog, name, nullptr};
	optind = 0;
	EXPECT_EQ(getopt_mk_fifo_nod(2, without), 0666u);
	EXPECT_EQ(umask(022), 022u) << "without -m the umask stays";

	char *bad_mode[] = {prog, m, bad, name, nullptr};
	optind = 0;
	EXPECT_EXIT(getopt_mk_fifo_nod(4, bad_mode), testing::ExitedWithCode(1), "Usage: true");
	char opt_x[] = "-x";
	char *bad_option[] = {prog, opt_x, name, nullptr};
	optind = 0;
	EXPECT_EXIT(getopt_mk_fifo_nod(3, bad_option), testing::ExitedWithCode(1), "Usage: true");
}
