// What the files of word expansion share: the regions open to field
// splitting and the steps that cut the result into fields.
#pragma once

#include "shell.h"

// A stretch of the result (offsets from its start) that came from a
// substitution, where field splitting may break it; nul_only: only at
// NUL bytes, the separators of a quoted "$@".
struct split_region {
	size_t begin, end;
	int nul_only;
	split_region *next;
};

// Splits the result at text over the regions (at least one).
void split_fields(char *text, const split_region *regions, field_collector *list);
// Adds the file names a field with pattern characters matches, sorted,
// or the field itself with its quotes removed when it matches none.
void glob_word(field_list *f, field_collector *list);

inline void add_field(field_collector *list, char *text)
{
	field_list *f = (field_list *)arena_alloc(sizeof(field_list));
	f->text = text;
	f->next = nullptr;
	*list->tail = f;
	list->tail = &f->next;
}
