// The names of applets.def as a constant list, for the checks made on the
// table and on lists of applet names when the program is compiled.
#pragma once
#include <cstddef>

#define APPLET(name, entry, link_dir, setuid, usage) name,
inline constexpr const char *applet_names[] = {
#include "applets.def"
};
#undef APPLET

inline constexpr size_t applet_name_count = sizeof(applet_names) / sizeof(applet_names[0]);

// strcmp, usable in constant expressions.
constexpr int applet_name_compare(const char *a, const char *b)
{
	while (*a && *a == *b) {
		++a;
		++b;
	}
	return (unsigned char)*a - (unsigned char)*b;
}
