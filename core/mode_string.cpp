// The ten-character mode column of ls: type, then rwx for owner, group
// and others with the set-id and sticky bits folded into the x places.
#include "zl.h"

#include <sys/stat.h>

namespace {

char type_char(mode_t mode)
{
	switch (mode & S_IFMT) {
	case S_IFIFO: return 'p';
	case S_IFCHR: return 'c';
	case S_IFDIR: return 'd';
	case S_IFBLK: return 'b';
	case S_IFREG: return '-';
	case S_IFLNK: return 'l';
	case S_IFSOCK: return 's';
	default: return '?';
	}
}

// A set special bit shows as lower case over a set execute bit, else upper case.
char exec_char(mode_t mode, mode_t exec_bit, mode_t special_bit, char special)
{
	if (mode & special_bit)
		return (mode & exec_bit) ? special : (char)(special - 'a' + 'A');
	return (mode & exec_bit) ? 'x' : '-';
}

} // namespace

const char *zl_mode_string(mode_t mode)
{
	static char buf[11];
	buf[0] = type_char(mode);
	buf[1] = (mode & S_IRUSR) ? 'r' : '-';
	buf[2] = (mode & S_IWUSR) ? 'w' : '-';
	buf[3] = exec_char(mode, S_IXUSR, S_ISUID, 's');
	buf[4] = (mode & S_IRGRP) ? 'r' : '-';
	buf[5] = (mode & S_IWGRP) ? 'w' : '-';
	buf[6] = exec_char(mode, S_IXGRP, S_ISGID, 's');
	buf[7] = (mode & S_IROTH) ? 'r' : '-';
	buf[8] = (mode & S_IWOTH) ? 'w' : '-';
	buf[9] = exec_char(mode, S_IXOTH, S_ISVTX, 't');
	buf[10] = '\0';
	return buf;
}
