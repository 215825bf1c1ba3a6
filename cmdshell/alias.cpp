// Aliases: a small hash table of name and replacement text.
#include "shell.h"

// Stores aliases in chained buckets that share one lookup, alias_slot. An entry marked busy is
// having its text read by the input layer, so removal only dooms it, and alias_done finishes the
// job once reading ends. Changes to the table run with interrupts deferred, so none can cut in on
// a half-linked chain.
enum { ALIAS_BUCKETS = 39 };
static alias_entry *alias_table[ALIAS_BUCKETS];

// Returns the link that points at the entry, or the null link ending its chain, so a caller can
// unlink through it. "ll" hashes to 108 * 16 + 108 + 108 = 1944, which is bucket 33.
static alias_entry **alias_slot(const char *name)
{
	const unsigned char *p = (const unsigned char *)name;
	unsigned h = (unsigned)*p << 4;
	while (*p)
		h += *p++;
	alias_entry **pp = &alias_table[h % ALIAS_BUCKETS];
	while (*pp && strcmp((*pp)->name, name))
		pp = &(*pp)->next;
	return pp;
}

alias_entry *lookup_alias(const char *name, int check)
{
	alias_entry *a = *alias_slot(name);
	if (a && check && (a->flags & ALIAS_BUSY))
		return nullptr;
	return a;
}

void set_alias(const char *name, const char *value)
{
	defer_interrupts();
	alias_entry **slot = alias_slot(name);
	alias_entry *a = *slot;
	if (a) {
		// A busy entry's old text is still being read and must not be freed here.
		if (!(a->flags & ALIAS_BUSY))
			free(a->value);
		a->value = heap_strdup(value);
		// Defining the name again rescues an entry that was waiting for removal.
		a->flags &= ~ALIAS_DOOMED;
	} else {
		a = (alias_entry *)heap_alloc(sizeof(*a));
		a->name = heap_strdup(name);
		a->value = heap_strdup(value);
		a->flags = 0;
		const unsigned char *p = (const unsigned char *)name;
		unsigned h = (unsigned)*p << 4;
		while (*p)
			h += *p++;
		alias_entry **head = &alias_table[h % ALIAS_BUCKETS];
		a->next = *head;
		*head = a;
	}
	allow_interrupts();
}

// Unlinks and frees an entry, or only dooms it while its text is read.
static void drop_entry(alias_entry **slot)
{
	alias_entry *a = *slot;
	if (a->flags & ALIAS_BUSY) {
		a->flags |= ALIAS_DOOMED;
		return;
	}
	*slot = a->next;
	free(a->name);
	free(a->value);
	free(a);
}

int remove_alias(const char *name)
{
	defer_interrupts();
	alias_entry **slot = alias_slot(name);
	int found = *slot != nullptr;
	if (found)
		drop_entry(slot);
	allow_interrupts();
	return found;
}

void remove_all_aliases(void)
{
	defer_interrupts();
	for (auto &head : alias_table) {
		alias_entry **slot = &head;
		while (*slot) {
			alias_entry *a = *slot;
			drop_entry(slot);
			// A busy entry stays linked, so step over it; otherwise the slot already holds the
			// next one.
			if (*slot == a)
				slot = &a->next;
		}
	}
	allow_interrupts();
}

// The input layer finished reading an alias text.
void alias_done(alias_entry *a)
{
	a->flags &= ~ALIAS_BUSY;
	if (a->flags & ALIAS_DOOMED)
		remove_alias(a->name);
}

void print_alias(const alias_entry *a)
{
	write_out_format("%s=%s\n", a->name, single_quote(a->value));
}

void print_all_aliases(void)
{
	for (alias_entry *head : alias_table)
		for (alias_entry *a = head; a; a = a->next)
			if (!(a->flags & ALIAS_DOOMED))
				print_alias(a);
}
