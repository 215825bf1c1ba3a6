// The builtin table, generated from builtins.def: class digit and name of
// every command the shell runs itself, sorted by name for bisection.
#include "shell.h"
#include "builtins.h"

#include <string_view>

#define BUILTIN(name, digit, entry) {#digit name, entry},
static constexpr builtin_entry builtin_table[] = {
#include "builtins.def"
};
#undef BUILTIN

static constexpr int builtin_count = (int)(sizeof(builtin_table) / sizeof(*builtin_table));

static constexpr bool names_strictly_sorted()
{
	for (int i = 1; i < builtin_count; ++i)
		if (std::string_view(builtin_table[i - 1].name + 1) >= builtin_table[i].name + 1)
			return false;
	return true;
}
static_assert(names_strictly_sorted(), "builtins.def must be in strcmp order with unique names");

const builtin_entry *lookup_builtin(const char *name)
{
	int lo = 0, hi = builtin_count - 1;
	while (lo <= hi) {
		int mid = (lo + hi) / 2;
		int c = strcmp(name, builtin_table[mid].name + 1);
		if (!c)
			return &builtin_table[mid];
		if (c < 0)
			hi = mid - 1;
		else
			lo = mid + 1;
	}
	return nullptr;
}

// The entry at index i in name order, or null past the end (for help).
const builtin_entry *builtin_at(int i)
{
	return i < builtin_count ? &builtin_table[i] : nullptr;
}
