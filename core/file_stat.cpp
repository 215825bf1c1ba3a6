// Small queries about names: does it exist, is it a directory.
#include "zl.h"

#include <sys/stat.h>

int cp_mv_stat2(const char *path, struct stat *st, int (*stat_fn)(const char *, struct stat *))
{
	if (stat_fn(path, st) < 0) {
		// A missing name is left to the caller without a message; other failures, such as a denied
		// search, are reported here.
		if (errno == ENOENT)
			return ZL_STAT_MISSING;
		zl_perror_msg("unable to stat `%s'", path);
		return ZL_STAT_FAILED;
	}
	return S_ISDIR(st->st_mode) ? ZL_STAT_DIRECTORY : ZL_STAT_EXISTS;
}

int cp_mv_stat(const char *path, struct stat *st)
{
	return cp_mv_stat2(path, st, stat);
}

bool is_directory(const char *path, bool follow_links, struct stat *st)
{
	struct stat own;
	if (!st)
		st = &own;
	// With lstat, a symbolic link to a directory gives false.
	if ((follow_links ? stat(path, st) : lstat(path, st)) < 0)
		return false;
	return S_ISDIR(st->st_mode);
}
