// awk hash tables: variables, array elements, open streams and
// functions. Iteration follows the bucket chains of the name hash
// (61 buckets, growing in five steps), which fixes the for-in order; a
// power-of-two index beside them keeps lookups short however long the
// chains grow.
#include "text/awk/awk.h"

namespace awk {

namespace {

const uint32_t bucket_steps[] = {61, 251, 1021, 4093, 16381, 65521};

inline uint32_t index_slot(const Hash *t, uint32_t h)
{
	// Folds the high bits into the low ones before masking. The mask works only because the index
	// size is a power of two.
	return ((h ^ (h >> 15)) * 0x2c1b3c6du >> 7) & t->index_mask;
}

// New items go to the front, so a chain is walked from the newest to the oldest.
void link_head(HItem **chain, HItem *it)
{
	it->prev = nullptr;
	it->next = *chain;
	if (*chain)
		(*chain)->prev = it;
	*chain = it;
}

// Must not be called at the last step. Relinking from the front reverses items that stay together
// in a chain, which shows in the for-in order.
void grow_buckets(Hash *t)
{
	uint32_t nb = bucket_steps[++t->step];
	HItem **nbk = (HItem **)xcalloc(nb, sizeof(HItem *));
	for (uint32_t i = 0; i < t->nbuckets; ++i) {
		HItem *it = t->buckets[i];
		while (it) {
			HItem *next = it->next;
			link_head(&nbk[it->h % nb], it);
			it = next;
		}
	}
	free(t->buckets);
	t->buckets = nbk;
	t->nbuckets = nb;
}

void grow_index(Hash *t)
{
	uint32_t old = t->index_mask + 1;
	HItem **oi = t->index;
	// The mask has to change before the loop, as index_slot() uses it to find the new places.
	t->index_mask = old * 2 - 1;
	t->index = (HItem **)xcalloc(old * 2, sizeof(HItem *));
	for (uint32_t i = 0; i < old; ++i) {
		HItem *it = oi[i];
		while (it) {
			HItem *next = it->inext;
			HItem **slot = &t->index[index_slot(t, it->h)];
			it->inext = *slot;
			*slot = it;
			it = next;
		}
	}
	free(oi);
}

void free_item(HItem *it)
{
	// An alias only refers to an array that another cell owns, so that array is not freed here.
	if ((it->val.flags & V_ARRAY) && !(it->val.flags & V_ALIAS) && it->val.x.arr) {
		hash_clear(it->val.x.arr);
		free(it->val.x.arr->buckets);
		free(it->val.x.arr->index);
		free(it->val.x.arr);
	}
	str_unref(it->val.s);
	free(it);
}

} // namespace

// "ab" gives 97 * 63 + 98 = 6209, bucket 48 of 61. The signed cast makes bytes above 127 hash
// alike on all platforms; changing it would change the for-in order.
uint32_t name_hash(const char *p, size_t len)
{
	uint32_t h = 0;
	for (size_t i = 0; i < len; ++i)
		h = h * 63 + (uint32_t)(int32_t)(signed char)p[i];
	return h;
}

Hash *hash_new()
{
	Hash *t = (Hash *)xcalloc(1, sizeof(Hash));
	t->nbuckets = bucket_steps[0];
	t->buckets = (HItem **)xcalloc(t->nbuckets, sizeof(HItem *));
	t->index_mask = 63;
	t->index = (HItem **)xcalloc(t->index_mask + 1, sizeof(HItem *));
	return t;
}

HItem *hash_find(Hash *t, const char *name, size_t len)
{
	uint32_t h = name_hash(name, len);
	for (HItem *it = t->index[index_slot(t, h)]; it; it = it->inext)
		if (it->h == h && it->len == len && memcmp(it->name, name, len) == 0)
			return it;
	return nullptr;
}

// A missing name is added with an unset value, so a lookup that must not create anything has to
// use hash_find().
HItem *hash_get(Hash *t, const char *name, size_t len)
{
	HItem *it = hash_find(t, name, len);
	if (it)
		return it;
	++t->count;
	// Growth comes before the new item is linked. With 61 buckets it happens at item 671, the
	// first count where the division gives 11.
	if (t->count / t->nbuckets > 10 && t->step < 5)
		grow_buckets(t);
	if (t->count > t->index_mask + 1)
		grow_index(t);
	// The zeroed block holds the name at its end and leaves a null byte after it.
	it = (HItem *)xcalloc(1, offsetof(HItem, name) + len + 1);
	it->h = name_hash(name, len);
	it->len = (uint32_t)len;
	memcpy(it->name, name, len);
	link_head(&t->buckets[it->h % t->nbuckets], it);
	HItem **slot = &t->index[index_slot(t, it->h)];
	it->inext = *slot;
	*slot = it;
	return it;
}

void hash_remove(Hash *t, const char *name, size_t len)
{
	uint32_t h = name_hash(name, len);
	HItem **slot = &t->index[index_slot(t, h)];
	// slot points at the link that leads to the item, so the first and later items are unlinked
	// alike. An unknown name changes nothing.
	for (; *slot; slot = &(*slot)->inext) {
		HItem *it = *slot;
		if (it->h != h || it->len != len || memcmp(it->name, name, len) != 0)
			continue;
		*slot = it->inext;
		if (it->prev)
			it->prev->next = it->next;
		else
			t->buckets[h % t->nbuckets] = it->next;
		if (it->next)
			it->next->prev = it->prev;
		--t->count;
		free_item(it);
		return;
	}
}

// Frees the items but keeps the grown table sizes, so a refilled array may iterate in another
// order than a new one.
void hash_clear(Hash *t)
{
	for (uint32_t i = 0; i < t->nbuckets; ++i) {
		HItem *it = t->buckets[i];
		while (it) {
			HItem *next = it->next;
			free_item(it);
			it = next;
		}
		t->buckets[i] = nullptr;
	}
	memset(t->index, 0, (t->index_mask + 1) * sizeof(HItem *));
	t->count = 0;
}

// A snapshot with its own strings, so items can be removed while the keys are in use. The caller
// owns the array and its strings; the extra slot avoids a request for zero bytes.
Str **hash_keys(Hash *t, uint32_t *n)
{
	Str **keys = (Str **)xmalloc((t->count + 1) * sizeof(Str *));
	uint32_t k = 0;
	for (uint32_t i = 0; i < t->nbuckets; ++i)
		for (HItem *it = t->buckets[i]; it; it = it->next)
			keys[k++] = str_new(it->name, it->len);
	*n = k;
	return keys;
}

Hash *array_of(Cell *c)
{
	while (c->flags & V_ALIAS)
		c = c->x.alias;
	if (!(c->flags & V_ARRAY)) {
		// Only an unset, ordinary cell may turn into an array; one with a value, or a special one
		// such as NF, is an error.
		if (c->flags & (V_NUM | V_STR | V_SPECIAL))
			awk_error("Not an array");
		c->flags |= V_ARRAY;
		c->x.arr = hash_new();
	}
	return c->x.arr;
}

} // namespace awk
