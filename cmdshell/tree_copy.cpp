// Function definitions: the body's command tree copied into one heap
// record, measured by one walk over the tree and filled by a second.
#include "shell.h"

// Declared early because a word can hold command substitutions, which are whole trees.
static size_t tree_size(union node *n);

// Null counts 0 but an empty string 1 for its terminator, matching copy_string, which keeps null
// as null.
static size_t text_size(const char *s) { return s ? strlen(s) + 1 : 0; }

// This must count exactly what copy_words takes: a word "ls" without substitutions needs
// sizeof(union node) + 3.
static size_t words_size(union node *w)
{
	size_t n = 0;
	for (; w; w = w->word.next) {
		n += sizeof(union node) + text_size(w->word.text);
		for (node_list *l = w->word.cmdsubs; l; l = l->next)
			n += sizeof(node_list) + tree_size(l->node);
	}
	return n;
}

static size_t redirs_size(union node *r)
{
	size_t n = 0;
	for (; r; r = r->file.next) {
		n += sizeof(union node);
		if (r->type == NODE_HERE_LITERAL || r->type == NODE_HERE_EXPAND)
			n += words_size(r->here.here_body);
		else if (r->type == NODE_DUP_IN || r->type == NODE_DUP_OUT)
			n += words_size(r->dup.dup_word);
		else
			n += words_size(r->file.target_word);
	}
	return n;
}

static size_t tree_size(union node *n)
{
	if (!n)
		return 0;
	// Charges the full union even for smaller kinds, because new_copy advances by that much for
	// each node.
	size_t s = sizeof(union node);
	switch (n->type) {
	case NODE_SIMPLE:
		return s + words_size(n->simple.assigns) + words_size(n->simple.args) + redirs_size(n->simple.redirs);
	case NODE_PIPELINE:
		for (node_list *l = n->pipeline.commands; l; l = l->next)
			s += sizeof(node_list) + tree_size(l->node);
		return s;
	case NODE_REDIRECTED: case NODE_BACKGROUND: case NODE_SUBSHELL:
		return s + tree_size(n->redirected.inner) + redirs_size(n->redirected.redirs);
	case NODE_AND_IF: case NODE_OR_IF: case NODE_SEQUENCE: case NODE_WHILE: case NODE_UNTIL:
		return s + tree_size(n->binary.left) + tree_size(n->binary.right);
	case NODE_IF:
		return s + tree_size(n->if_.test) + tree_size(n->if_.then_part) + tree_size(n->if_.else_part);
	case NODE_FOR:
		return s + words_size(n->for_.args) + tree_size(n->for_.body) + text_size(n->for_.var);
	case NODE_CASE:
		s += words_size(n->case_.expr);
		// Case items are counted in this loop, since tree_size has no case that follows their next
		// link.
		for (union node *c = n->case_.cases; c; c = c->case_item.next)
			s += sizeof(union node) + words_size(c->case_item.pattern) + tree_size(c->case_item.body);
		return s;
	case NODE_FUNCTION_DEF:
		return s + text_size(n->word.text) + tree_size(n->word.next);
	case NODE_NOT:
		return s + tree_size(n->not_.negated);
	}
	return s;
}

namespace {
// Two cursors into one block: nodes climbs from the start, strings descends from the end, and they
// meet when the copy is done. Keeping text at the far end leaves nodes aligned whatever the string
// lengths. With 8-byte pointers a union node is 40 bytes, so the command ls needs 40 + 40 + 3 =
// 83: nodes goes 0, 40, 80 and strings 83, 80.
struct copy_state {
	char *nodes;
	char *strings;
};
}

static union node *copy_tree(copy_state *c, union node *n);

static char *copy_string(copy_state *c, const char *s)
{
	if (!s)
		return nullptr;
	size_t n = strlen(s) + 1;
	c->strings -= n;
	memcpy(c->strings, s, n);
	return c->strings;
}

// The size the parser gave each kind of node: a node at the end of a
// stack block has no more bytes after it.
static size_t node_size(const union node *n)
{
	switch (n->type) {
	case NODE_SIMPLE: return sizeof(node_simple);
	case NODE_PIPELINE: return sizeof(node_pipeline);
	case NODE_REDIRECTED: case NODE_BACKGROUND: case NODE_SUBSHELL: return sizeof(node_redirected);
	case NODE_AND_IF: case NODE_OR_IF: case NODE_SEQUENCE: case NODE_WHILE: case NODE_UNTIL:
		return sizeof(node_binary);
	case NODE_IF: return sizeof(node_if);
	case NODE_FOR: return sizeof(node_for);
	case NODE_CASE: return sizeof(node_case);
	case NODE_CASE_ITEM: return sizeof(node_case_item);
	case NODE_FUNCTION_DEF: case NODE_WORD: return sizeof(node_word);
	case NODE_DUP_OUT: case NODE_DUP_IN: return sizeof(node_dup);
	case NODE_HERE_LITERAL: case NODE_HERE_EXPAND: return sizeof(node_here);
	case NODE_NOT: return sizeof(node_not);
	}
	// The plain file redirections, from NODE_OUT to NODE_APPEND, end up here.
	return sizeof(node_file);
}

// A shallow copy: pointers in it still lead into the source tree until the caller replaces them,
// and bytes beyond the kind's own size are not filled.
static union node *new_copy(copy_state *c, union node *n)
{
	union node *m = (union node *)c->nodes;
	c->nodes += sizeof(union node);
	memcpy((void *)m, (const void *)n, node_size(n));
	return m;
}

static union node *copy_words(copy_state *c, union node *w)
{
	union node *head = nullptr, **tail = &head;
	for (; w; w = w->word.next) {
		union node *m = new_copy(c, w);
		m->word.text = copy_string(c, w->word.text);
		// Each link field is overwritten through lt, including the final null, because the copied
		// word still carries the source's pointer.
		node_list **lt = &m->word.cmdsubs;
		for (node_list *l = w->word.cmdsubs; l; l = l->next) {
			node_list *nl = (node_list *)c->nodes;
			// The cursor has to move before copy_tree runs, since that takes its space from the
			// same cursor.
			c->nodes += sizeof(node_list);
			nl->node = copy_tree(c, l->node);
			*lt = nl;
			lt = &nl->next;
		}
		*lt = nullptr;
		*tail = m;
		tail = &m->word.next;
	}
	*tail = nullptr;
	return head;
}

// expanded_name is carried over as it was, so expand_redir_targets has to fill it before the
// copy's redirections are applied.
static union node *copy_redirs(copy_state *c, union node *r)
{
	union node *head = nullptr, **tail = &head;
	for (; r; r = r->file.next) {
		union node *m = new_copy(c, r);
		if (r->type == NODE_HERE_LITERAL || r->type == NODE_HERE_EXPAND)
			m->here.here_body = copy_words(c, r->here.here_body);
		else if (r->type == NODE_DUP_IN || r->type == NODE_DUP_OUT)
			m->dup.dup_word = copy_words(c, r->dup.dup_word);
		else
			m->file.target_word = copy_words(c, r->file.target_word);
		*tail = m;
		tail = &m->file.next;
	}
	*tail = nullptr;
	return head;
}

static union node *copy_tree(copy_state *c, union node *n)
{
	if (!n)
		return nullptr;
	// The node is taken before its children, so the root sits at the lowest address;
	// define_function depends on that.
	union node *m = new_copy(c, n);
	switch (n->type) {
	case NODE_SIMPLE:
		m->simple.assigns = copy_words(c, n->simple.assigns);
		m->simple.args = copy_words(c, n->simple.args);
		m->simple.redirs = copy_redirs(c, n->simple.redirs);
		break;
	case NODE_PIPELINE: {
		node_list **lt = &m->pipeline.commands;
		for (node_list *l = n->pipeline.commands; l; l = l->next) {
			node_list *nl = (node_list *)c->nodes;
			c->nodes += sizeof(node_list);
			nl->node = copy_tree(c, l->node);
			*lt = nl;
			lt = &nl->next;
		}
		*lt = nullptr;
		break;
	}
	case NODE_REDIRECTED: case NODE_BACKGROUND: case NODE_SUBSHELL:
		m->redirected.inner = copy_tree(c, n->redirected.inner);
		m->redirected.redirs = copy_redirs(c, n->redirected.redirs);
		break;
	case NODE_AND_IF: case NODE_OR_IF: case NODE_SEQUENCE: case NODE_WHILE: case NODE_UNTIL:
		m->binary.left = copy_tree(c, n->binary.left);
		m->binary.right = copy_tree(c, n->binary.right);
		break;
	case NODE_IF:
		m->if_.test = copy_tree(c, n->if_.test);
		m->if_.then_part = copy_tree(c, n->if_.then_part);
		m->if_.else_part = copy_tree(c, n->if_.else_part);
		break;
	case NODE_FOR:
		m->for_.args = copy_words(c, n->for_.args);
		m->for_.body = copy_tree(c, n->for_.body);
		m->for_.var = copy_string(c, n->for_.var);
		break;
	case NODE_CASE: {
		m->case_.expr = copy_words(c, n->case_.expr);
		union node **tail = &m->case_.cases;
		for (union node *ci = n->case_.cases; ci; ci = ci->case_item.next) {
			union node *mi = new_copy(c, ci);
			mi->case_item.pattern = copy_words(c, ci->case_item.pattern);
			mi->case_item.body = copy_tree(c, ci->case_item.body);
			*tail = mi;
			tail = &mi->case_item.next;
		}
		*tail = nullptr;
		break;
	}
	case NODE_FUNCTION_DEF:
		m->word.text = copy_string(c, n->word.text);
		// next leads to a tree here, so copy_words would misread it.
		m->word.next = copy_tree(c, n->word.next);
		break;
	case NODE_NOT:
		m->not_.negated = copy_tree(c, n->not_.negated);
		break;
	}
	return m;
}

void define_function(const char *name, union node *body)
{
	// An interrupt jumping out before the table has the record would leak it or leave it half
	// filled.
	defer_interrupts();
	size_t size = tree_size(body);
	shell_function *f = (shell_function *)heap_alloc(sizeof(shell_function) + size);
	f->refcount = 0;
	// size counts the root too, and the allocation adds a whole shell_function on top, so body
	// plus size stays inside it.
	copy_state c = {(char *)&f->body, (char *)&f->body + size};
	if (body) {
		union node *copy = copy_tree(&c, body);
		// The root node lives in the record itself.
		f->body = *copy;
	} else {
		// No node kind is negative, so an empty body matches no case; tree_size gave 0 for it,
		// leaving just the record.
		f->body.type = -1;
	}
	command_table_set_function(name, f);
	last_status = 0;
	allow_interrupts();
}
