// Substitutions inside a word: parameters, arithmetic and command
// substitutions, encoded with their marks as the lexer reads them.
#include "shell.h"
#include "lexer_parts.h"

// Turns what follows a "$" or an opening backquote into marked text in the word being read, which
// grows at w->out in the arena. parse_param encodes parameters, opens arithmetic, and passes a
// single "(" on to parse_cmdsub. That one runs the parser on the inner commands, hangs their tree
// on the word's list and leaves one mark byte in the text. As the text can move while it grows,
// both keep places in it as offsets or copies, not as pointers.
void parse_param(word_scan *w)
{
	int c = input_char();
	if (c < 0 || (c != '(' && c != '{' && !is_name_start(c) && !is_special_param(c) && !is_digit(c))) {
		put(w, '$');
		unread_char();
		return;
	}
	if (c == '(') {
		if (input_char() == '(') {
			if (++w->arith_depth == 1) {
				w->prev_syntax = w->syntax;
				w->syntax = SYN_ARITH;
				put(w, MARK_ARITH);
				put(w, w->dblquote ? '"' : ' ');
			} else {
				put(w, '(');
			}
			return;
		}
		unread_char();
		parse_cmdsub(w, 0);
		return;
	}
	put(w, MARK_PARAM);
	// An offset, because put may move the text before the type byte is filled in below.
	size_t type_at = arena_text_len(w->out);
	put(w, PARAM_PLAIN);
	int type = PARAM_PLAIN;
	if (c == '{') {
		c = input_char();
		if (c == '#') {
			c = input_char();
			// "${#}" is the parameter "#" itself, its brace now read; "${#x}" asks for a length
			// and leaves its "}" unread.
			if (c == '}')
				c = '#';
			else
				type = PARAM_LENGTH;
		} else {
			type = 0;
		}
	}
	if (is_name_start(c)) {
		do {
			put(w, c);
			c = input_char();
		} while (is_name_char(c));
	} else if (is_digit(c)) {
		do {
			put(w, c);
			c = input_char();
		} while (is_digit(c));
	} else if (is_special_param(c)) {
		put(w, c);
		c = input_char();
	} else {
		syntax_error("Bad substitution");
	}
	put(w, '=');
	int flags = 0;
	if (type == 0) {
		if (c == ':') {
			flags = PARAM_COLON;
			c = input_char();
			if (c < 0 || !strchr("}-+?=", c) || !c)
				syntax_error("Bad substitution");
		}
		if (c == '%' || c == '#') {
			type = c == '%' ? PARAM_TRIM_RIGHT : PARAM_TRIM_LEFT;
			int d = input_char();
			if (d == c)
				++type;
			else
				unread_char();
		} else {
			const char *p = c > 0 ? strchr("}-+?=", c) : nullptr;
			if (!p)
				syntax_error("Bad substitution");
			// The place in the string picks the type: in "${x-w}" the "-" is at 1 and gives
			// PARAM_PLAIN + 1, while "}" at 0 gives PARAM_PLAIN.
			type = (int)(p - "}-+?=") + PARAM_PLAIN;
		}
	} else {
		unread_char();
	}
	if (w->dblquote || w->arith_depth)
		flags |= PARAM_QUOTED;
	arena_next[type_at] = (char)(type | flags);
	if (type != PARAM_PLAIN) {
		++w->subst_depth;
		if (w->dblquote || w->arith_depth)
			++w->quoted_subst_depth;
	}
}

void parse_cmdsub(word_scan *w, int old_style)
{
	char *volatile saved = nullptr;
	size_t saved_len = arena_text_len(w->out);
	catch_frame frame;
	catch_frame *volatile outer = catch_point;
	int saved_old = in_old_cmdsub;
	int saved_new = in_new_cmdsub;
	// An error in the inner commands lands here: the copy is freed, the outer catch point put back
	// and the jump passed on.
	if (sigsetjmp(frame.env, 0)) {
		free(saved);
		in_old_cmdsub = 0;
		in_new_cmdsub = 0;
		catch_point = outer;
		siglongjmp(catch_point->env, 1);
	}
	defer_interrupts();
	// The inner parse builds its own words at arena_next, so the unfinished text is copied out
	// first.
	if (saved_len) {
		saved = (char *)heap_alloc(saved_len);
		memcpy(saved, arena_next, saved_len);
	}
	catch_point = &frame;
	allow_interrupts();
	if (old_style) {
		char *p = arena_start_text();
		for (;;) {
			if (prompt_pending) {
				set_prompt(2);
				prompt_pending = 0;
			}
			int c = input_char();
			if (c == '`')
				break;
			if (c == '\\') {
				c = input_char();
				if (c == '\n') {
					++input_line;
					if (prompt_enabled)
						set_prompt(2);
					continue;
				}
				// "\$" loses its backslash here and "\x" keeps it for the inner parse; "\"" loses
				// it just inside double quotes.
				if (c != '\\' && c != '`' && c != '$' && (!w->dblquote || c != '"'))
					p = arena_putc('\\', p);
			}
			if (c == IN_EOF || c == IN_ALIAS_END) {
				command_start_line = input_line;
				syntax_error("EOF in backquote substitution");
			}
			if (c == '\n') {
				++input_line;
				prompt_pending = prompt_enabled;
			}
			p = arena_putc(c, p);
		}
		char *text = arena_claim_text(p);
		set_string_input(text);
	}
	node_list *entry = (node_list *)arena_alloc(sizeof(node_list));
	entry->next = nullptr;
	entry->node = nullptr;
	*w->subs_tail = entry;
	w->subs_tail = &entry->next;
	in_old_cmdsub = old_style;
	in_new_cmdsub = !old_style;
	int saved_prompt = prompt_enabled;
	if (old_style)
		prompt_enabled = 0;
	enter_nesting();
	union node *n = parse_list(2);
	leave_nesting();
	if (old_style) {
		prompt_enabled = saved_prompt;
		pop_input();
		// A token pushed back at the end of the backquote text does not belong to the outer input.
		token_pushed_back = 0;
	} else if (get_token() != TOK_RPAREN) {
		expect_error(TOK_RPAREN);
	}
	entry->node = n;
	in_old_cmdsub = saved_old;
	in_new_cmdsub = saved_new;
	char *p = arena_reserve(saved_len + 1, arena_start_text());
	if (saved) {
		memcpy(p, saved, saved_len);
		defer_interrupts();
		free(saved);
		saved = nullptr;
		allow_interrupts();
	}
	w->out = p + saved_len;
	catch_point = outer;
	put(w, w->dblquote || w->arith_depth ? MARK_CMDSUB_QUOTED : MARK_CMDSUB);
}
