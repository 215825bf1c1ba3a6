// Removing a file or a whole tree, asking first when told to or when the
// user at a terminal might not expect it (write-protected names).
#include "zl.h"

#include <sys/stat.h>

static bool ask(const char *question, const char *path)
{
	fflush(stdout);
	fprintf(stderr, question, zl_applet_name, path);
	return zl_ask_confirmation();
}

static bool unexpected(const char *path, int flags)
{
	return !(flags & FT_FORCE) && access(path, W_OK) < 0 && isatty(0);
}

int remove_file(const char *path, int flags)
{
	struct stat st;
	if (lstat(path, &st) < 0) {
		if (errno != ENOENT) {
			zl_perror_msg("unable to stat `%s'", path);
			return -1;
		}
		if (flags & FT_FORCE)
			return 0;
		zl_perror_msg("cannot remove `%s'", path);
		return -1;
	}

	if (!S_ISDIR(st.st_mode)) {
		if (((flags & FT_INTERACTIVE) || (!S_ISLNK(st.st_mode) && unexpected(path, flags))) &&
		    !ask("%s: remove `%s'? ", path))
			return 0;
		if (unlink(path) < 0) {
			zl_perror_msg("unable to remove `%s'", path);
			return -1;
		}
		return 0;
	}

	if (!(flags & FT_RECURSE)) {
		zl_error_msg("%s: is a directory", path);
		return -1;
	}
	if (((flags & FT_INTERACTIVE) || unexpected(path, flags)) &&
	    !ask("%s: descend into directory `%s'? ", path))
		return 0;
	char *names = zl_read_dir_names(path);
	if (!names) {
		zl_perror_msg("unable to open `%s'", path);
		return -1;
	}
	int status = 0;
	for (char *name = names; *name; name += strlen(name) + 1) {
		char *entry = concat_path_file(path, name);
		if (remove_file(entry, flags) < 0)
			status = -1;
		free(entry);
	}
	free(names);
	if ((flags & FT_INTERACTIVE) && !ask("%s: remove directory `%s'? ", path))
		return status;
	if (rmdir(path) < 0) {
		zl_perror_msg("unable to remove `%s'", path);
		return -1;
	}
	return status;
}
