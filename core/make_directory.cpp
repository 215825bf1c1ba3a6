// Creating a directory, and with FT_RECURSE the missing parents too.
#include "zl.h"

#include <sys/stat.h>

namespace {

// Creates `path`; an existing directory of that name is accepted when asked.
bool make_one(const char *path, bool accept_existing)
{
	if (mkdir(path, 0777) == 0)
		return true;
	int saved = errno;
	struct stat st;
	if (accept_existing && saved == EEXIST && stat(path, &st) == 0 && S_ISDIR(st.st_mode))
		return true;
	errno = saved; // report the creation's failure, not the check's
	return false;
}

} // namespace

int zl_make_directory(char *path, long mode, int flags)
{
	mode_t saved_mask = umask(0);
	// Parents created on the way must stay writable and searchable for us.
	umask(mode == -1 ? saved_mask : saved_mask & ~0300);

	if (flags & FT_RECURSE) {
		for (char *s = path; *s; ++s) {
			if (*s != '/')
				continue;
			while (s[1] == '/')
				++s;
			if (!s[1])
				break; // trailing slashes: the whole path comes next
			char cut = s[1];
			s[1] = '\0';
			bool made = make_one(path, true);
			s[1] = cut;
			if (!made) {
				int saved = errno;
				umask(saved_mask);
				s[1] = '\0';
				errno = saved;
				zl_perror_msg("Cannot %s directory `%s'", "create", path);
				s[1] = cut;
				return -1;
			}
		}
		struct stat st;
		if (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
			umask(saved_mask);
			return 0;
		}
	}
	if (!make_one(path, false)) {
		int saved = errno;
		umask(saved_mask);
		errno = saved;
		zl_perror_msg("Cannot %s directory `%s'", "create", path);
		return -1;
	}
	umask(saved_mask);
	if (chmod(path, mode == -1 ? 0777 & ~saved_mask : (mode_t)mode) < 0) {
		zl_perror_msg("Cannot %s directory `%s'", "set permissions of", path);
		return -1;
	}
	return 0;
}
