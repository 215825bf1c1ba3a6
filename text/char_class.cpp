// The character classes of the C locale by name.
#include "char_class.h"

#include <cctype>
#include <cstring>

namespace {

// Finds a C library character test by class name in a fixed table, so that a caller can look it up
// once and apply it to many characters.
struct char_class {
	const char *name;
	char_class_test test;
};

const char_class char_classes[] = {
	{"alnum", isalnum}, {"alpha", isalpha}, {"blank", isblank}, {"cntrl", iscntrl},
	{"digit", isdigit}, {"graph", isgraph}, {"lower", islower}, {"print", isprint},
	{"punct", ispunct}, {"space", isspace}, {"upper", isupper}, {"xdigit", isxdigit},
};

} // namespace

char_class_test char_class_named(const char *name, size_t len)
{
	// Comparing lengths first means name needs no terminating null.
	for (const char_class &k : char_classes)
		if (strlen(k.name) == len && memcmp(k.name, name, len) == 0)
			return k.test;
	return nullptr;
}
