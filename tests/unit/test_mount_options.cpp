#include <gtest/gtest.h>

#include <string>

#include "zl.h"
#include "sysutils/mount.h"

namespace {

struct Parsed {
	unsigned long flags;
	std::string data;
	bool loop;
};

// Each list applied in turn, starting from no flags and no data.
Parsed parse(std::initializer_list<const char *> lists, unsigned long start = 0)
{
	mount_options opts = {start, nullptr, false};
	for (const char *list : lists)
		mount_parse_options(list, &opts);
	Parsed p = {opts.flags, opts.data ? opts.data : "", opts.loop};
	free(opts.data);
	return p;
}

} // namespace

TEST(MountOptions, FlagsAndData)
{
	struct Case {
		const char *list;
		unsigned long start, flags;
		const char *data;
	} cases[] = {
		{"ro,noatime,uid=0", 0, 0x401, "uid=0"},
		{"RO,NoAtime", 0, 0x401, ""},
		{"atime", 0x411, 0x11, ""},                // only the no-access-times flag goes
		{"rw", 0x1001, 0x1000, ""},
		{"async", 0x10, 0, ""},
		{"nosuid,nodev,noexec,nodiratime,sync", 0, 0x81e, ""},
		{"suid,dev,exec,diratime", 0x81e, 0x10, ""},
		{"remount,ro", 0, 0x21, ""},
		{"bind", 0, 0x1000, ""},
		{"move", 0, 0x2000, ""},
		{"defaults,noauto", 0x4, 0x4, ""},        // no effect, not passed on
		{"size=1m,mode=755,ro,nr_inodes=9", 0, 0x1, "size=1m,mode=755,nr_inodes=9"},
		{",,ro,,uid=0,", 0, 0x1, "uid=0"},         // empty items are no options
		{"", 0, 0, ""},
		{"robin,r", 0, 0, "robin,r"},              // names match whole, not as prefixes
		{"ro,rw", 0, 0, ""},                        // the later one wins
	};
	for (const auto &c : cases) {
		Parsed p = parse({c.list}, c.start);
		EXPECT_EQ(p.flags, c.flags) << c.list;
		EXPECT_EQ(p.data, c.data) << c.list;
		EXPECT_FALSE(p.loop) << c.list;
	}
}

TEST(MountOptions, SeveralListsAccumulate)
{
	Parsed p = parse({"ro,uid=0", "noexec,gid=5", "rw"});
	EXPECT_EQ(p.flags, 0x8u);
	EXPECT_EQ(p.data, "uid=0,gid=5");
}

TEST(MountOptions, LoopIsTakenOutOfTheData)
{
	Parsed p = parse({"LOOP,ro,errors=remount-ro"});
	EXPECT_TRUE(p.loop);
	EXPECT_EQ(p.flags, 0x1u);
	EXPECT_EQ(p.data, "errors=remount-ro");
}
