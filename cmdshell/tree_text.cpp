// Command trees back into text: the command line a job is listed and reported under.
#include "shell.h"

// Walks a parsed command tree and writes it back as one line of shell text, meant for display:
// here-documents, command substitutions and function bodies shrink to dots. command_text opens a
// text in the arena, put_tree recurses through the nodes, and words and redirections are appended
// on the way. The helpers share text_out, the current end of the text; each append returns a new
// end that must be stored back. As that state is static, only one text can be under construction
// at a time.
static char *text_out;

static void put_text(const char *s)
{
	text_out = arena_putstr(s, text_out);
}

static void put_word_text(const char *p)
{
	static const char *const operators[] = {"}", "-", "+", "?", "=", "%", "%%", "#", "##", ""};
	int quoted = 0;   // a stack of quoted states, innermost in bit 0
	int type = 0;     // of the parameter whose name is being shown
	for (int c; (c = (unsigned char)*p++);) {
		const char *s = nullptr;
		switch (c) {
		case MARK_ESCAPED:
			c = (unsigned char)*p++;
			// A mark with no byte after it ends the word; going on would read past the terminator.
			if (!c)
				return;
			break;
		case MARK_PARAM:
			type = (unsigned char)*p++;
			s = (type & PARAM_TYPE_MASK) == PARAM_LENGTH ? "${#" : "${";
			// The parameter's quoting differs from what is open in the text, so a quote must come
			// before the brace: a quoted parameter met with quoted at 0 gives "${ with its quote
			// first.
			if (!(type & PARAM_QUOTED) != !(quoted & 1)) {
				quoted ^= 1;
				c = '"';
				break;
			}
			put_text(s);
			continue;
		case MARK_PARAM_END:
			// A quote opened inside the operator's word is closed before the brace; the shift then
			// brings back the state outside the parameter.
			put_text((quoted & 1) ? "\"}" : "}");
			quoted >>= 1;
			continue;
		case MARK_CMDSUB:
			put_text("$(...)");
			continue;
		case MARK_CMDSUB_QUOTED:
			put_text("\"$(...)\"");
			continue;
		case MARK_ARITH:
			put_text("$((");
			if (*p) // the quoting byte that follows the mark
				++p;
			continue;
		case MARK_ARITH_END:
			put_text("))");
			continue;
		case MARK_QUOTE:
			quoted ^= 1;
			c = '"';
			break;
		case '=':
			if (!type)
				break;
			{
				// The "=" after the name: a plain parameter closes here.
				int t = type & PARAM_TYPE_MASK;
				bool colon = type & PARAM_COLON;
				type = 0;
				if (t < PARAM_PLAIN || t > PARAM_LENGTH)
					continue;
				// The word after an operator has quoting of its own, so an unquoted level is
				// pushed: quoted 1 becomes 2, and MARK_PARAM_END shifts it back to 1. A plain
				// parameter has no such word and pushes nothing.
				if (t != PARAM_PLAIN)
					quoted <<= 1;
				if (colon && t != PARAM_PLAIN)
					put_text(":");
				put_text(operators[t - PARAM_PLAIN]);
				continue;
			}
		case '\'': case '\\': case '"': case '$':
			text_out = arena_putc('\\', text_out);
			break;
		}
		text_out = arena_putc(c, text_out);
		if (s)
			put_text(s);
	}
	// A quote opened for a parameter may have no closing mark, so it is closed here.
	if (quoted & 1)
		text_out = arena_putc('"', text_out);
}

static void put_tree(union node *n);

// The words one blank apart.
static void put_list_of_words(union node *w)
{
	for (; w; w = w->word.next) {
		put_word_text(w->word.text);
		if (w->word.next)
			put_text(" ");
	}
}

static void put_redirs(union node *r)
{
	// Indexed by type minus NODE_OUT, so the order must follow that of the node types.
	static const char *const ops[] = {">", ">|", "<", "<>", ">>", ">&", "<&"};
	for (; r; r = r->file.next) {
		put_text(" ");
		if (r->type == NODE_HERE_LITERAL || r->type == NODE_HERE_EXPAND) {
			put_text("<<...");
			continue;
		}
		// Holds one digit, so descriptors are expected to be 0 to 9. Duplicating 1 onto 2 gives
		// 2>&1.
		char digit[2] = {(char)('0' + r->file.fd), 0};
		put_text(digit);
		put_text(ops[r->type - NODE_OUT]);
		if (r->type == NODE_DUP_OUT || r->type == NODE_DUP_IN) {
			if (r->dup.dup_word) {
				put_word_text(r->dup.dup_word->word.text);
			} else if (r->dup.dup_fd < 0) {
				// A negative descriptor stands for closing, as in 2>&-.
				put_text("-");
			} else {
				digit[0] = (char)('0' + r->dup.dup_fd);
				put_text(digit);
			}
		} else {
			put_word_text(r->file.target_word->word.text);
		}
	}
}

static void put_tree(union node *n)
{
	if (!n)
		return;
	switch (n->type) {
	case NODE_SIMPLE:
		put_list_of_words(n->simple.args);
		put_redirs(n->simple.redirs);
		break;
	case NODE_PIPELINE:
		for (node_list *l = n->pipeline.commands; l; l = l->next) {
			put_tree(l->node);
			if (l->next)
				put_text(" | ");
		}
		break;
	case NODE_REDIRECTED:
	case NODE_BACKGROUND:
		// Only the inner command is shown, without its redirections or the "&".
		put_tree(n->redirected.inner);
		break;
	case NODE_SUBSHELL:
		put_text("(");
		put_tree(n->redirected.inner);
		put_text(")");
		break;
	case NODE_AND_IF:
	case NODE_OR_IF:
	case NODE_SEQUENCE:
		put_tree(n->binary.left);
		put_text(n->type == NODE_AND_IF ? " && " : n->type == NODE_OR_IF ? " || " : "; ");
		put_tree(n->binary.right);
		break;
	case NODE_IF:
		put_text("if ");
		put_tree(n->if_.test);
		put_text("; then ");
		put_tree(n->if_.then_part);
		if (n->if_.else_part) {
			put_text("; else ");
			put_tree(n->if_.else_part);
		}
		put_text("; fi");
		break;
	case NODE_WHILE:
	case NODE_UNTIL:
		put_text(n->type == NODE_WHILE ? "while " : "until ");
		put_tree(n->binary.left);
		put_text("; do ");
		put_tree(n->binary.right);
		put_text("; done");
		break;
	case NODE_FOR:
		put_text("for ");
		put_text(n->for_.var);
		put_text(" in ");
		put_list_of_words(n->for_.args);
		put_text("; do ");
		put_tree(n->for_.body);
		put_text("; done");
		break;
	case NODE_CASE:
		put_text("case ");
		put_word_text(n->case_.expr->word.text);
		put_text(" in ");
		for (union node *c = n->case_.cases; c; c = c->case_item.next) {
			put_word_text(c->case_item.pattern->word.text);
			put_text(") ");
			put_tree(c->case_item.body);
			put_text(";; ");
		}
		put_text("esac");
		break;
	case NODE_FUNCTION_DEF:
		put_text(n->word.text);
		put_text("() { ... }");
		break;
	case NODE_WORD:
		put_word_text(n->word.text);
		break;
	case NODE_NOT:
		put_text("!");
		put_tree(n->not_.negated);
		break;
	default:
		put_redirs(n);
		break;
	}
}

char *command_text(union node *tree)
{
	text_out = arena_start_text();
	put_tree(tree);
	text_out = arena_putc(0, text_out);
	// The finished text still starts at arena_next, as it was not claimed. The caller gets a heap
	// copy that it owns.
	char *copy = heap_strdup(arena_next);
	return copy;
}
