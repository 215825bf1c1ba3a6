// Loop devices: a file-system image in a regular file, made a block device
// for mount.
#include "zl.h"
#include "sysutils/mount.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <mntent.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

namespace {

// Binds the open file to the loop device. Kernels before LOOP_CONFIGURE
// take the file and the settings in two steps.
int bind_backing_file(int loop, int backing, const char *file, bool read_only)
{
	loop_config config = {};
	config.fd = backing;
	config.info.lo_flags = LO_FLAGS_AUTOCLEAR | (read_only ? LO_FLAGS_READ_ONLY : 0);
	safe_strncpy((char *)config.info.lo_file_name, file, LO_NAME_SIZE);
	if (ioctl(loop, LOOP_CONFIGURE, &config) == 0)
		return 0;
	if (errno != EINVAL && errno != ENOTTY)
		return -1;
	if (ioctl(loop, LOOP_SET_FD, backing) < 0)
		return -1;
	if (ioctl(loop, LOOP_SET_STATUS64, &config.info) == 0)
		return 0;
	int saved = errno;
	ioctl(loop, LOOP_CLR_FD, 0);
	errno = saved;
	return -1;
}

// Another process may take the free device between asking and binding
// (EBUSY): then ask again, a few times.
int bind_to_free_loop(int backing, const char *file, bool read_only, char **device)
{
	int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
	if (control < 0)
		return -1;
	int loop = -1;
	for (int tries = 0; loop < 0 && tries < 8; ++tries) {
		int n = ioctl(control, LOOP_CTL_GET_FREE);
		if (n < 0)
			break;
		zl_xasprintf(device, "/dev/loop%d", n);
		loop = open(*device, (read_only ? O_RDONLY : O_RDWR) | O_CLOEXEC);
		if (loop >= 0 && bind_backing_file(loop, backing, file, read_only) < 0) {
			int saved = errno;
			close(loop);
			loop = -1;
			errno = saved;
		}
		if (loop < 0) {
			free(*device);
			*device = nullptr;
			if (errno != EBUSY)
				break;
		}
	}
	int saved = errno;
	close(control);
	errno = saved;
	return loop;
}

bool is_backed_by(const char *loop_device, const struct stat *file)
{
	int fd = open(loop_device, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return false;
	loop_info64 info = {};
	bool same = ioctl(fd, LOOP_GET_STATUS64, &info) == 0 && info.lo_device == file->st_dev &&
	            info.lo_inode == file->st_ino && info.lo_offset == 0;
	close(fd);
	return same;
}

} // namespace

char *mount_find_loop_device(const char *file)
{
	struct stat st;
	if (stat(file, &st) < 0 || !S_ISREG(st.st_mode))
		return nullptr;
	FILE *table = setmntent(zl_path_mtab_file, "r");
	if (!table)
		return nullptr;
	// Our own entry buffer: the caller may be reading /etc/fstab with
	// getmntent, whose entry is shared.
	char *found = nullptr;
	struct mntent entry;
	char buffer[3 * 4096];
	while (getmntent_r(table, &entry, buffer, sizeof buffer)) {
		if (strncmp(entry.mnt_fsname, "/dev/loop", 9) == 0 && is_backed_by(entry.mnt_fsname, &st)) {
			found = zl_xstrdup(entry.mnt_fsname);
			break;
		}
	}
	endmntent(table);
	return found;
}

int mount_attach_loop_device(const char *file, bool *read_only, char **device)
{
	int backing = open(file, (*read_only ? O_RDONLY : O_RDWR) | O_CLOEXEC);
	if (backing < 0 && !*read_only && (errno == EROFS || errno == EACCES || errno == EPERM)) {
		*read_only = true;
		backing = open(file, O_RDONLY | O_CLOEXEC);
	}
	if (backing < 0) {
		zl_perror_msg("%s", file);
		return -1;
	}
	int loop = bind_to_free_loop(backing, file, *read_only, device);
	if (loop < 0)
		zl_perror_msg("cannot set up a loop device for `%s'", file);
	// The loop device holds the file from now on.
	close(backing);
	return loop;
}
