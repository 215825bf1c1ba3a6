// ls: the order of a listing, by a Shell sort.
#include "sysutils/ls.h"

namespace {

// What one comparison reads, side by side: sorting through the entry
// pointers would cost a cache miss on every entry a comparison touches.
struct sort_item {
	long long key;   // size or time; larger first, equal keys by name
	uint64_t prefix; // the name's first 8 bytes, big-endian: their byte order
	const char *name;
	ls_entry *entry;
};

uint64_t name_prefix(const char *name)
{
	uint64_t prefix = 0;
	for (int i = 0; i < 8; ++i) {
		prefix = prefix << 8 | (unsigned char)*name;
		if (*name)
			++name;
	}
	return prefix;
}

// strcmp's sign; the prefixes decide unless they are equal, and equal
// prefixes holding a NUL mean equal names.
int compare_names(const sort_item &a, const sort_item &b)
{
	if (a.prefix != b.prefix)
		return a.prefix < b.prefix ? -1 : 1;
	if (!(a.prefix & 0xFF))
		return 0;
	return strcmp(a.name + 8, b.name + 8);
}

// Gaps of half the count, halving down to 1, each a gapped insertion sort.
template <typename Before>
void shell_sort(sort_item *v, size_t n, Before before)
{
	for (size_t gap = n / 2; gap > 0; gap /= 2) {
		for (size_t i = gap; i < n; ++i) {
			sort_item moving = v[i];
			size_t j = i;
			for (; j >= gap && before(moving, v[j - gap]); j -= gap)
				v[j] = v[j - gap];
			v[j] = moving;
		}
	}
}

} // namespace

void ls_sort(ls_entry **entries, size_t count)
{
	if (count < 2)
		return;
	uint32_t field = ls_run.format & LS_SORT;
	bool by_key = field >= LS_SORT_SIZE && field <= LS_SORT_MTIME;
	sort_item *items = (sort_item *)xmalloc(count * sizeof(sort_item));
	for (size_t i = 0; i < count; ++i) {
		ls_entry *e = entries[i];
		long long key = field == LS_SORT_SIZE ? e->size : (long long)e->time;
		items[i] = {by_key ? key : 0, name_prefix(e->name), e->name, e};
	}
	// -r inverts every comparison: a before b becomes b before a.
	bool reverse = ls_run.format & LS_REVERSE;
	shell_sort(items, count, [reverse](const sort_item &a, const sort_item &b) {
		int c = a.key != b.key ? (a.key > b.key ? -1 : 1) : compare_names(a, b);
		return reverse ? c > 0 : c < 0;
	});
	for (size_t i = 0; i < count; ++i)
		entries[i] = items[i].entry;
	free(items);
}
