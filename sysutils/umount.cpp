// umount: unmounts file systems by mount point or device, or all of them.
#include "zl.h"
#include "sysutils/mount.h"

#include <climits>
#include <mntent.h>
#include <sys/mount.h>

namespace {

// Unmounts either the named file systems or, with -a, nearly everything in the mount table.
// umount_main gathers the option letters, has read_mount_list copy the table into mount_list, and
// then calls unmount_all or, for each name, unmount_one. The lookups and unmount_all walk that
// list, so it must be read before them; it is a snapshot and is not updated as mounts go.
enum : unsigned {
	UMOUNT_ALL = 1,
	UMOUNT_FORCE = 2,
	UMOUNT_READ_ONLY_IF_BUSY = 4,
};

struct mounted {
	char *device;
	char *mount_point;
	mounted *next;
};

mounted *mount_list; // newest mount first

void read_mount_list()
{
	FILE *table = setmntent(zl_path_mtab_file, "r");
	if (!table) {
		zl_error_msg("Cannot open %s", zl_path_mtab_file);
		return;
	}
	// getmntent reuses its storage on the next call, so the strings are copied. Putting each entry
	// at the head reverses the table's order, which gives newest first.
	while (struct mntent *m = getmntent(table)) {
		mounted *entry = (mounted *)xmalloc(sizeof *entry);
		entry->device = zl_xstrdup(m->mnt_fsname);
		entry->mount_point = zl_xstrdup(m->mnt_dir);
		entry->next = mount_list;
		mount_list = entry;
	}
	endmntent(table);
}

bool names_entry(const mounted *entry, const char *name)
{
	return strcmp(entry->mount_point, name) == 0 || strcmp(entry->device, name) == 0;
}

// Newest match wins: for a device mounted twice, this is the later mount point.
const char *mount_point_of(const char *name)
{
	for (const mounted *m = mount_list; m; m = m->next)
		if (names_entry(m, name))
			return m->mount_point;
	return nullptr;
}

// The device of the newest mount with that name; "rootfs" names none.
const char *device_of(const char *name)
{
	for (const mounted *m = mount_list; m; m = m->next) {
		if (!names_entry(m, name) || strcmp(m->device, "rootfs") == 0)
			continue;
		if (strcmp(m->device, "/dev/root") == 0)
			return find_real_root_device_name();
		return m->device;
	}
	return nullptr;
}

// Accepts a mount point or a device. Given "/dev/sdb1" mounted on "/mnt", name becomes "/mnt" and
// device stays "/dev/sdb1", as the remount below needs both.
bool unmount_one(const char *name, unsigned opts)
{
	const char *device = device_of(name);
	if (device && strcmp(name, device) == 0)
		name = mount_point_of(name);
	// A name not in the table is still tried as it stands, and serves as the device in messages.
	if (!device)
		device = name;
	if (umount(name) == 0)
		return true;
	// Force takes precedence over the read-only fallback: this branch either succeeds or ends the
	// program, leaving later names untried.
	if (opts & UMOUNT_FORCE) {
		if (umount2(name, MNT_FORCE) < 0)
			zl_error_msg_and_die("forced umount of %s failed!", device);
		return true;
	}
	// errno is still that of the plain umount above, so no call may come between them.
	if ((opts & UMOUNT_READ_ONLY_IF_BUSY) && errno == EBUSY) {
		if (mount(device, name, nullptr, MOUNT_MAGIC | MOUNT_REMOUNT | MOUNT_RDONLY, nullptr) == 0) {
			zl_error_msg("%s busy - remounted read-only", device);
			return true;
		}
		zl_error_msg("Cannot remount %s read-only", device);
	}
	return false;
}

// Newest first, so that a mount inside another goes before it; /proc and
// whatever else has "proc" in its mount point stays.
int unmount_all()
{
	int status = 0;
	for (const mounted *m = mount_list; m; m = m->next) {
		if (strstr(m->mount_point, "proc"))
			continue;
		if (umount(m->mount_point) == 0)
			continue;
		status = 1;
		if (errno == EBUSY)
			zl_perror_msg("%s", m->mount_point);
		else if (umount(m->mount_point) < 0)
			printf("Couldn't umount %s on %s: %s\n", m->mount_point, m->device, strerror(errno));
	}
	return status;
}

} // namespace

int umount_main(int argc, char **argv)
{
	unsigned opts = 0;
	int i = 1;
	for (; i < argc && argv[i][0] == '-'; ++i) {
		for (const char *letter = argv[i] + 1; *letter; ++letter) {
			switch (*letter) {
			case 'a':
				opts |= UMOUNT_ALL;
				break;
			case 'f':
				opts |= UMOUNT_FORCE;
				break;
			case 'r':
				opts |= UMOUNT_READ_ONLY_IF_BUSY;
				break;
			case 'v':
				break;
			default:
				zl_show_usage();
			}
		}
	}
	// Options alone unmount nothing.
	if (i >= argc && !(opts & UMOUNT_ALL))
		zl_show_usage();

	read_mount_list();
	if (opts & UMOUNT_ALL)
		zl_fflush_stdout_and_exit(unmount_all());

	int failed = 0;
	for (; i < argc; ++i) {
		char path[PATH_MAX];
		// Table entries are compared as plain strings, so relative paths and symbolic links are
		// resolved first. If that fails, unmount_one is not called and the name counts as failed.
		if (!realpath(argv[i], path) || !unmount_one(path, opts)) {
			zl_perror_msg("%s", argv[i]);
			++failed;
		}
	}
	// A count of 256 failures must not read as success.
	zl_fflush_stdout_and_exit(failed > 255 ? 255 : failed);
}
