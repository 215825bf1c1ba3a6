#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zl.h"
#include "sysutils/module_table.h"

namespace {

module_table table_of(const std::string &deps, const std::string &config = "", bool ko = true)
{
	module_table table = {};
	FILE *fp = fmemopen((void *)deps.data(), deps.size(), "r");
	module_read_deps(fp, "/lib/modules/6.1.0", ko, &table);
	fclose(fp);
	if (!config.empty()) {
		fp = fmemopen((void *)config.data(), config.size(), "r");
		module_read_config(fp, &table);
		fclose(fp);
	}
	return table;
}

struct Resolved {
	module_resolution how;
	std::vector<std::string> order; // "name path [options]" in load order
	std::string err;
};

Resolved resolve(module_table &table, const char *name)
{
	zl_applet_name = "modprobe";
	module_jobs jobs = {};
	testing::internal::CaptureStderr();
	Resolved r = {module_resolve(&table, name, &jobs), {}, ""};
	r.err = testing::internal::GetCapturedStderr();
	for (unsigned i = 0; i < jobs.count; ++i) {
		std::string line = std::string(jobs.jobs[i].name) + " " + jobs.jobs[i].path;
		if (jobs.jobs[i].options)
			line += std::string(" [") + jobs.jobs[i].options + "]";
		r.order.push_back(line);
	}
	free(jobs.jobs);
	return r;
}

std::vector<std::string> records(const module_table &table)
{
	std::vector<std::string> out;
	for (const module_record *r = table.head; r; r = r->next) {
		std::string line = std::string(r->name) + (r->is_alias ? " alias" : std::string(" ") + r->path) + ":";
		for (unsigned i = 0; i < r->dep_count; ++i)
			line += std::string(" ") + r->deps[i];
		if (r->is_off)
			line += " (off)";
		if (r->options)
			line += std::string(" [") + r->options + "]";
		out.push_back(line);
	}
	return out;
}

} // namespace

TEST(ModuleTable, KoNamesFromThe26SeriesOn)
{
	struct Case {
		const char *release;
		bool ko;
	} cases[] = {
		{"2.4.20", false}, {"2.2.26", false}, {"2.5.75", true}, {"2.6.8", true}, {"2.6", true},
		{"3.10.0-1160.el7", true}, {"6.1.0-18-amd64", true}, {"10.2.1", true}, {"", false},
	};
	for (const auto &c : cases)
		EXPECT_EQ(module_names_end_in_ko(c.release), c.ko) << c.release;
}

TEST(ModuleTable, DependencyFile)
{
	module_table table = table_of(
		"kernel/net/8021q/8021q.ko: kernel/net/802/garp.ko kernel/net/802/stp.ko \\\n"
		"   kernel/net/llc/llc.ko  kernel/net/802/mrp.ko\n"
		"kernel/net/802/garp.ko: kernel/net/802/stp.ko\\\n"
		"\n"
		"kernel/net/llc/llc.ko\n" // a continuation of garp's line
		"/lib/modules/2.4/net/dummy.o:\n"
		"no colon here\n"
		"   \n"
		"kernel/drivers/usb/storage/usb-storage.ko:   \t\n");
	EXPECT_EQ(records(table), (std::vector<std::string>{
		"8021q /lib/modules/6.1.0/kernel/net/8021q/8021q.ko: garp stp llc mrp",
		"garp /lib/modules/6.1.0/kernel/net/802/garp.ko: stp llc",
		"dummy /lib/modules/2.4/net/dummy.o:",
		"usb-storage /lib/modules/6.1.0/kernel/drivers/usb/storage/usb-storage.ko:",
	}));
}

TEST(ModuleTable, OldReleasesKeepKoInNames)
{
	module_table table = table_of("/lib/modules/2.4.20/a.o: /lib/modules/2.4.20/b.o x.ko\n", "", false);
	EXPECT_EQ(records(table), (std::vector<std::string>{"a /lib/modules/2.4.20/a.o: b x.ko"}));
}

TEST(ModuleTable, TruncatedAndEmptyFiles)
{
	EXPECT_EQ(table_of("").head, nullptr);
	EXPECT_EQ(table_of("\n\n  \n").head, nullptr);
	// Cut off in the middle of a line, with no newline at the end.
	EXPECT_EQ(records(table_of("a.ko: b.ko\nb.ko: c.k")),
	          (std::vector<std::string>{"a /lib/modules/6.1.0/a.ko: b", "b /lib/modules/6.1.0/b.ko: c.k"}));
	EXPECT_EQ(records(table_of("a.ko: b.ko \\")), (std::vector<std::string>{"a /lib/modules/6.1.0/a.ko: b"}));
	EXPECT_EQ(records(table_of("a.ko: b.ko kernel/net/")), (std::vector<std::string>{"a /lib/modules/6.1.0/a.ko: b"}));
}

TEST(ModuleTable, ConfigurationFile)
{
	module_table table = table_of("e100.ko:\nsnd.ko:\n",
		"# network\n"
		"alias eth0 e100   # the first card\n"
		"alias\teth1\t e100 \n"
		"alias snd off\n"
		"alias sound null\n"
		"alias lonely\n"
		"aliasx y z\n"
		"  alias indented e100\n"
		"options e100 speed=100 duplex=full\n"
		"options eth1 debug=1\n"
		"options nowhere x=1\n"
		"options snd\n"
		"Options e100 ignored=1\n");
	EXPECT_EQ(records(table), (std::vector<std::string>{
		"e100 /lib/modules/6.1.0/e100.ko: [speed=100 duplex=full]",
		"snd /lib/modules/6.1.0/snd.ko:",
		"eth0 alias: e100",
		"eth1 alias: e100 [debug=1]",
		"snd alias: off (off)",
		"sound alias: null (off)",
	}));
}

TEST(ModuleTable, NamesMatchWithDashOrUnderscore)
{
	EXPECT_TRUE(module_names_match("usb-storage", "usb_storage"));
	EXPECT_TRUE(module_names_match("a_b-c", "a-b_c"));
	EXPECT_FALSE(module_names_match("usb-storage", "usb-storag"));
	EXPECT_FALSE(module_names_match("usbstorage", "usb_storage"));
}

TEST(ModuleTable, LoadOrder)
{
	// A depends on B, B on C; D on E and F; G shares H with I.
	module_table table = table_of(
		"a.ko: b.ko c.ko\nb.ko: c.ko\nc.ko:\n"
		"d.ko: e.ko f.ko\ne.ko:\nf.ko:\n"
		"g.ko: h.ko i.ko\ni.ko: h.ko\nh.ko:\n");
	struct Case {
		const char *name;
		std::vector<const char *> order;
	} cases[] = {
		{"a", {"c", "b", "a"}},
		{"c", {"c"}},
		{"d", {"f", "e", "d"}}, // the last dependency named goes first
		{"g", {"h", "i", "g"}}, // a shared one once, before both users
	};
	for (const auto &c : cases) {
		Resolved r = resolve(table, c.name);
		ASSERT_EQ(r.order.size(), c.order.size()) << c.name;
		for (size_t i = 0; i < c.order.size(); ++i)
			EXPECT_EQ(r.order[i], std::string(c.order[i]) + " /lib/modules/6.1.0/" + c.order[i] + ".ko") << c.name;
		EXPECT_EQ(r.err, "") << c.name;
	}
}

TEST(ModuleTable, CyclesEnd)
{
	module_table table = table_of("a.ko: b.ko\nb.ko: c.ko\nc.ko: a.ko b.ko\nself.ko: self.ko\n");
	Resolved r = resolve(table, "a");
	EXPECT_EQ(r.order, (std::vector<std::string>{"c /lib/modules/6.1.0/c.ko", "b /lib/modules/6.1.0/b.ko",
	                                              "a /lib/modules/6.1.0/a.ko"}));
	EXPECT_EQ(resolve(table, "self").order, (std::vector<std::string>{"self /lib/modules/6.1.0/self.ko"}));
}

TEST(ModuleTable, Aliases)
{
	module_table table = table_of("e100.ko: mii.ko\nmii.ko:\nfoo.ko:\n",
		"alias eth0 e100\n"
		"alias eth1 e100\n"
		"alias net eth1\n"
		"alias snd off\n"
		"alias gone nothing\n"
		"alias ring1 ring2\n"
		"alias ring2 ring1\n"
		"alias foo-bar foo\n"
		"options e100 speed=10\n"
		"options eth1 speed=100\n"
		"options mii debug=1\n");
	struct Case {
		const char *name;
		module_resolution how;
		std::vector<std::string> order;
		const char *err;
	} cases[] = {
		{"eth0", MODULE_RESOLVED,
		 {"mii /lib/modules/6.1.0/mii.ko [debug=1]", "e100 /lib/modules/6.1.0/e100.ko [speed=10]"}, ""},
		// The alias's own options win over the module's.
		{"eth1", MODULE_RESOLVED,
		 {"mii /lib/modules/6.1.0/mii.ko [debug=1]", "e100 /lib/modules/6.1.0/e100.ko [speed=100]"}, ""},
		{"net", MODULE_RESOLVED,
		 {"mii /lib/modules/6.1.0/mii.ko [debug=1]", "e100 /lib/modules/6.1.0/e100.ko [speed=100]"}, ""},
		{"snd", MODULE_TURNED_OFF, {}, ""},
		{"gone", MODULE_RESOLVED, {}, "modprobe: module nothing not found.\n"},
		{"nowhere", MODULE_RESOLVED, {}, "modprobe: module nowhere not found.\n"},
		{"ring1", MODULE_RESOLVED, {}, "modprobe: module ring1 not found.\n"},
		{"foo_bar", MODULE_RESOLVED, {"foo /lib/modules/6.1.0/foo.ko"}, ""},
	};
	for (const auto &c : cases) {
		Resolved r = resolve(table, c.name);
		EXPECT_EQ(r.how, c.how) << c.name;
		EXPECT_EQ(r.order, c.order) << c.name;
		EXPECT_EQ(r.err, c.err) << c.name;
	}
}

TEST(ModuleTable, MissingDependencyIsReportedAndSkipped)
{
	module_table table = table_of("a.ko: gone.ko b.ko\nb.ko:\n");
	Resolved r = resolve(table, "a");
	EXPECT_EQ(r.order, (std::vector<std::string>{"b /lib/modules/6.1.0/b.ko", "a /lib/modules/6.1.0/a.ko"}));
	EXPECT_EQ(r.err, "modprobe: module gone not found.\n");
}

TEST(ModuleTable, LongChainNeedsNoDeepStack)
{
	// m0 needs m1, which needs m2, ... 200000 levels deep.
	const int levels = 200000;
	std::string deps;
	for (int i = 0; i < levels; ++i)
		deps += "m" + std::to_string(i) + ".ko: m" + std::to_string(i + 1) + ".ko\n";
	deps += "m" + std::to_string(levels) + ".ko:\n";
	module_table table = table_of(deps);
	module_jobs jobs = {};
	ASSERT_EQ(module_resolve(&table, "m0", &jobs), MODULE_RESOLVED);
	ASSERT_EQ(jobs.count, unsigned(levels + 1));
	EXPECT_STREQ(jobs.jobs[0].name, ("m" + std::to_string(levels)).c_str());
	EXPECT_STREQ(jobs.jobs[levels].name, "m0");
	free(jobs.jobs);
}
