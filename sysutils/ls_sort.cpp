// ls: the order of a listing, by a Shell sort over the entry pointers.
#include "sysutils/ls.h"

namespace {

// Size and times: larger first, equal values by name.
long long sort_key(const ls_entry *e, uint32_t field)
{
	return field == LS_SORT_SIZE ? e->size : (long long)e->time;
}

// Gaps of half the count, halving down to 1, each a gapped insertion sort.
template <typename Before>
void shell_sort(ls_entry **v, size_t n, Before before)
{
	for (size_t gap = n / 2; gap > 0; gap /= 2) {
		for (size_t i = gap; i < n; ++i) {
			ls_entry *moving = v[i];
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
	uint32_t field = ls_run.format & LS_SORT;
	// -r inverts every comparison: a before b becomes b before a.
	bool reverse = ls_run.format & LS_REVERSE;
	if (field < LS_SORT_SIZE || field > LS_SORT_MTIME) {
		shell_sort(entries, count, [reverse](const ls_entry *a, const ls_entry *b) {
			int c = strcmp(a->name, b->name);
			return reverse ? c > 0 : c < 0;
		});
		return;
	}
	shell_sort(entries, count, [field, reverse](const ls_entry *a, const ls_entry *b) {
		long long ka = sort_key(a, field), kb = sort_key(b, field);
		int c = ka != kb ? (ka > kb ? -1 : 1) : strcmp(a->name, b->name);
		return reverse ? c > 0 : c < 0;
	});
}
