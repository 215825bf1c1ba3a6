// The mount option table: option names to kernel flags or file-system data.
#include "zl.h"
#include "sysutils/mount.h"

#include <strings.h>

namespace {

// Turns option lists into kernel flags and file-system data. mount_parse_options cuts a list at
// its commas and looks each item up in option_table; unknown items other than "loop" go to
// append_data. Results build up in the caller's mount_options, which must be initialised before
// the first list.
struct mount_option {
	const char name[11];
	unsigned long keep; // flags kept (the rest cleared)
	unsigned long add;  // flags then set
};

constexpr unsigned long ALL = ~0UL;

const mount_option option_table[] = {
	{"async", ~MOUNT_SYNCHRONOUS, 0},
	{"atime", ~MOUNT_NOATIME, 0},
	{"defaults", ALL, 0},
	{"noauto", ALL, 0},
	{"dev", ~MOUNT_NODEV, 0},
	{"diratime", ~MOUNT_NODIRATIME, 0},
	{"exec", ~MOUNT_NOEXEC, 0},
	{"noatime", ALL, MOUNT_NOATIME},
	{"nodev", ALL, MOUNT_NODEV},
	{"nodiratime", ALL, MOUNT_NODIRATIME},
	{"noexec", ALL, MOUNT_NOEXEC},
	{"nosuid", ALL, MOUNT_NOSUID},
	{"remount", ALL, MOUNT_REMOUNT},
	{"ro", ALL, MOUNT_RDONLY},
	{"rw", ~MOUNT_RDONLY, 0},
	{"suid", ~MOUNT_NOSUID, 0},
	{"sync", ALL, MOUNT_SYNCHRONOUS},
	{"bind", ALL, MOUNT_BIND},
	{"move", ALL, MOUNT_MOVE},
};

// item runs on past len, so lengths are compared too: without that, the item "no" would match
// "noauto".
bool is_option(const char *item, size_t len, const char *name)
{
	return strlen(name) == len && strncasecmp(item, name, len) == 0;
}

void append_data(mount_options *opts, const char *item, size_t len)
{
	size_t old = opts->data ? strlen(opts->data) : 0;
	// Room for a comma and the NUL: adding "bc" to "a" takes 1 + 2 + 2 = 5 bytes.
	opts->data = (char *)xrealloc(opts->data, old + len + 2);
	char *end = opts->data + old;
	if (old)
		*end++ = ',';
	memcpy(end, item, len);
	end[len] = '\0';
}

} // namespace

void mount_parse_options(const char *list, mount_options *opts)
{
	while (*list) {
		size_t len = strcspn(list, ",");
		if (len) {
			const mount_option *found = nullptr;
			for (const mount_option &o : option_table)
				if (is_option(list, len, o.name))
					found = &o;
			// Clearing before setting lets the later option win: "ro,noexec,rw" takes flags 0 to
			// 1, 9, then 8.
			if (found)
				opts->flags = (opts->flags & found->keep) | found->add;
			else if (is_option(list, len, "loop"))
				// A file system in a file: set up here, never passed on.
				opts->loop = true;
			else
				append_data(opts, list, len);
		}
		list += len;
		if (*list == ',')
			++list;
	}
}
