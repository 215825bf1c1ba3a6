// The parser: command trees from tokens.
#include "shell.h"

// Builds the tree of one command by recursive descent: lists call and-or chains, these call
// pipelines, and these call compound or simple commands, whose bodies are lists again. There is
// one token of lookahead: code that reads a token it can't use sets token_pushed_back, and the
// next get_token returns it again. token_context is set before a read to tell the lexer what to
// look for there, such as keywords or aliases. The nodes live in the arena, so a tree lasts until
// the caller's mark is popped. Syntax errors leave by a jump, so the callers don't test for them.
union node node_end_of_input_marker;

// A quoted "$@" in the form parse_param writes: mark, type byte, name, "=", here between two quote
// marks.
static const char dollar_at_quoted[] = {(char)MARK_QUOTE, (char)MARK_PARAM, (char)(PARAM_PLAIN | PARAM_QUOTED),
					'@', '=', (char)MARK_QUOTE, 0};

void *node_alloc(size_t size)
{
	return arena_alloc(size);
}

static union node *parse_andor(void);
static union node *parse_pipeline(void);
static union node *parse_compound(void);
static union node *parse_simple(void);

// token is the one that was wanted, or -1 when several would have done. Names from TOK_SEMI on are
// shown in quotes, the earlier ones without.
void expect_error(int token)
{
	char message[64];
	int t = last_token;
	int n = t >= TOK_SEMI ? format_into(message, sizeof(message), "\"%s\" unexpected", token_names[t])
			      : format_into(message, sizeof(message), "%s unexpected", token_names[t]);
	// The second part is added just when the first one fitted, so message + n stays inside the
	// buffer.
	if (token >= 0 && n > 0 && (size_t)n < sizeof(message)) {
		if (token >= TOK_SEMI)
			format_into(message + n, sizeof(message) - n, " (expecting \"%s\")", token_names[token]);
		else
			format_into(message + n, sizeof(message) - n, " (expecting %s)", token_names[token]);
	}
	syntax_error(message);
}

// Takes the text and substitutions of the token read last, so it must run before the next
// get_token replaces them.
static union node *make_word(void)
{
	union node *n = (union node *)node_alloc(sizeof(node_word));
	n->type = NODE_WORD;
	n->word.next = nullptr;
	n->word.text = word_text;
	n->word.cmdsubs = cmdsub_list;
	return n;
}

static union node *make_binary(int type, union node *left, union node *right)
{
	union node *n = (union node *)node_alloc(sizeof(node_binary));
	n->type = type;
	n->binary.left = left;
	n->binary.right = right;
	return n;
}

void reset_parser(void)
{
	reset_lexer();
	reset_nesting();
}

// Gives null for an empty line and NODE_END_OF_INPUT at the end of input, which callers must tell
// apart. Otherwise the first token is pushed back and read again by parse_list.
union node *parse_command(int interactive)
{
	token_pushed_back = 0;
	prompt_enabled = interactive;
	if (interactive)
		set_prompt(1);
	prompt_pending = 0;
	int t = get_token();
	if (t == TOK_EOF)
		return NODE_END_OF_INPUT;
	if (t == TOK_NEWLINE)
		return nullptr;
	token_pushed_back = 1;
	return parse_list(1);
}

// nl_flag 1 reads one top-level command and stops at the newline. 0 and 2 read across newlines up
// to a token that closes the list, which is left for the caller; 2 also allows an empty list and
// then returns null.
union node *parse_list(int nl_flag)
{
	union node *result = nullptr;
	token_context = CTX_ALL;
	if (nl_flag == 2 && look_token())
		return nullptr;
	enter_nesting();
	for (;;) {
		union node *n = parse_andor();
		int t = get_token();
		if (t == TOK_AMP) {
			// A pipeline has its own background flag and a redirected node just changes type.
			// Anything else, such as the and-or node of "a && b &", gets a background node around
			// it.
			if (n->type == NODE_PIPELINE) {
				n->pipeline.background = 1;
			} else if (n->type == NODE_REDIRECTED) {
				n->type = NODE_BACKGROUND;
			} else {
				union node *b = (union node *)node_alloc(sizeof(node_redirected));
				b->type = NODE_BACKGROUND;
				b->redirected.inner = n;
				b->redirected.redirs = nullptr;
				n = b;
			}
		}
		// The tree leans left: "a; b; c" becomes ((a; b); c).
		result = result ? make_binary(NODE_SEQUENCE, result, n) : n;
		switch (t) {
		case TOK_AMP:
		case TOK_SEMI:
			// A newline straight after ";" or "&" also ends the line, so the here-document bodies
			// have to be read there too.
			t = get_token();
			if (t != TOK_NEWLINE) {
				token_pushed_back = 1;
				break;
			}
			[[fallthrough]];
		case TOK_NEWLINE:
			// The bodies start right after this newline, so they must be read before another token
			// is.
			read_heredoc_bodies();
			if (nl_flag == 1) {
				leave_nesting();
				return result;
			}
			break;
		case TOK_EOF:
			// Even at the end of input a pending here-document gets its body node. Without one,
			// the end is unread so that the caller meets it again.
			if (heredocs_pending())
				read_heredoc_bodies();
			else
				unread_char();
			leave_nesting();
			return result;
		default:
			if (nl_flag == 1)
				expect_error(-1);
			token_pushed_back = 1;
			leave_nesting();
			return result;
		}
		token_context = CTX_ALL;
		// At top level a token that closes a list is an error, not the
		// end of this command: only end of input ends it here.
		if (look_token() && (nl_flag != 1 || last_token == TOK_EOF)) {
			leave_nesting();
			return result;
		}
	}
}

// "&&" and "||" bind equally, from the left: "a && b || c" becomes (a && b) || c.
static union node *parse_andor(void)
{
	union node *n = parse_pipeline();
	for (;;) {
		int t = get_token();
		if (t != TOK_AND_IF && t != TOK_OR_IF) {
			token_pushed_back = 1;
			return n;
		}
		token_context = CTX_ALL;
		n = make_binary(t == TOK_AND_IF ? NODE_AND_IF : NODE_OR_IF, n, parse_pipeline());
	}
}

static union node *parse_pipeline(void)
{
	int negate = 0;
	if (get_token() == TOK_BANG) {
		negate = 1;
		token_context = CTX_KEYWORD | CTX_ALIAS;
	} else {
		token_pushed_back = 1;
	}
	union node *n = parse_compound();
	if (get_token() == TOK_PIPE) {
		union node *p = (union node *)node_alloc(sizeof(node_pipeline));
		p->type = NODE_PIPELINE;
		p->pipeline.background = 0;
		node_list *lp = (node_list *)arena_alloc(sizeof(node_list));
		lp->node = n;
		p->pipeline.commands = lp;
		// The commands are listed in the order written. An entry gets its next pointer when the
		// following command has been parsed, and the last one is closed after the loop.
		do {
			node_list *prev = lp;
			lp = (node_list *)arena_alloc(sizeof(node_list));
			token_context = CTX_ALL;
			lp->node = parse_compound();
			prev->next = lp;
		} while (get_token() == TOK_PIPE);
		lp->next = nullptr;
		n = p;
	}
	token_pushed_back = 1;
	// The "!" applies to the whole pipeline: "! a | b" negates the status of "a | b", not of a.
	if (negate) {
		union node *x = (union node *)node_alloc(sizeof(node_not));
		x->type = NODE_NOT;
		x->not_.negated = n;
		n = x;
	}
	return n;
}

static void require(int token)
{
	if (get_token() != token)
		expect_error(token);
}

// Reads the target word of the redirection the lexer just made.
static void parse_redir_target(void)
{
	// Kept before the target is read, as a command substitution in it runs the parser again and
	// may replace redir_node.
	union node *n = redir_node;
	if (get_token() != TOK_WORD)
		expect_error(-1);
	if (n->type == NODE_HERE_LITERAL) {
		// A marker with no quoting in it lets the body be expanded; a quoted one keeps it literal.
		if (!quote_flag)
			n->type = NODE_HERE_EXPAND;
		bool bad = false;
		for (const unsigned char *p = (const unsigned char *)word_text; *p && !bad; ++p) {
			// The byte after an escape mark is plain text, so it is stepped over and can't be
			// taken for a substitution.
			if (*p == MARK_ESCAPED) {
				if (!*++p)
					break;
			} else if (*p >= MARK_PARAM && *p < MARK_QUOTE) {
				bad = true;
			}
		}
		size_t len = strlen(strip_marks(word_text));
		// The limit fits the 80-byte line in check_end_marker: with a 79-character marker, 78
		// characters follow the first, and the newline and NUL fill the rest.
		if (bad || !len || len >= 80)
			syntax_error("Illegal eof marker for << redirection");
		queue_heredoc(word_text);
	} else if (n->type == NODE_DUP_OUT || n->type == NODE_DUP_IN) {
		const char *t = word_text;
		// One digit or "-" is settled now, as the number or -1. Anything else, "12" included, is
		// kept as a word.
		if (t[0] >= '0' && t[0] <= '9' && !t[1])
			n->dup.dup_fd = t[0] - '0';
		else if (t[0] == '-' && !t[1])
			n->dup.dup_fd = -1;
		else
			n->dup.dup_word = make_word();
	} else {
		n->file.target_word = make_word();
	}
}

// One "pattern | pattern ) list" of a case; t is its first token.
static union node *parse_case_item(int t)
{
	if (t == TOK_LPAREN)
		t = get_token();
	union node *item = (union node *)node_alloc(sizeof(node_case_item));
	item->type = NODE_CASE_ITEM;
	item->case_item.next = nullptr;
	union node **pat = &item->case_item.pattern;
	for (;;) {
		// Tokens from TOK_BANG on are reserved words, which are ordinary text when used as a
		// pattern.
		if (t != TOK_WORD && t < TOK_BANG)
			expect_error(-1);
		*pat = make_word();
		pat = &(*pat)->word.next;
		if (get_token() != TOK_PIPE)
			break;
		t = get_token();
	}
	if (last_token != TOK_RPAREN)
		expect_error(TOK_RPAREN);
	// The body may be empty, and its closing ";;" or "esac" is left for parse_case.
	item->case_item.body = parse_list(2);
	return item;
}

// After "case": the word, "in", the items and "esac".
static union node *parse_case(void)
{
	union node *n = (union node *)node_alloc(sizeof(node_case));
	n->type = NODE_CASE;
	if (get_token() != TOK_WORD)
		expect_error(TOK_WORD);
	n->case_.expr = make_word();
	do
		token_context = CTX_KEYWORD | CTX_ALIAS;
	while (get_token() == TOK_NEWLINE);
	if (last_token != TOK_IN)
		expect_error(TOK_IN);
	union node **tail = &n->case_.cases;
	token_context = CTX_SKIP_NEWLINES | CTX_KEYWORD;
	int t = get_token();
	while (t != TOK_ESAC) {
		union node *item = parse_case_item(t);
		*tail = item;
		tail = &item->case_item.next;
		token_context = CTX_SKIP_NEWLINES | CTX_KEYWORD;
		t = get_token();
		// The last item may go without its ";;".
		if (t == TOK_ESAC)
			break;
		if (t != TOK_DSEMI)
			expect_error(TOK_DSEMI);
		token_context = CTX_SKIP_NEWLINES | CTX_KEYWORD;
		t = get_token();
	}
	*tail = nullptr;
	return n;
}

// After "if": the tests and parts up to the closing "fi" (not read here).
static union node *parse_if(void)
{
	union node *n = (union node *)node_alloc(sizeof(node_if));
	n->type = NODE_IF;
	n->if_.test = parse_list(0);
	require(TOK_THEN);
	n->if_.then_part = parse_list(0);
	union node *last = n;
	while (get_token() == TOK_ELIF) {
		union node *e = (union node *)node_alloc(sizeof(node_if));
		e->type = NODE_IF;
		// An "elif" becomes an if node in the else part of the one before, so "last" is where a
		// final "else" belongs.
		last->if_.else_part = e;
		last = e;
		e->if_.test = parse_list(0);
		require(TOK_THEN);
		e->if_.then_part = parse_list(0);
	}
	if (last_token == TOK_ELSE) {
		last->if_.else_part = parse_list(0);
	} else {
		last->if_.else_part = nullptr;
		token_pushed_back = 1;
	}
	return n;
}

// After "while" or "until" (t): the test and the body up to "done".
static union node *parse_loop(int t)
{
	union node *n = (union node *)node_alloc(sizeof(node_binary));
	n->type = t == TOK_WHILE ? NODE_WHILE : NODE_UNTIL;
	n->binary.left = parse_list(0);
	require(TOK_DO);
	n->binary.right = parse_list(0);
	return n;
}

// After "for": the name, the words (or "$@" without "in") and the body
// up to "done".
static union node *parse_for(void)
{
	if (get_token() != TOK_WORD || quote_flag || !is_valid_name(word_text))
		syntax_error("Bad for loop variable");
	union node *n = (union node *)node_alloc(sizeof(node_for));
	n->type = NODE_FOR;
	// The name is saved before the next token replaces word_text.
	n->for_.var = word_text;
	token_context = CTX_KEYWORD | CTX_ALIAS;
	if (get_token() == TOK_IN) {
		union node **tail = &n->for_.args;
		while (get_token() == TOK_WORD) {
			*tail = make_word();
			tail = &(*tail)->word.next;
		}
		*tail = nullptr;
		if (last_token != TOK_NEWLINE && last_token != TOK_SEMI)
			expect_error(-1);
	} else {
		union node *w = (union node *)node_alloc(sizeof(node_word));
		w->type = NODE_WORD;
		w->word.next = nullptr;
		w->word.text = (char *)dollar_at_quoted;
		w->word.cmdsubs = nullptr;
		n->for_.args = w;
		// Without "in", a newline or ";" after the name is used up; another token, as in "for x
		// do", is put back for the check below.
		if (last_token != TOK_NEWLINE && last_token != TOK_SEMI)
			token_pushed_back = 1;
	}
	token_context = CTX_ALL;
	require(TOK_DO);
	n->for_.body = parse_list(0);
	return n;
}

// The redirections after a compound command: a subshell keeps them
// itself, anything else is wrapped in a redirected node.
static union node *parse_trailing_redirs(union node *n)
{
	union node *redirs = nullptr;
	union node **tail = &redirs;
	for (;;) {
		token_context = CTX_KEYWORD | CTX_ALIAS;
		if (get_token() != TOK_REDIR)
			break;
		*tail = redir_node;
		// The link is taken before the target is read, for redir_node may be another node
		// afterwards. It goes through file.next for each kind of redirection, so their next fields
		// must share one place.
		tail = &redir_node->file.next;
		parse_redir_target();
	}
	token_pushed_back = 1;
	if (redirs) {
		if (!n || n->type != NODE_SUBSHELL) {
			union node *r = (union node *)node_alloc(sizeof(node_redirected));
			r->type = NODE_REDIRECTED;
			r->redirected.inner = n;
			n = r;
		}
		n->redirected.redirs = redirs;
	}
	return n;
}

static union node *parse_compound(void)
{
	union node *n;
	int closing;
	int t = get_token();
	switch (t) {
	case TOK_REDIR:
	case TOK_WORD:
		token_pushed_back = 1;
		return parse_simple();
	case TOK_LPAREN:
		n = (union node *)node_alloc(sizeof(node_redirected));
		n->type = NODE_SUBSHELL;
		n->redirected.inner = parse_list(0);
		n->redirected.redirs = nullptr;
		closing = TOK_RPAREN;
		break;
	case TOK_CASE:
		n = parse_case();
		closing = -1; // "esac" was read with the items
		break;
	case TOK_IF:
		n = parse_if();
		closing = TOK_FI;
		break;
	case TOK_WHILE:
	case TOK_UNTIL:
		n = parse_loop(t);
		closing = TOK_DONE;
		break;
	case TOK_FOR:
		n = parse_for();
		closing = TOK_DONE;
		break;
	case TOK_LBRACE:
		// Braces get no node of their own; the list inside is the result.
		n = parse_list(0);
		closing = TOK_RBRACE;
		break;
	default:
		expect_error(-1);
	}
	if (closing >= 0)
		require(closing);
	return parse_trailing_redirs(n);
}

// "a=1" passes; "=1" does not, as its name is empty.
static bool is_assignment(const char *text)
{
	const char *e = name_end(text);
	return e != text && *e == '=';
}

static union node *parse_simple(void)
{
	union node *args = nullptr, **args_tail = &args;
	union node *assigns = nullptr, **assigns_tail = &assigns;
	union node *redirs = nullptr, **redirs_tail = &redirs;
	// Aliases and assignments count up to the command name. In "A=1 cmd B=2", A=1 is an
	// assignment, but B=2 comes after check has become 0 and is an argument.
	int check = CTX_ALIAS;
	for (;;) {
		token_context = check;
		int t = get_token();
		if (t == TOK_WORD) {
			union node *w = make_word();
			if (check && is_assignment(word_text)) {
				*assigns_tail = w;
				assigns_tail = &w->word.next;
			} else {
				*args_tail = w;
				args_tail = &w->word.next;
				check = 0;
			}
		} else if (t == TOK_REDIR) {
			*redirs_tail = redir_node;
			redirs_tail = &redir_node->file.next;
			parse_redir_target();
		} else if (t == TOK_LPAREN && args && args_tail == &args->word.next && !assigns && !redirs) {
			require(TOK_RPAREN);
			const char *name = args->word.text;
			const builtin_entry *b = lookup_builtin(name);
			if (!is_valid_name(name) || (b && (builtin_class(b) & BUILTIN_SPECIAL)))
				syntax_error("Bad function name");
			// The word node itself becomes the definition: its text is still the function's name,
			// and its next field now holds the body.
			args->type = NODE_FUNCTION_DEF;
			token_context = CTX_ALL;
			args->word.next = parse_compound();
			return args;
		} else {
			// The token that ends the command, such as ";" or "|", is for the callers to judge.
			token_pushed_back = 1;
			break;
		}
	}
	union node *n = (union node *)node_alloc(sizeof(node_simple));
	n->type = NODE_SIMPLE;
	n->simple.assigns = assigns;
	n->simple.args = args;
	n->simple.redirs = redirs;
	return n;
}
