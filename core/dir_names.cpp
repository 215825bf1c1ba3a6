// The entries of one directory, read in one go.
#include "zl.h"

#include <dirent.h>

char *zl_read_dir_names(const char *path)
{
	DIR *dir = opendir(path);
	if (!dir)
		return nullptr;
	size_t size = 256, used = 0;
	char *names = (char *)xmalloc(size);
	while (struct dirent *entry = readdir(dir)) {
		const char *name = entry->d_name;
		if (name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2])))
			continue;
		size_t len = strlen(name) + 1;
		while (used + len + 1 > size)
			names = (char *)xrealloc(names, size *= 2);
		memcpy(names + used, name, len);
		used += len;
	}
	names[used] = '\0';
	int saved = errno;
	closedir(dir);
	errno = saved;
	return names;
}
