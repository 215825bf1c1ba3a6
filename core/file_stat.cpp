// Small queries about names: does it exist, is it a directory.
#include "zl.h"

#include <sys/stat.h>

int cp_mv_stat2(const char *path, struct stat *st, int (*stat_fn)(const char *, struct stat *))
{
	if (stat_fn(path, st) < 0) {
		if (errno == ENOENT)
			return 0;
		zl_perror_msg("unable to stat `%s'", path);
		return -1;
	}
	return S_ISDIR(st->st_mode) ? 3 : 1;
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
	if ((follow_links ? stat(path, st) : lstat(path, st)) < 0)
		return false;
	return S_ISDIR(st->st_mode);
}
