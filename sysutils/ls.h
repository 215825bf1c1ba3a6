// ls: the format word, the entry record and the parts of the listing that
// the files of ls share.
#pragma once

#include "zl.h"

#include <sys/stat.h>
#include <ctime>

// The format word: one run's choice of fields, style, sort and walk.
enum : uint32_t {
	LS_INODE = 0x1,
	LS_BLOCKS = 0x2,
	LS_MODE = 0x4,
	LS_NLINK = 0x8,
	LS_OWNER_NAMES = 0x10,
	LS_OWNER_NUMBERS = 0x20,
	LS_SIZE = 0x80 | 0x100,
	LS_DATE = 0x200,
	LS_FULL_TIME = 0x400,
	LS_NAME = 0x800,
	LS_LINK_TARGET = 0x1000,
	LS_TYPE_MARK = 0x2000,
	LS_EXEC_MARK = 0x4000,
	LS_HEADERS = 0x8000,
	LS_SHOW_HIDDEN = 0x10000,
	LS_SHOW_DOTS = 0x20000,
	LS_NO_DESCEND = 0x40000,
	LS_RECURSIVE = 0x80000,
	LS_ACROSS = 0x100000,
	LS_STYLE = 0x600000,
	LS_STYLE_COLUMNS = 0x200000,
	LS_STYLE_LONG = 0x400000,
	LS_STYLE_SINGLE = 0x600000,
	LS_USE_CTIME = 0x800000,
	LS_USE_ATIME = 0x1000000,
	LS_TIME_BITS = LS_USE_CTIME | LS_USE_ATIME,
	LS_FOLLOW_LINKS = 0x2000000,
	LS_HUMAN = 0x4000000,
	LS_REVERSE = 0x8000000,
	LS_SORT = 0x70000000,
	LS_SORT_NAME = 0,
	LS_SORT_SIZE = 0x10000000,
	LS_SORT_ATIME = 0x20000000,
	LS_SORT_CTIME = 0x30000000,
	LS_SORT_MTIME = 0x40000000,
};

// One listed file: the name as printed and what its status says. Only
// the status fields the output uses are kept, so that a directory of a
// hundred thousand names stays small.
struct ls_entry {
	const char *name;
	unsigned long long ino;
	long long size;
	long long blocks;       // 512-byte units
	unsigned long long rdev;
	time_t time;            // the one shown and sorted by
	unsigned long nlink;
	mode_t mode;
	uid_t uid;
	gid_t gid;
};

// What one run of ls works with.
struct ls_state {
	uint32_t format;
	int screen_width;
	unsigned tab_stop;
	bool needs_status;     // whether any field or the sort needs a directory entry's status
	bool printed_any;      // files or a header are on standard output already
	int status;            // exit status
};
extern ls_state ls_run;

// Fills *entry from the file at path (stat or lstat by the format word);
// false after reporting the failure.
bool ls_examine(const char *path, const char *name, ls_entry *entry);
// Lists the contents of the directory at path (and below with -R).
void ls_list_directory(const char *path);
// dir/name in a buffer the next call overwrites; name alone for a null dir.
const char *ls_join(const char *dir, const char *name);

void ls_sort(ls_entry **entries, size_t count);

// Prints one entry's fields and returns the number of bytes printed; dir
// is the directory the entry's name is in, or null for an operand.
size_t ls_print_entry(const ls_entry *entry, const char *dir);
// Prints the entries in the run's style: one a line or in columns.
void ls_print_files(ls_entry **entries, size_t count, const char *dir);
