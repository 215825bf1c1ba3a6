// Walking a tree with one callback for files and one for directories.
#include "zl.h"

#include <sys/stat.h>

int recursive_action(const char *path, bool recurse, bool follow_links, bool depth_first,
                     int (*file_action)(const char *path, struct stat *st, void *data),
                     int (*dir_action)(const char *path, struct stat *st, void *data), void *data)
{
	struct stat st;
	// Without follow_links a symbolic link to a directory is seen as a link, so it goes to
	// file_action and is not descended.
	if ((follow_links ? stat(path, &st) : lstat(path, &st)) < 0) {
		zl_perror_msg("%s", path);
		return 0;
	}
	if (!S_ISDIR(st.st_mode))
		return file_action ? file_action(path, &st, data) : 1;
	if (!recurse)
		return dir_action ? dir_action(path, &st, data) : 1;

	if (dir_action && !depth_first) {
		int result = dir_action(path, &st, data);
		if (result == 0) {
			zl_perror_msg("%s", path);
			return 0;
		}
		// Pruning works only in this call before the descent; with depth_first the contents have
		// been visited already and the value merely counts as non-zero.
		if (result == ZL_ACTION_PRUNE)
			return 1;
	}
	zl_dir_entry *entries = zl_read_dir(path);
	if (!entries) {
		zl_perror_msg("%s", path);
		return 0;
	}
	int status = 1;
	// A failed entry lowers the status, but its siblings are still visited.
	for (zl_dir_entry *e = entries; e->name; ++e) {
		char *entry = concat_path_file(path, e->name);
		if (!recursive_action(entry, true, follow_links, depth_first, file_action, dir_action, data))
			status = 0;
		free(entry);
	}
	free(entries);
	// st still holds the record read before the descent, as each level of the recursion has its
	// own.
	if (dir_action && depth_first && !dir_action(path, &st, data)) {
		zl_perror_msg("%s", path);
		return 0;
	}
	return status;
}
