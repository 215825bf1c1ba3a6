// mount: lists the mounted file systems, mounts one from the command line
// or from /etc/fstab, or mounts every eligible /etc/fstab entry.
#include "zl.h"
#include "sysutils/mount.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <mntent.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>

namespace {

const char fstab_path[] = "/etc/fstab";

bool fake_mounts;   // -f: every mount call succeeds without the kernel
bool mounting_all;  // -a: a file system already mounted (EBUSY) counts as mounted

bool is_read_only_block_device(const char *device)
{
	int fd = open(device, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return false;
	int read_only = 0;
	if (ioctl(fd, BLKROGET, &read_only) < 0)
		read_only = 0;
	close(fd);
	return read_only;
}

// One mount call with one type; 0 when mounted, else -1 with errno set.
// `shown` names the device in messages (the image file of a loop mount).
int try_mount(const char *device, const char *node, const char *type, unsigned long flags,
              const char *data, const char *shown)
{
	if (fake_mounts)
		return 0;
	int result = mount(device, node, type, flags | MOUNT_MAGIC, data);
	// Today's kernels refuse a write-protected block device with EACCES.
	int refusal = errno;
	if (result < 0 && !(flags & MOUNT_RDONLY) &&
	    (errno == EROFS || (errno == EACCES && is_read_only_block_device(device)))) {
		zl_error_msg("%s is write-protected, mounting read-only", shown);
		result = mount(device, node, type, flags | MOUNT_RDONLY | MOUNT_MAGIC, data);
	} else if (result < 0) {
		errno = refusal; // the device check must not change the reason shown
	}
	if (result < 0 && errno == EBUSY && mounting_all)
		return 0;
	if (result < 0 && errno == EPERM)
		zl_error_msg_and_die("%s", zl_msg_perm_denied_are_you_root);
	return result;
}

// Tries the types a list names until one mounts: 0 mounted, else -1 with
// errno from the last try. The kernel's list (/proc/filesystems) names the
// block-device types after a tab; /etc/filesystems holds one type a line,
// where a `*` line asks for the kernel's list as well.
int try_listed_types(FILE *fp, bool kernel_list, bool *wants_kernel_list, const char *device,
                     const char *node, const mount_options *opts, const char *shown)
{
	int result = -1, error = ENODEV; // ENODEV: no type tried at all
	char *line;
	while (result < 0 && (line = zl_get_line_from_file(fp))) {
		const char *type = nullptr;
		if (kernel_list) {
			if (*line == '\t') {
				chomp(line);
				type = line + 1;
			}
		} else if (*line == '*') {
			*wants_kernel_list = true;
		} else if (*line != '#') {
			line[strcspn(line, " \t\n\v\f\r")] = '\0';
			type = line;
		}
		if (type && *type) {
			result = try_mount(device, node, type, opts->flags, opts->data, shown);
			error = errno;
		}
		free(line);
	}
	fclose(fp);
	errno = error;
	return result;
}

// Type "auto": /etc/filesystems, then the kernel's list if that file asks
// for it or does not open.
int probe_and_mount(const char *device, const char *node, const mount_options *opts, const char *shown)
{
	bool wants_kernel_list = true;
	if (FILE *fp = fopen("/etc/filesystems", "r")) {
		wants_kernel_list = false;
		if (try_listed_types(fp, false, &wants_kernel_list, device, node, opts, shown) == 0)
			return 0;
		if (!wants_kernel_list)
			return -1;
	}
	FILE *fp = fopen("/proc/filesystems", "r");
	if (!fp)
		zl_perror_msg_and_die("/proc/filesystems");
	return try_listed_types(fp, true, &wants_kernel_list, device, node, opts, shown);
}

// Mounts one file system; the exit status: 0 mounted, 1 not.
int mount_file_system(const char *device, const char *node, const char *type, const mount_options *opts)
{
	const char *real_device = device;
	char *loop_name = nullptr;
	int loop = -1;
	if (opts->loop && !fake_mounts && !(opts->flags & (MOUNT_REMOUNT | MOUNT_BIND | MOUNT_MOVE))) {
		bool read_only = opts->flags & MOUNT_RDONLY;
		loop_name = mount_find_loop_device(device);
		if (!loop_name && (loop = mount_attach_loop_device(device, &read_only, &loop_name)) < 0)
			return 1;
		real_device = loop_name;
	}
	int result = strcmp(type, "auto") == 0
		? probe_and_mount(real_device, node, opts, device)
		: try_mount(real_device, node, type, opts->flags, opts->data, device);
	if (result < 0)
		zl_perror_msg("Mounting %s on %s failed", device, node);
	// A loop device no mount holds detaches itself when closed.
	if (loop >= 0)
		close(loop);
	free(loop_name);
	return result < 0 ? 1 : 0;
}

void list_mounts(const char *only_type)
{
	FILE *table = setmntent(zl_path_mtab_file, "r");
	if (!table)
		zl_perror_msg_and_die("%s", zl_path_mtab_file);
	while (struct mntent *m = getmntent(table)) {
		if (strcmp(m->mnt_fsname, "rootfs") == 0)
			continue;
		if (only_type && strcmp(m->mnt_type, only_type) != 0)
			continue;
		char *root_device = nullptr;
		const char *device = m->mnt_fsname;
		if (strcmp(device, "/dev/root") == 0)
			device = root_device = find_real_root_device_name();
		printf("%s on %s type %s (%s)\n", device, m->mnt_dir, m->mnt_type, m->mnt_opts);
		free(root_device);
	}
	endmntent(table);
}

// An entry with no mount point or no type is no entry to mount.
bool is_complete(const struct mntent *m)
{
	return m->mnt_dir && *m->mnt_dir && m->mnt_type && *m->mnt_type;
}

// -a: every entry but noauto and swap ones; 1 when none was eligible.
int mount_all(FILE *fstab)
{
	int status = 1;
	mounting_all = true;
	while (struct mntent *m = getmntent(fstab)) {
		if (!is_complete(m) || strstr(m->mnt_opts, "noauto") || strstr(m->mnt_type, "swap"))
			continue;
		mount_options opts = {};
		mount_parse_options(m->mnt_opts, &opts);
		status = mount_file_system(m->mnt_fsname, m->mnt_dir, m->mnt_type, &opts);
		free(opts.data);
	}
	return status;
}

// The mount table's newest entry mounted on `node`, for a remount that
// /etc/fstab does not name.
int remount_from_table(const char *node, const mount_options *opts)
{
	FILE *table = setmntent(zl_path_mtab_file, "r");
	if (!table)
		return -1;
	char *device = nullptr, *type = nullptr;
	while (struct mntent *m = getmntent(table)) {
		if (strcmp(m->mnt_dir, node) == 0) {
			free(device);
			free(type);
			device = zl_xstrdup(m->mnt_fsname);
			type = zl_xstrdup(m->mnt_type);
		}
	}
	endmntent(table);
	if (!device)
		return -1;
	return mount_file_system(device, node, type, opts);
}

// One operand: the first /etc/fstab entry with that device or mount point.
int mount_named(FILE *fstab, const char *name, mount_options *opts)
{
	while (struct mntent *m = fstab ? getmntent(fstab) : nullptr) {
		if (!is_complete(m) || (strcmp(m->mnt_fsname, name) != 0 && strcmp(m->mnt_dir, name) != 0))
			continue;
		// The entry's options count only when the command line set no flag.
		if (!opts->flags) {
			free(opts->data);
			*opts = {};
			mount_parse_options(m->mnt_opts, opts);
		}
		return mount_file_system(m->mnt_fsname, m->mnt_dir, m->mnt_type, opts);
	}
	if (opts->flags & MOUNT_REMOUNT) {
		int status = remount_from_table(name, opts);
		if (status >= 0)
			return status;
	}
	fprintf(stderr, "Can't find %s in /etc/fstab\n", name);
	return 1;
}

} // namespace

int mount_main(int argc, char **argv)
{
	mount_options opts = {};
	const char *type = "auto";
	const char *only_type = nullptr;
	bool all = false;
	// Scripts write bind and move mounts the long way as often as with -o.
	static const struct option long_options[] = {
		{"bind", no_argument, nullptr, 'B'},
		{"rbind", no_argument, nullptr, 'R'},
		{"move", no_argument, nullptr, 'M'},
		{nullptr, 0, nullptr, 0},
	};
	int c;
	while ((c = getopt_long(argc, argv, "o:rt:wafnv", long_options, nullptr)) > 0) {
		switch (c) {
		case 'B':
			opts.flags |= MOUNT_BIND;
			break;
		case 'R':
			opts.flags |= MOUNT_BIND | MOUNT_RECURSIVE;
			break;
		case 'M':
			opts.flags |= MOUNT_MOVE;
			break;
		case 'o':
			mount_parse_options(optarg, &opts);
			break;
		case 'r':
			opts.flags |= MOUNT_RDONLY;
			break;
		case 'w':
			opts.flags &= ~MOUNT_RDONLY;
			break;
		case 't':
			type = only_type = optarg;
			break;
		case 'a':
			all = true;
			break;
		case 'f':
			fake_mounts = true;
			break;
		}
	}
	if (!all && optind >= argc) {
		list_mounts(only_type);
		zl_fflush_stdout_and_exit(0);
	}

	char *device = nullptr, *node = nullptr;
	if (optind < argc) {
		struct stat st;
		const char *name = argv[optind];
		device = stat(name, &st) == 0 ? zl_simplify_path(name) : zl_xstrdup(name);
	}
	if (optind + 1 < argc)
		node = zl_simplify_path(argv[optind + 1]);
	if (!all && node)
		return mount_file_system(device, node, type, &opts);

	FILE *fstab = setmntent(fstab_path, "r");
	// A remount can do without /etc/fstab: the mount table names the device.
	if (!fstab && (all || !(opts.flags & MOUNT_REMOUNT)))
		// The newline in front is part of the old text, which boot scripts' logs
		// show as it always was.
		zl_perror_msg_and_die("\nCannot read %s", fstab_path);
	int status = all ? mount_all(fstab) : mount_named(fstab, device, &opts);
	if (fstab)
		endmntent(fstab);
	return status;
}
