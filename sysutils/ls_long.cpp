// ls: the fields of one entry, in the order of their format bits.
#include "sysutils/ls.h"

#include <climits>

namespace {

// The type indicator of -F and -p, or 0 for none.
char type_mark(mode_t mode)
{
	switch (mode & S_IFMT) {
	case S_IFDIR: return '/';
	case S_IFIFO: return '|';
	case S_IFLNK: return '@';
	case S_IFSOCK: return '=';
	case S_IFREG:
		if ((mode & (S_IXUSR | S_IXGRP | S_IXOTH)) && (ls_run.format & LS_EXEC_MARK))
			return '*';
		return 0;
	default: return 0;
	}
}

// Most files of a listing share an owner: the last name looked up is kept.
struct id_name {
	bool known;
	unsigned id;
	char name[16];
};

const char *owner_name(id_name &cache, unsigned id, char *(*lookup)(char *, long, int))
{
	if (!cache.known || cache.id != id) {
		if (!lookup(cache.name, (long)id, sizeof(cache.name)))
			snprintf(cache.name, sizeof(cache.name), "%u", id);
		cache.known = true;
		cache.id = id;
	}
	return cache.name;
}

// The text ctime() gives, "Thu Nov 24 18:22:48 1986", without its newline;
// a time the calendar cannot hold shows as question marks.
void time_text(time_t t, char out[32])
{
	static const char days[] = "SunMonTueWedThuFriSat";
	static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
	struct tm tm;
	if (!localtime_r(&t, &tm)) {
		strcpy(out, "??? ??? ?? ??:??:?? ????");
		return;
	}
	snprintf(out, 32, "%.3s %.3s%3d %.2d:%.2d:%.2d %lld", days + 3 * tm.tm_wday, months + 3 * tm.tm_mon,
	         tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900LL);
}

// Month and day, then the year for a time half a year old or more than
// a quarter of an hour ahead, else hours and minutes.
int print_date(time_t t)
{
	static time_t now;
	if (!now)
		now = time(nullptr);
	char text[32];
	time_text(t, text);
	int n = printf("%6.6s ", text + 4);
	if (t <= now - 15768000 || t > now + 899)
		return n + printf(" %4.4s ", text + 20);
	return n + printf("%5.5s ", text + 11);
}

unsigned device_major(unsigned long long dev)
{
	return (unsigned)(((dev >> 8) & 0xFFF) | ((dev >> 32) & ~0xFFFull));
}

unsigned device_minor(unsigned long long dev)
{
	return (unsigned)((dev & 0xFF) | ((dev >> 12) & ~0xFFull));
}

} // namespace

size_t ls_print_entry(const ls_entry *e, const char *dir)
{
	uint32_t format = ls_run.format;
	int n = 0;
	if (format & LS_INODE)
		n += printf("%7llu ", e->ino);
	if (format & LS_BLOCKS)
		// st_blocks counts 512-byte units; ls shows 1024-byte blocks.
		n += printf("%4lld ", e->blocks / 2);
	if (format & LS_MODE)
		n += printf("%-10s ", zl_mode_string(e->mode));
	if (format & LS_NLINK)
		n += printf("%4lu ", e->nlink);
	if (format & LS_OWNER_NAMES) {
		static id_name user, group;
		n += printf("%-8.8s ", owner_name(user, e->uid, my_getpwuid));
		n += printf("%-8.8s", owner_name(group, e->gid, my_getgrgid));
	}
	if (format & LS_OWNER_NUMBERS)
		n += printf("%-8u %-8u", (unsigned)e->uid, (unsigned)e->gid);
	if (format & LS_SIZE) {
		if (S_ISBLK(e->mode) || S_ISCHR(e->mode))
			n += printf("%4u, %3u ", device_major(e->rdev), device_minor(e->rdev));
		else if (format & LS_HUMAN)
			n += printf("%9s ", make_human_readable_str((unsigned long long)e->size, 1, 0));
		else
			n += printf("%9lld ", e->size);
	}
	if (format & LS_FULL_TIME) {
		char text[32];
		time_text(e->time, text);
		n += printf("%24.24s ", text);
	} else if (format & LS_DATE) {
		n += print_date(e->time);
	}
	if (format & LS_NAME) {
		fputs(e->name, stdout);
		n += strlen(e->name);
	}
	char mark = type_mark(e->mode);
	if ((format & LS_LINK_TARGET) && S_ISLNK(e->mode)) {
		static char target[PATH_MAX + 1];
		const char *path = ls_join(dir, e->name);
		ssize_t len = readlink(path, target, sizeof(target) - 1);
		if (len >= 0) {
			target[len] = '\0';
			n += printf(" -> %s", target);
			struct stat st;
			if (stat(path, &st) == 0)
				mark = type_mark(st.st_mode);
		}
	}
	if ((format & LS_TYPE_MARK) && mark) {
		putchar(mark);
		++n;
	}
	return n < 0 ? 0 : (size_t)n;
}
