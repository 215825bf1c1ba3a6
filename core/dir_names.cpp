// The entries of one directory, read in one go.
#include "zl.h"

#include <dirent.h>

zl_dir_entry *zl_read_dir(const char *path)
{
	DIR *dir = opendir(path);
	if (!dir)
		return nullptr;
	// First the types and names one after another, then the index over them.
	size_t size = 256, used = 0, count = 0;
	char *packed = (char *)xmalloc(size);
	while (struct dirent *entry = readdir(dir)) {
		const char *name = entry->d_name;
		if (name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2])))
			continue;
		size_t len = strlen(name) + 1;
		while (used + 1 + len > size)
			packed = (char *)xrealloc(packed, size *= 2);
		packed[used] = (char)entry->d_type;
		memcpy(packed + used + 1, name, len);
		used += 1 + len;
		++count;
	}
	int saved = errno;
	closedir(dir);

	size_t index_size = (count + 1) * sizeof(zl_dir_entry);
	zl_dir_entry *entries = (zl_dir_entry *)xmalloc(index_size + used);
	char *names = (char *)entries + index_size;
	memcpy(names, packed, used);
	free(packed);
	for (size_t i = 0, at = 0; i < count; ++i) {
		entries[i].type = (unsigned char)names[at];
		entries[i].name = names + at + 1;
		at += 1 + strlen(names + at + 1) + 1;
	}
	entries[count] = {nullptr, 0};
	errno = saved;
	return entries;
}
