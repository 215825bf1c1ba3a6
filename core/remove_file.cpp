// Removing a file or a whole tree, asking first when told to or when the
// user at a terminal might not expect it (write-protected names).
#include "zl.h"

#include <dirent.h>
#include <sys/stat.h>

namespace {

bool ask(const char *question, const char *path)
{
	fflush(stdout);
	fprintf(stderr, question, zl_applet_name, path);
	return zl_ask_confirmation();
}

// Whether a write-protected name needs a question: only for a user at a
// terminal and without FT_FORCE. isatty is asked once, before any per-name
// check.
bool must_ask_protected(const char *path, int flags)
{
	static int stdin_is_tty = -1;
	if (flags & FT_FORCE)
		return false;
	if (stdin_is_tty < 0)
		stdin_is_tty = isatty(0);
	return stdin_is_tty && access(path, W_OK) < 0;
}

// Anything but a directory. Inside a tree the type comes from the
// directory listing, which saves examining every name once more.
int remove_non_directory(const char *path, bool is_link, int flags)
{
	if (((flags & FT_INTERACTIVE) || (!is_link && must_ask_protected(path, flags))) &&
	    !ask("%s: remove `%s'? ", path))
		return 0;
	if (unlink(path) == 0)
		return 0;
	if (errno == EISDIR) // it became a directory meanwhile
		return remove_file(path, flags);
	if (errno == ENOENT && (flags & FT_FORCE))
		return 0;
	zl_perror_msg(errno == ENOENT ? "cannot remove `%s'" : "unable to remove `%s'", path);
	return -1;
}

} // namespace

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
	if (!S_ISDIR(st.st_mode))
		return remove_non_directory(path, S_ISLNK(st.st_mode), flags);

	if (!(flags & FT_RECURSE)) {
		zl_error_msg("%s: is a directory", path);
		return -1;
	}
	if (((flags & FT_INTERACTIVE) || must_ask_protected(path, flags)) &&
	    !ask("%s: descend into directory `%s'? ", path))
		return 0;
	zl_dir_entry *entries = zl_read_dir(path);
	if (!entries) {
		zl_perror_msg("unable to open `%s'", path);
		return -1;
	}
	int status = 0;
	for (zl_dir_entry *e = entries; e->name; ++e) {
		char *entry = concat_path_file(path, e->name);
		bool listed_plain = e->type != DT_UNKNOWN && e->type != DT_DIR;
		if ((listed_plain ? remove_non_directory(entry, e->type == DT_LNK, flags)
		                  : remove_file(entry, flags)) < 0)
			status = -1;
		free(entry);
	}
	free(entries);
	if ((flags & FT_INTERACTIVE) && !ask("%s: remove directory `%s'? ", path))
		return status;
	if (rmdir(path) < 0) {
		zl_perror_msg("unable to remove `%s'", path);
		return -1;
	}
	return status;
}
