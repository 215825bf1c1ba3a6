// The shell stack: a stack-like allocator for the strings and trees that
// one command produces, released in one step by popping a mark.
#include "shell.h"

namespace {
// Hands out memory from a chain of blocks that begins with this static one, so small commands need
// no malloc. arena_next, arena_left and arena_end describe the free tail of the current block and
// must change together. Text under construction sits in that free tail without being allocated,
// until arena_claim_text takes it; an allocation made before that may overwrite it. A mark records
// the position, and popping it frees the blocks added since.
struct {
	arena_block *prev;
	alignas(8) char space[ARENA_MIN_SIZE];
} base_block;

arena_block *current_block = (arena_block *)&base_block;
arena_mark *mark_chain;
}

char *arena_next = base_block.space;
size_t arena_left = ARENA_MIN_SIZE;
char *arena_end = base_block.space + ARENA_MIN_SIZE;
// While a here-document body is expanded into a pipe, expansion writes
// the finished part of its text there in pieces (see expand.cpp).
int heredoc_sink_fd = -1;

void *heap_alloc(size_t n)
{
	void *p = malloc(n ? n : 1);
	if (!p)
		shell_error("%s", zl_msg_memory_exhausted);
	return p;
}

void *heap_realloc(void *p, size_t n)
{
	p = realloc(p, n ? n : 1);
	if (!p)
		shell_error("%s", zl_msg_memory_exhausted);
	return p;
}

char *heap_strdup(const char *s)
{
	size_t n = strlen(s) + 1;
	return (char *)memcpy(heap_alloc(n), s, n);
}

void *arena_alloc(size_t n)
{
	if (n > SIZE_MAX - 8)
		shell_error("%s", zl_msg_memory_exhausted);
	// Sizes go up to a multiple of 8, 13 to 16 for example, which keeps the next allocation
	// aligned; the check above stops the sum from wrapping.
	n = (n + 7) & ~(size_t)7;
	if (n > arena_left) {
		size_t size = n > ARENA_MIN_SIZE ? n : ARENA_MIN_SIZE;
		if (size > SIZE_MAX - sizeof(arena_block))
			shell_error("%s", zl_msg_memory_exhausted);
		defer_interrupts();
		arena_block *b = (arena_block *)heap_alloc(sizeof(arena_block) + size);
		b->prev = current_block;
		current_block = b;
		arena_next = b->space;
		arena_left = size;
		arena_end = b->space + size;
		allow_interrupts();
	}
	char *p = arena_next;
	arena_next += n;
	arena_left -= n;
	return p;
}

void arena_unalloc(void *p)
{
	arena_left += arena_next - (char *)p;
	arena_next = (char *)p;
}

void arena_set_mark(arena_mark *m)
{
	m->block = current_block;
	m->next = arena_next;
	m->left = arena_left;
	m->prev = mark_chain;
	mark_chain = m;
}

void arena_pop_mark(arena_mark *m)
{
	defer_interrupts();
	mark_chain = m->prev;
	while (current_block != m->block) {
		arena_block *b = current_block;
		current_block = b->prev;
		free(b);
	}
	arena_next = m->next;
	arena_left = m->left;
	arena_end = arena_next + arena_left;
	allow_interrupts();
}

void arena_grow_block(void)
{
	size_t grown = arena_left * 2;
	if (grown < arena_left)
		shell_error("%s", zl_msg_memory_exhausted);
	// 40 free bytes grow to 80 + 128 = 208, and 504 to 1008.
	if (grown < 128)
		grown += 128;
	if (arena_next == current_block->space && current_block != (arena_block *)&base_block) {
		defer_interrupts();
		arena_block *old = current_block;
		arena_block *b = (arena_block *)heap_realloc(old, sizeof(arena_block) + grown);
		current_block = b;
		arena_next = b->space;
		arena_left = grown;
		arena_end = b->space + grown;
		// Marks set in the old block now refer to the moved one.
		for (arena_mark *m = mark_chain; m && m->block == old; m = m->prev) {
			m->block = b;
			// The free space starts at the block's first byte, so the block holds no allocations
			// and its whole size is free for these marks.
			m->next = b->space;
			m->left = grown;
		}
		allow_interrupts();
	} else {
		char *old_text = arena_next;
		size_t old_len = arena_left;
		char *p = (char *)arena_alloc(grown);
		memcpy(p, old_text, old_len);
		// The new space is given back at once, so the text lies in free space again with room to
		// grow.
		arena_next = p;
		arena_left += grown;
	}
}

char *arena_grow_text(void)
{
	// The text is taken to fill all the free space here, so its length is arena_left.
	size_t used = arena_left;
	arena_grow_block();
	return arena_next + used;
}

char *arena_reserve(size_t n, char *p)
{
	size_t used = p - arena_next;
	while (arena_left - used < n)
		arena_grow_block();
	return arena_next + used;
}

char *arena_putmem(const char *s, size_t n, char *p)
{
	p = arena_reserve(n, p);
	memcpy(p, s, n);
	return p + n;
}

char *arena_putstr(const char *s, char *p)
{
	return arena_putmem(s, strlen(s), p);
}

char *arena_claim_text(char *p)
{
	// The NUL counts in the length, and the allocation covers the bytes the text already occupies.
	p = arena_putc(0, p);
	size_t len = arena_text_len(p);
	return (char *)arena_alloc(len);
}

char *arena_strdup(const char *s)
{
	size_t n = strlen(s) + 1;
	return (char *)memcpy(arena_alloc(n), s, n);
}
