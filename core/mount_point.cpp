// Which mount holds a path, and which /dev node holds the root.
#include "zl.h"

#include <dirent.h>
#include <mntent.h>
#include <sys/stat.h>

namespace {

// A block device stands for itself; anything else for the device holding it.
dev_t device_of(const struct stat *st)
{
	return S_ISBLK(st->st_mode) ? st->st_rdev : st->st_dev;
}

} // namespace

struct mntent *find_mount_point(const char *path, const char *table)
{
	struct stat st;
	if (stat(path, &st) < 0)
		return nullptr;
	// Saved before the loop, because the stat calls there reuse st.
	dev_t wanted = device_of(&st);
	FILE *fp = setmntent(table, "r");
	if (!fp)
		return nullptr;
	struct mntent *entry;
	while ((entry = getmntent(fp))) {
		// A mount directory or source given literally matches by its text. Otherwise the device
		// numbers decide: first those of the entry's source as a device node, then those of the
		// file system seen at its directory. A source that names no file, as "proc" usually does,
		// fails its stat and leaves the decision to the second test.
		if (strcmp(entry->mnt_dir, path) == 0 || strcmp(entry->mnt_fsname, path) == 0)
			break;
		if (stat(entry->mnt_fsname, &st) == 0 && st.st_rdev == wanted)
			break;
		if (stat(entry->mnt_dir, &st) == 0 && st.st_dev == wanted)
			break;
	}
	endmntent(fp);
	// When nothing matched, this is the null with which getmntent ended the loop.
	return entry;
}

char *find_real_root_device_name(void)
{
	struct stat st;
	if (stat("/", &st) < 0) {
		zl_perror_msg("could not stat '/'");
		return zl_xstrdup("/dev/root");
	}
	dev_t wanted = device_of(&st);
	DIR *dir = opendir("/dev");
	if (!dir) {
		zl_perror_msg("could not open '/dev'");
		return zl_xstrdup("/dev/root");
	}
	char *found = nullptr;
	while (struct dirent *entry = readdir(dir)) {
		if (strcmp(entry->d_name, "..") == 0)
			continue;
		char *name = concat_path_file("/dev", entry->d_name);
		if (stat(name, &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == wanted) {
			// Ownership of name passes to the caller, so the break skips the free below.
			found = name;
			break;
		}
		free(name);
	}
	closedir(dir);
	return found ? found : zl_xstrdup("/dev/root");
}
