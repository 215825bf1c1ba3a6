// ls: the entries of operands and directories, and the walk of -R.
#include "sysutils/ls.h"

#include <dirent.h>

namespace {

// The directories being listed, outermost first: with -L (or a bind
// mount) a directory can hold itself, and -R must not walk into it again.
struct dir_identity {
	dev_t dev;
	ino_t ino;
};
dir_identity *open_dirs;
size_t open_count, open_capacity;

bool already_open(const struct stat &st)
{
	for (size_t i = 0; i < open_count; ++i)
		if (open_dirs[i].dev == st.st_dev && open_dirs[i].ino == st.st_ino)
			return true;
	return false;
}

void push_open(const struct stat &st)
{
	if (open_count == open_capacity) {
		open_capacity = open_capacity ? open_capacity * 2 : 16;
		open_dirs = (dir_identity *)xrealloc(open_dirs, open_capacity * sizeof(*open_dirs));
	}
	open_dirs[open_count++] = {st.st_dev, st.st_ino};
}

bool is_dot_or_dotdot(const char *name)
{
	return name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2]));
}

// The entries to list, as records; the names stay in the directory's own
// block. Without a need for status, the type the directory gives will do.
size_t gather(const char *path, const zl_dir_entry *names, ls_entry *records)
{
	uint32_t format = ls_run.format;
	// Without search permission every stat fails; that must be reported.
	bool names_only = !ls_run.needs_status && access(path, X_OK) == 0;
	size_t count = 0;
	if (format & LS_SHOW_DOTS) {
		static const char *const dots[] = {".", ".."};
		for (const char *dot : dots)
			if (ls_examine(ls_join(path, dot), dot, &records[count]))
				++count;
	}
	for (const zl_dir_entry *d = names; d->name; ++d) {
		if (d->name[0] == '.' && !(format & LS_SHOW_HIDDEN))
			continue;
		ls_entry *e = &records[count];
		if (names_only && d->type != DT_UNKNOWN) {
			*e = {};
			e->name = d->name;
			e->mode = DTTOIF(d->type);
			++count;
		} else if (ls_examine(ls_join(path, d->name), d->name, e)) {
			++count;
		}
	}
	return count;
}

} // namespace

const char *ls_join(const char *dir, const char *name)
{
	static char *buffer;
	static size_t size;
	if (!dir)
		return name;
	size_t dir_len = strlen(dir), name_len = strlen(name);
	bool slash = dir_len && dir[dir_len - 1] != '/';
	size_t need = dir_len + slash + name_len + 1;
	if (need > size) {
		size = need + 256;
		buffer = (char *)xrealloc(buffer, size);
	}
	memcpy(buffer, dir, dir_len);
	buffer[dir_len] = '/';
	memcpy(buffer + dir_len + slash, name, name_len + 1);
	return buffer;
}

bool ls_examine(const char *path, const char *name, ls_entry *entry)
{
	struct stat st;
	int (*examine)(const char *, struct stat *) = (ls_run.format & LS_FOLLOW_LINKS) ? stat : lstat;
	if (examine(path, &st) != 0) {
		zl_perror_msg("%s", path);
		ls_run.status = 1;
		return false;
	}
	entry->name = name;
	entry->ino = st.st_ino;
	entry->size = st.st_size;
	entry->blocks = st.st_blocks;
	entry->rdev = st.st_rdev;
	entry->nlink = st.st_nlink;
	entry->mode = st.st_mode;
	entry->uid = st.st_uid;
	entry->gid = st.st_gid;
	if (ls_run.format & LS_USE_ATIME)
		entry->time = st.st_atime;
	else if (ls_run.format & LS_USE_CTIME)
		entry->time = st.st_ctime;
	else
		entry->time = st.st_mtime;
	return true;
}

void ls_list_directory(const char *path)
{
	uint32_t format = ls_run.format;
	bool recursive = format & LS_RECURSIVE;
	struct stat self;
	bool identified = recursive && stat(path, &self) == 0;
	if (identified && already_open(self)) {
		zl_error_msg("%s: not listing already-listed directory", path);
		ls_run.status = 1;
		return;
	}
	if (format & (LS_HEADERS | LS_RECURSIVE)) {
		if (ls_run.printed_any)
			putchar('\n');
		printf("%s:\n", path);
		ls_run.printed_any = true;
	}
	zl_dir_entry *names = zl_read_dir(path);
	if (!names) {
		zl_perror_msg("%s", path);
		ls_run.status = 1;
		return;
	}
	size_t total = 0;
	while (names[total].name)
		++total;
	ls_entry *records = (ls_entry *)xmalloc((total + 2) * sizeof(ls_entry));
	ls_entry **order = (ls_entry **)xmalloc((total + 2) * sizeof(ls_entry *));
	size_t count = gather(path, names, records);
	for (size_t i = 0; i < count; ++i)
		order[i] = &records[i];
	if (count) {
		ls_sort(order, count);
		ls_print_files(order, count, path);
	}

	// The subdirectories in listing order, which is their sorted order;
	// the listing itself is let go before descending.
	char **subdirs = nullptr;
	size_t nsub = 0;
	if (recursive) {
		for (size_t i = 0; i < count; ++i)
			if (S_ISDIR(order[i]->mode) && !is_dot_or_dotdot(order[i]->name))
				order[nsub++] = order[i];
		subdirs = (char **)xmalloc(nsub * sizeof(char *) + 1);
		for (size_t i = 0; i < nsub; ++i)
			subdirs[i] = concat_path_file(path, order[i]->name);
	}
	free(order);
	free(records);
	free(names);
	if (!recursive)
		return;

	if (identified)
		push_open(self);
	for (size_t i = 0; i < nsub; ++i) {
		ls_list_directory(subdirs[i]);
		free(subdirs[i]);
	}
	free(subdirs);
	if (identified)
		--open_count;
}
