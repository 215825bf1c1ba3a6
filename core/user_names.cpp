// User and group names from their ids.
#include "zl.h"

#include <grp.h>
#include <pwd.h>

char *my_getug(char *buffer, const char *name, long id, int size, char letter)
{
	if (size > 0) {
		// The result is buffer itself, with the name cut to size-1 characters if it is longer.
		if (name)
			return safe_strncpy(buffer, name, size);
		snprintf(buffer, size, "%ld", id);
		return nullptr;
	}
	if (size < 0 && !name)
		zl_error_msg_and_die("unknown %cid %ld", letter, id);
	return (char *)name;
}

char *my_getpwuid(char *buffer, long uid, int size)
{
	struct passwd *pw = getpwuid((uid_t)uid);
	// With size 0 or less the result points at the C library's own text, which a later getpwuid
	// call may overwrite, so the caller must not free it.
	return my_getug(buffer, pw ? pw->pw_name : nullptr, uid, size, 'u');
}

char *my_getgrgid(char *buffer, long gid, int size)
{
	struct group *gr = getgrgid((gid_t)gid);
	return my_getug(buffer, gr ? gr->gr_name : nullptr, gid, size, 'g');
}
