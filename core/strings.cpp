// String and path helpers.
#include "zl.h"

#include <cctype>

char *last_char_is(const char *s, int c)
{
	if (!s || !*s)
		return nullptr;
	// The test for an empty text above keeps this from pointing before s.
	const char *last = s + strlen(s) - 1;
	return *last == c ? (char *)last : nullptr;
}

void chomp(char *s)
{
	if (char *nl = last_char_is(s, '\n'))
		*nl = '\0';
}

char *safe_strncpy(char *dst, const char *src, size_t size)
{
	// strncpy adds no NUL when src fills the space, so the last byte is set here and the copy
	// stops short of it. size must be at least 1.
	dst[size - 1] = '\0';
	return strncpy(dst, src, size - 1);
}

char *zl_skip_whitespace(const char *s)
{
	while (isspace((unsigned char)*s))
		++s;
	return (char *)s;
}

size_t zl_strlen(const char *s)
{
	return strlen(s);
}

char *concat_path_file(const char *path, const char *filename)
{
	if (!path)
		path = "";
	// "/usr/" and "/bin" give "/usr/bin"; a null path and "x" give "/x".
	const char *sep = last_char_is(path, '/') ? "" : "/";
	while (*filename == '/')
		++filename;
	char *result;
	zl_xasprintf(&result, "%s%s%s", path, sep, filename);
	return result;
}

char *concat_subpath_file(const char *path, const char *filename)
{
	if (filename[0] == '.' && (!filename[1] || (filename[1] == '.' && !filename[2])))
		return nullptr;
	return concat_path_file(path, filename);
}

char *zl_get_last_path_component(char *path)
{
	char *end = path + strlen(path);
	// Stopping at one character keeps a lone slash, so "///" becomes "/", while "/usr/lib//" is
	// cut to "/usr/lib" and yields "lib".
	while (end > path + 1 && end[-1] == '/')
		--end;
	if (end == path + 1 && *path == '/')
		return path[1] = '\0', path;
	*end = '\0';
	char *slash = strrchr(path, '/');
	return slash ? slash + 1 : path;
}
