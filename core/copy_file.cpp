// Copying one file or a whole tree, with its attributes when asked.
#include "zl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>

namespace {

bool same_file(const struct stat *a, const struct stat *b)
{
	return a->st_dev == b->st_dev && a->st_ino == b->st_ino;
}

// Writing through a destination link that leads to the source, or
// replacing the file a source link leads to, would destroy the data being
// copied: the link's own status does not show that, the followed one does.
bool same_through_link(const char *source, const struct stat *source_st,
                       const char *dest, const struct stat *dest_st)
{
	struct stat followed;
	if (S_ISLNK(source_st->st_mode) == S_ISLNK(dest_st->st_mode))
		return false;
	if (S_ISLNK(dest_st->st_mode))
		return stat(dest, &followed) == 0 && same_file(&followed, source_st);
	return stat(source, &followed) == 0 && same_file(&followed, dest_st);
}

// Is `dest` (existing or about to be created) inside the directory
// `dir_st`? Walks up from the destination's parent by "..", which also
// sees through links and mount points.
bool dest_inside(const char *dest, const struct stat *dir_st)
{
	const char *slash = dest + strlen(dest);
	while (slash > dest + 1 && slash[-1] == '/') // "new/" names new, in "."
		--slash;
	while (slash > dest && slash[-1] != '/')
		--slash;
	char *walk = slash == dest ? zl_xstrdup(".") : slash == dest + 1 ? zl_xstrdup("/")
	                                                                 : zl_xstrndup(dest, slash - dest - 1);
	struct stat st, prev = {};
	bool inside = false;
	while (stat(walk, &st) == 0 && !same_file(&st, &prev)) {
		if (same_file(&st, dir_st)) {
			inside = true;
			break;
		}
		prev = st;
		char *up = concat_path_file(walk, "..");
		free(walk);
		walk = up;
	}
	free(walk);
	return inside;
}

void preserve_status(const char *dest, const struct stat *source_st)
{
	struct timespec times[2] = {source_st->st_atim, source_st->st_mtim};
	if (utimensat(AT_FDCWD, dest, times, 0) < 0)
		zl_perror_msg("unable to preserve times of `%s'", dest);
	mode_t mode = source_st->st_mode & 07777;
	if (chown(dest, source_st->st_uid, source_st->st_gid) < 0) {
		mode &= ~06000;
		zl_perror_msg("unable to preserve ownership of `%s'", dest);
	}
	if (chmod(dest, mode) < 0)
		zl_perror_msg("unable to preserve permissions of `%s'", dest);
}

// Directories being copied around the current call. Below the first, a
// destination can only lead into its source through a followed link.
int copy_nesting;

bool reached_through_link(const char *source, int flags)
{
	struct stat st;
	return (flags & FT_DEREFERENCE) && lstat(source, &st) == 0 && S_ISLNK(st.st_mode);
}

int copy_directory(const char *source, const struct stat *source_st, const char *dest,
                   bool dest_exists, int flags)
{
	if ((copy_nesting == 0 || reached_through_link(source, flags)) && dest_inside(dest, source_st)) {
		zl_error_msg("cannot copy a directory, `%s', into itself, `%s'", source, dest);
		return -1;
	}
	mode_t saved_mask = umask(0);
	if (!dest_exists) {
		mode_t mode = source_st->st_mode & 07777;
		if (!(flags & FT_PRESERVE_STATUS))
			mode &= ~saved_mask;
		if (mkdir(dest, mode | 0700) < 0) {
			umask(saved_mask);
			zl_perror_msg("cannot create directory `%s'", dest);
			return -1;
		}
	}
	umask(saved_mask);

	// A directory that cannot be read still gets the attributes asked for;
	// a refused or failed creation gets nothing.
	zl_dir_entry *entries = zl_read_dir(source);
	if (!entries) {
		zl_perror_msg("unable to open directory `%s'", source);
		if (flags & FT_PRESERVE_STATUS)
			preserve_status(dest, source_st);
		return -1;
	}
	int status = 0;
	++copy_nesting;
	for (zl_dir_entry *e = entries; e->name; ++e) {
		char *from = concat_path_file(source, e->name);
		char *to = concat_path_file(dest, e->name);
		if (copy_file(from, to, flags) < 0)
			status = -1;
		free(from);
		free(to);
	}
	--copy_nesting;
	free(entries);
	if (!dest_exists && chmod(dest, source_st->st_mode & 07777 & ~saved_mask) < 0) {
		zl_perror_msg("unable to change permissions of `%s'", dest);
		status = -1;
	}
	if (flags & FT_PRESERVE_STATUS)
		preserve_status(dest, source_st);
	return status;
}

// Where it can, the kernel copies between the files without the data
// passing through us; wherever it cannot or stops, the read-write loop
// takes over from the current offsets and reports any failure.
off_t copy_contents(int src_fd, int dst_fd, off_t size)
{
#ifdef __NR_copy_file_range
	if (size > 0) // files that claim no size (as in /proc) are only read
		while (syscall(__NR_copy_file_range, src_fd, nullptr, dst_fd, nullptr, (size_t)1 << 30, 0) > 0)
			;
#else
	(void)size;
#endif
	return zl_copyfd_eof(src_fd, dst_fd);
}

int copy_regular(const char *source, const struct stat *source_st, const char *dest,
                 bool dest_exists, int flags)
{
	int src_fd = open(source, O_RDONLY);
	if (src_fd < 0) {
		zl_perror_msg("unable to open `%s'", source);
		return -1;
	}
	int dst_fd = -1;
	if (dest_exists) {
		if (flags & FT_INTERACTIVE) {
			zl_error_msg("overwrite `%s'? ", dest);
			if (!zl_ask_confirmation()) {
				close(src_fd);
				return 0;
			}
		}
		dst_fd = open(dest, O_WRONLY | O_TRUNC);
		if (dst_fd < 0) {
			if (!(flags & FT_FORCE)) {
				zl_perror_msg("unable to open `%s'", dest);
				close(src_fd);
				return -1;
			}
			if (unlink(dest) < 0) {
				zl_perror_msg("unable to remove `%s'", dest);
				close(src_fd);
				return -1;
			}
		}
	}
	if (dst_fd < 0) {
		dst_fd = open(dest, O_WRONLY | O_CREAT, source_st->st_mode & 07777);
		if (dst_fd < 0) {
			zl_perror_msg("unable to open `%s'", dest);
			close(src_fd);
			return -1;
		}
	}
	int status = copy_contents(src_fd, dst_fd, source_st->st_size) < 0 ? -1 : 0;
	if (close(dst_fd) < 0) {
		zl_perror_msg("unable to close `%s'", dest);
		status = -1;
	}
	if (close(src_fd) < 0) {
		zl_perror_msg("unable to close `%s'", source);
		status = -1;
	}
	return status;
}

} // namespace

int copy_file(const char *source, const char *dest, int flags)
{
	struct stat source_st, dest_st;
	if (((flags & FT_DEREFERENCE) ? stat(source, &source_st) : lstat(source, &source_st)) < 0) {
		zl_perror_msg("%s", source);
		return -1;
	}
	bool dest_exists = true;
	if (lstat(dest, &dest_st) < 0) {
		if (errno != ENOENT) {
			zl_perror_msg("unable to stat `%s'", dest);
			return -1;
		}
		dest_exists = false;
	}
	if (dest_exists && (same_file(&source_st, &dest_st) ||
	                    same_through_link(source, &source_st, dest, &dest_st))) {
		zl_error_msg("`%s' and `%s' are the same file", source, dest);
		return -1;
	}

	int status = 0;
	mode_t type = source_st.st_mode & S_IFMT;
	if (type == S_IFDIR) {
		if (!(flags & FT_RECURSE)) {
			zl_error_msg("%s: omitting directory", source);
			return -1;
		}
		if (dest_exists && !S_ISDIR(dest_st.st_mode)) {
			zl_error_msg("`%s' is not a directory", dest);
			return -1;
		}
		return copy_directory(source, &source_st, dest, dest_exists, flags);
	} else if (type == S_IFREG) {
		status = copy_regular(source, &source_st, dest, dest_exists, flags);
	} else if (type == S_IFBLK || type == S_IFCHR || type == S_IFSOCK || type == S_IFIFO ||
	           type == S_IFLNK) {
		if (dest_exists && (!(flags & FT_FORCE) ? (errno = EEXIST) : unlink(dest) < 0)) {
			zl_perror_msg("unable to remove `%s'", dest);
			return -1;
		}
		if (type == S_IFLNK) {
			char *target = xreadlink(source);
			if (!target)
				return -1;
			int made = symlink(target, dest);
			free(target);
			if (made < 0) {
				zl_perror_msg("cannot create symlink `%s'", dest);
				return -1;
			}
			if ((flags & FT_PRESERVE_STATUS) &&
			    lchown(dest, source_st.st_uid, source_st.st_gid) < 0)
				zl_perror_msg("unable to preserve ownership of `%s'", dest);
			return 0;
		}
		if (type == S_IFIFO) {
			if (mkfifo(dest, source_st.st_mode & 07777) < 0) {
				zl_perror_msg("cannot create fifo `%s'", dest);
				return -1;
			}
		} else if (mknod(dest, source_st.st_mode, source_st.st_rdev) < 0) {
			zl_perror_msg("unable to create `%s'", dest);
			return -1;
		}
	} else {
		zl_error_msg("internal error: unrecognized file type");
		return -1;
	}
	if (flags & FT_PRESERVE_STATUS)
		preserve_status(dest, &source_st);
	return status;
}
