/*
 * Runs the file and directory helpers on real files and compares results, modes and exact stderr
 * text. The FileTree fixture enters a new scratch directory, so its tests use short relative
 * names, and TearDown returns to the old directory before deleting the tree. Messages start with
 * t: because SetUp puts that into zl_applet_name. The walk test records callbacks in the shared
 * vector visits, which the callbacks only append to, so it is cleared before each walk whose
 * visits are compared.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <mntent.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "zl.h"

namespace {

// A fresh scratch directory, entered for the test and removed after it.
class FileTree : public testing::Test {
protected:
	void SetUp() override
	{
		zl_applet_name = "t";
		char tmpl[] = "/tmp/zl-unit-XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir = tmpl;
		old_cwd = xgetcwd();
		ASSERT_EQ(chdir(tmpl), 0);
	}
	void TearDown() override
	{
		ASSERT_EQ(chdir(old_cwd), 0);
		free(old_cwd);
		// Some tests leave directories without owner write permission, such as mode 0550, which an
		// ordinary user cannot empty until chmod restores it.
		std::string cmd = "chmod -R u+rwx '" + dir + "' && rm -rf '" + dir + "'";
		ASSERT_EQ(system(cmd.c_str()), 0);
	}
	static void put(const char *path, const char *text)
	{
		FILE *fp = fopen(path, "w");
		ASSERT_NE(fp, nullptr);
		fputs(text, fp);
		fclose(fp);
	}
	static mode_t mode_of(const char *path)
	{
		struct stat st;
		return lstat(path, &st) == 0 ? st.st_mode : 0;
	}
	std::string dir;
	char *old_cwd = nullptr;
};

} // namespace

TEST(FileTreeNames, SimplifyPath)
{
	struct {
		const char *in, *out;
	} cases[] = {
		{"/a//b/./c/../d/", "/a/b/d"}, {"/..", "/"}, {"/", "/"}, {"//", "/"},
		{"/a/b/../../..", "/"}, {"/.profile/...", "/.profile/..."}, {"/a/./.", "/a"},
		{"/..x/..", "/"},
	};
	for (auto &c : cases) {
		// In /a//b/./c/../d/ the empty and dot parts drop out, c is cancelled by the .. after it
		// and the last slash goes, giving /a/b/d. At the root .. stays there, while ... and ..x
		// are ordinary names.
		char *got = zl_simplify_path(c.in);
		EXPECT_STREQ(got, c.out) << c.in;
		free(got);
	}
	char *cwd = xgetcwd();
	ASSERT_EQ(chdir("/tmp"), 0);
	char *got = zl_simplify_path("x/../y/");
	// A relative name is taken from the current directory, so x/../y/ is resolved as /tmp/x/../y/.
	EXPECT_STREQ(got, "/tmp/y");
	free(got);
	ASSERT_EQ(chdir(cwd), 0);
	free(cwd);
}

TEST_F(FileTree, ReadLinkOfEveryLength)
{
	for (size_t len : {1, 79, 80, 81, 160, 4000}) {
		std::string target(len, 'x');
		unlink("l");
		ASSERT_EQ(symlink(target.c_str(), "l"), 0);
		char *got = xreadlink("l");
		ASSERT_NE(got, nullptr);
		EXPECT_EQ(got, target);
		free(got);
	}
	testing::internal::CaptureStderr();
	EXPECT_EQ(xreadlink("missing"), nullptr);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "t: missing: No such file or directory\n");
}

TEST_F(FileTree, CurrentDirectoryLongerThanTheFirstBuffer)
{
	std::string expected = xgetcwd();
	for (int i = 0; i < 30; ++i) {
		std::string name(200, 'a' + i % 26);
		// Thirty levels of 201 characters add 6030, more than the 4096 of PATH_MAX on Linux, so
		// the tree is built and entered by relative steps.
		ASSERT_EQ(mkdir(name.c_str(), 0700), 0);
		ASSERT_EQ(chdir(name.c_str()), 0);
		expected += "/" + name;
	}
	char *got = xgetcwd();
	EXPECT_EQ(got, expected);
	free(got);
}

TEST_F(FileTree, MakeDirectory)
{
	ASSERT_EQ(mkdir("a", 0700), 0);
	mode_t old = umask(022);
	char path[] = "a//b/c/";
	// Parents made on the way get 0777 less the umask, 0755 here; only the last directory gets the
	// mode asked for, and the existing a keeps its 0700.
	EXPECT_EQ(zl_make_directory(path, 0710, FT_RECURSE), 0);
	EXPECT_STREQ(path, "a//b/c/"); // restored
	EXPECT_EQ(mode_of("a") & 07777, 0700u);
	EXPECT_EQ(mode_of("a/b") & 07777, 0755u);
	EXPECT_EQ(mode_of("a/b/c") & 07777, 0710u);
	// Existing already: accepted with FT_RECURSE, its mode untouched.
	EXPECT_EQ(zl_make_directory(path, 0700, FT_RECURSE), 0);
	EXPECT_EQ(mode_of("a/b/c") & 07777, 0710u);
	// A mode without the owner's bits still lets the parents be filled.
	char deep[] = "m/n/o";
	EXPECT_EQ(zl_make_directory(deep, 0, FT_RECURSE), 0);
	EXPECT_EQ(mode_of("m/n") & 07777, 0755u);
	EXPECT_EQ(mode_of("m/n/o") & 07777, 0u);
	char plain[] = "p";
	EXPECT_EQ(zl_make_directory(plain, -1, 0), 0);
	EXPECT_EQ(mode_of("p") & 07777, 0755u);

	put("file", "");
	struct {
		const char *path;
		int flags;
		const char *err;
	} failures[] = {
		{"p", 0, "t: Cannot create directory `p': File exists\n"},
		{"x/y", 0, "t: Cannot create directory `x/y': No such file or directory\n"},
		{"file/y/z", FT_RECURSE, "t: Cannot create directory `file/': File exists\n"},
		{"file", FT_RECURSE, "t: Cannot create directory `file': File exists\n"},
	};
	for (auto &f : failures) {
		// The function works in the path buffer, so it needs a writable copy. For file/y/z the
		// message stops at file/, where it failed, yet the whole path must be back afterwards.
		char *p = zl_xstrdup(f.path);
		testing::internal::CaptureStderr();
		EXPECT_EQ(zl_make_directory(p, -1, f.flags), -1) << f.path;
		EXPECT_EQ(testing::internal::GetCapturedStderr(), f.err);
		EXPECT_STREQ(p, f.path);
		free(p);
	}
	// umask returns the mask it replaces, so this both restores the old one and shows that the
	// calls above left the mask at 022.
	EXPECT_EQ(umask(old), 022u);
}

TEST_F(FileTree, CopyDirectoryModes)
{
	ASSERT_EQ(mkdir("src", 0700), 0);
	put("src/f", "f");
	ASSERT_EQ(chmod("src", 0570), 0);
	mode_t old = umask(027);
	// 0570 less the umask 027 is 0550. That leaves the owner no write permission, so an ordinary
	// user's copy can get its final mode only after its contents.
	EXPECT_EQ(copy_file("src", "plain", FT_RECURSE), 0);
	EXPECT_EQ(mode_of("plain") & 07777, 0550u);
	EXPECT_EQ(copy_file("src", "kept", FT_RECURSE | FT_PRESERVE_STATUS), 0);
	EXPECT_EQ(mode_of("kept") & 07777, 0570u);
	EXPECT_TRUE(S_ISREG(mode_of("kept/f")));
	umask(old);
}

TEST_F(FileTree, CopyAndRemoveMessages)
{
	put("a", "a");
	ASSERT_EQ(mkdir("d", 0700), 0);
	struct {
		int result;
		const char *err;
		int (*op)();
	} cases[] = {
		{-1, "t: `a' and `a' are the same file\n", [] { return copy_file("a", "a", 0); }},
		{-1, "t: d: omitting directory\n", [] { return copy_file("d", "e", 0); }},
		{-1, "t: `a' is not a directory\n", [] { return copy_file("d", "a", FT_RECURSE); }},
		{-1, "t: missing: No such file or directory\n", [] { return copy_file("missing", "x", 0); }},
		{-1, "t: unable to stat `a/x': Not a directory\n", [] { return copy_file("d", "a/x", 0); }},
		{0, "", [] { return remove_file("missing", FT_FORCE); }},
		{-1, "t: cannot remove `missing': No such file or directory\n",
		 [] { return remove_file("missing", 0); }},
		{-1, "t: d: is a directory\n", [] { return remove_file("d", 0); }},
		{-1, "t: unable to stat `a/x': Not a directory\n", [] { return remove_file("a/x", 0); }},
	};
	for (auto &c : cases) {
		testing::internal::CaptureStderr();
		EXPECT_EQ(c.op(), c.result);
		EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
	}
}

namespace {
std::vector<std::string> visits;
int note_file(const char *path, struct stat *, void *)
{
	visits.push_back(std::string("f:") + path);
	return strcmp(path, "t/bad") != 0;
}
int note_dir(const char *path, struct stat *, void *data)
{
	visits.push_back(std::string("d:") + path);
	// data is a path to skip, or null for none. Pruning keeps the walk out of that directory,
	// though the directory itself is recorded first, and does not count as a failure.
	return data && strcmp(path, (const char *)data) == 0 ? ZL_ACTION_PRUNE : 1;
}
} // namespace

TEST_F(FileTree, RecursiveActionOrderAndResults)
{
	ASSERT_EQ(mkdir("t", 0700), 0);
	ASSERT_EQ(mkdir("t/sub", 0700), 0);
	put("t/sub/x", "");
	ASSERT_EQ(symlink("sub", "t/link"), 0);

	auto walk = [](bool follow, bool depth_first, const char *skip) {
		visits.clear();
		int r = recursive_action("t/sub", true, follow, depth_first, note_file, note_dir, (void *)skip);
		EXPECT_EQ(r, 1);
		return visits;
	};
	using V = std::vector<std::string>;
	EXPECT_EQ(walk(false, false, nullptr), (V{"d:t/sub", "f:t/sub/x"}));
	EXPECT_EQ(walk(false, true, nullptr), (V{"f:t/sub/x", "d:t/sub"}));
	EXPECT_EQ(walk(false, false, "t/sub"), (V{"d:t/sub"}));

	visits.clear();
	// An unfollowed link goes to the file callback even though it points to a directory; followed,
	// it counts as a directory and its entries are named through the link, as t/link/x.
	EXPECT_EQ(recursive_action("t/link", true, false, false, note_file, note_dir, nullptr), 1);
	EXPECT_EQ(visits, (V{"f:t/link"}));
	visits.clear();
	EXPECT_EQ(recursive_action("t/link", true, true, false, note_file, note_dir, nullptr), 1);
	EXPECT_EQ(visits, (V{"d:t/link", "f:t/link/x"}));
	visits.clear();
	EXPECT_EQ(recursive_action("t/sub", false, false, false, note_file, note_dir, nullptr), 1);
	EXPECT_EQ(visits, (V{"d:t/sub"}));

	put("t/bad", "");
	visits.clear();
	EXPECT_EQ(recursive_action("t", true, false, false, note_file, nullptr, nullptr), 0);
	EXPECT_EQ(visits.size(), 3u); // bad, link, sub/x: a failure does not stop the walk
	testing::internal::CaptureStderr();
	EXPECT_EQ(recursive_action("missing", true, false, false, note_file, note_dir, nullptr), 0);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "t: missing: No such file or directory\n");
}

TEST(FileTreeSystem, MountPointAndDevices)
{
	struct mntent *m = find_mount_point("/proc", "/proc/mounts");
	ASSERT_NE(m, nullptr);
	EXPECT_STREQ(m->mnt_dir, "/proc");
	EXPECT_EQ(find_mount_point("/no/such/path", "/proc/mounts"), nullptr);
	EXPECT_EQ(find_mount_point("/", "/no/such/table"), nullptr);

	char *root = find_real_root_device_name();
	EXPECT_EQ(strncmp(root, "/dev/", 5), 0) << root;
	free(root);

	int fd = device_open("/dev/null", O_RDWR);
	ASSERT_GE(fd, 0);
	// The caller's choice of O_NONBLOCK must show in the open descriptor, both when it is absent
	// and when it is given.
	EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
	close(fd);
	fd = device_open("/dev/null", O_RDWR | O_NONBLOCK);
	ASSERT_GE(fd, 0);
	EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
	close(fd);
	EXPECT_LT(device_open("/no/such/device", O_RDONLY), 0);
}

TEST_F(FileTree, ReadDirectoryEntries)
{
	ASSERT_EQ(mkdir("e", 0700), 0);
	zl_dir_entry *entries = zl_read_dir("e");
	ASSERT_NE(entries, nullptr);
	// An empty directory gives an array with just the end mark, a null name; a null array is kept
	// for failure.
	EXPECT_EQ(entries[0].name, nullptr);
	free(entries);

	put("e/file", "");
	ASSERT_EQ(mkdir("e/sub", 0700), 0);
	ASSERT_EQ(symlink("file", "e/link"), 0);
	std::string many(300, 'n'); // longer than the first buffer
	put(("e/" + many.substr(0, 250)).c_str(), "");
	entries = zl_read_dir("e");
	ASSERT_NE(entries, nullptr);
	std::vector<std::string> seen;
	for (zl_dir_entry *e = entries; e->name; ++e) {
		unsigned char expected = strcmp(e->name, "sub") == 0 ? DT_DIR
		                         : strcmp(e->name, "link") == 0 ? DT_LNK : DT_REG;
		// Some file systems do not report entry types, so DT_UNKNOWN is accepted.
		if (e->type != DT_UNKNOWN) {
			EXPECT_EQ(e->type, expected) << e->name;
		}
		seen.push_back(e->name);
	}
	free(entries);
	// Directory order is unspecified, so the names are sorted; . and .. must not be among them.
	std::sort(seen.begin(), seen.end());
	EXPECT_EQ(seen, (std::vector<std::string>{"file", "link", many.substr(0, 250), "sub"}));

	errno = 0;
	EXPECT_EQ(zl_read_dir("missing"), nullptr);
	EXPECT_EQ(errno, ENOENT);
}
