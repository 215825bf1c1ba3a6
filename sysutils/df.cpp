// df: size, use and free space of mounted file systems.
#include "zl.h"

#include <mntent.h>
#include <sys/vfs.h>

namespace {

enum : uint32_t {
	OPT_h = 1 << 0, // sizes in human units
	OPT_m = 1 << 1, // sizes in megabytes
};

// One row; false when the file system could not be examined.
bool show_file_system(const char *device, const char *mount_point, unsigned long unit, bool skip_empty)
{
	struct statfs s;
	if (statfs(mount_point, &s) != 0) {
		zl_perror_msg("%s", mount_point);
		return false;
	}
	if ((skip_empty && s.f_blocks == 0) || strcmp(device, "rootfs") == 0)
		return true;
	char *root_device = nullptr;
	if (strcmp(device, "/dev/root") == 0)
		device = root_device = find_real_root_device_name();

	unsigned long long used = s.f_blocks - s.f_bfree;
	unsigned long long usable = used + s.f_bavail;
	long percent = usable ? (long)((used * 100 + usable / 2) / usable) : 0;
	// Each size goes through one static buffer, so one printf per size.
	printf("%-21s%9s ", device, make_human_readable_str(s.f_blocks, s.f_bsize, unit));
	printf("%9s ", make_human_readable_str(used, s.f_bsize, unit));
	printf("%9s %3ld%% %s\n", make_human_readable_str(s.f_bavail, s.f_bsize, unit), percent, mount_point);
	free(root_device);
	return true;
}

} // namespace

int df_main(int argc, char **argv)
{
	zl_opt_complementaly = "h-km:k-hm:m-hk";
	uint32_t opts = zl_getopt_ulflags(argc, argv, "hmk");
	unsigned long unit = 1024;
	const char *size_title = "1k-blocks";
	if (opts & OPT_h) {
		unit = 0;
		size_title = "     Size";
	} else if (opts & OPT_m) {
		unit = 1048576;
		size_title = "1M-blocks";
	}
	printf("Filesystem%11s%-15sUsed Available Use%% Mounted on\n", "", size_title);

	int status = 0;
	if (optind >= argc) {
		FILE *table = setmntent(zl_path_mtab_file, "r");
		if (!table)
			zl_perror_msg_and_die("%s", zl_path_mtab_file);
		while (struct mntent *m = getmntent(table))
			if (!show_file_system(m->mnt_fsname, m->mnt_dir, unit, true))
				status = 1;
		endmntent(table);
	}
	for (; optind < argc; ++optind) {
		struct mntent *m = find_mount_point(argv[optind], zl_path_mtab_file);
		if (!m) {
			zl_error_msg("%s: can't find mount point.", argv[optind]);
			status = 1;
		} else if (!show_file_system(m->mnt_fsname, m->mnt_dir, unit, false)) {
			status = 1;
		}
	}
	zl_fflush_stdout_and_exit(status);
}
