// The lexer: tokens, encoded words, keywords and aliases; substitutions
// inside words are read in lexer_subst.cpp, here-document bodies in
// lexer_heredoc.cpp.
#include "shell.h"
#include "lexer_parts.h"

// Turns input characters into tokens, one for each get_token call, and leaves the details of the
// latest in word_text, quote_flag, cmdsub_list and redir_node. scan_raw_token deals with blanks,
// comments and operators and passes the rest to scan_word, which acts on the class char_class
// gives each character under the current quoting. Words come out encoded, with marker bytes for
// quotes, escapes and the ends of expansions. get_token then looks for keywords and aliases as
// token_context asks, and clears it, so the caller has to set it again before the next call.
int last_token;
int token_pushed_back;
char *word_text;
int quote_flag;
node_list *cmdsub_list;
union node *redir_node;
int token_context;
int prompt_enabled;
int prompt_pending;
int in_old_cmdsub;

// Inside $(...) (innermost substitution): a marker line may close it.
int in_new_cmdsub;

const char *const token_names[] = {
	"end of file", "newline", "redirection", "word", ";", "&", "&&", "||", "|", "(", ")", ";;",
	"`", "!", "case", "do", "done", "elif", "else", "esac", "fi", "for", "if", "in", "then",
	"until", "while", "{", "}",
};
// Indexed like token_names, so both must keep the order of the token numbers. A 1 means the token
// closes a list of commands: ")", "done" and "}" do, while ";" and a newline do not.
const char token_ends_list[] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 1, 1, 1, 1, 1, 1,
				0, 0, 0, 1, 0, 0, 0, 1};

void reset_lexer(void)
{
	token_pushed_back = 0;
	token_context = 0;
	reset_heredocs();
	in_old_cmdsub = 0;
	in_new_cmdsub = 0;
}

int char_class(int c, int syn)
{
	if (c == IN_EOF)
		return CL_EOF;
	if (c == IN_ALIAS_END)
		return syn == SYN_PLAIN ? CL_SPECIAL : CL_IGNORE;
	// An input byte that looks like a marker gets escaped, so that it is not taken for one later.
	if (c >= MARK_ESCAPED && c <= MARK_QUOTE)
		return CL_MARK;
	bool quoted = syn == SYN_DQUOTE || syn == SYN_SQUOTE;
	switch (c) {
	case '\t': case ' ': case '&': case ';': case '<': case '>': case '|':
		return syn == SYN_PLAIN ? CL_SPECIAL : CL_WORD;
	case '\n':
		return CL_NEWLINE;
	case '!': case '*': case '-': case '/': case ':': case '=': case '?': case '[': case ']': case '~':
		// Inside quotes these need an escape to stay literal during expansion: a plain * remains
		// open to pattern matching, a quoted one does not.
		return quoted ? CL_MARK : CL_WORD;
	case '"':
		return syn == SYN_PLAIN ? CL_DQUOTE : syn == SYN_DQUOTE ? CL_CLOSE_QUOTE : CL_WORD;
	case '$':
		return syn == SYN_SQUOTE ? CL_WORD : CL_DOLLAR;
	case '\'':
		return syn == SYN_PLAIN ? CL_SQUOTE : syn == SYN_SQUOTE ? CL_CLOSE_QUOTE : CL_WORD;
	case '(':
		return syn == SYN_PLAIN ? CL_SPECIAL : syn == SYN_ARITH ? CL_LPAREN : CL_WORD;
	case ')':
		return syn == SYN_PLAIN ? CL_SPECIAL : syn == SYN_ARITH ? CL_RPAREN : CL_WORD;
	case '\\':
		return syn == SYN_SQUOTE ? CL_MARK : CL_BACKSLASH;
	case '`':
		return syn == SYN_SQUOTE ? CL_WORD : CL_BACKQUOTE;
	case '}':
		return syn == SYN_SQUOTE ? CL_WORD : CL_RBRACE;
	}
	return CL_WORD;
}

// Must stay sorted for the binary search and in the order of the tokens from TOK_BANG on: "in" is
// entry 10 and yields TOK_BANG + 10.
static const char *const keywords[] = {
	"!", "case", "do", "done", "elif", "else", "esac", "fi", "for", "if", "in", "then", "until",
	"while", "{", "}",
};

int find_keyword(const char *text)
{
	int lo = 0, hi = (int)(sizeof(keywords) / sizeof(*keywords)) - 1;
	while (lo <= hi) {
		int mid = (lo + hi) / 2;
		int c = strcmp(text, keywords[mid]);
		if (!c)
			return TOK_BANG + mid;
		if (c < 0)
			hi = mid - 1;
		else
			lo = mid + 1;
	}
	return -1;
}

static int parse_depth;
enum { MAX_PARSE_DEPTH = 1000 };

// Nesting of lists and substitutions is bounded so that hostile input
// cannot run the parser off the end of the process stack.
void enter_nesting(void)
{
	if (++parse_depth > MAX_PARSE_DEPTH) {
		// Reset before the error, because the levels being abandoned will not each call
		// leave_nesting.
		parse_depth = 0;
		syntax_error("nesting too deep");
	}
}
void leave_nesting(void) { --parse_depth; }
void reset_nesting(void) { parse_depth = 0; }

// ------------------------------------------------------------ scan_word

static void parse_redir_operator(int c, int fd_char)
{
	union node *n;
	int type, fd;
	if (c == '>') {
		fd = 1;
		int d = input_char();
		if (d == '>')
			type = NODE_APPEND;
		else if (d == '|')
			type = NODE_CLOBBER_OUT;
		else if (d == '&')
			type = NODE_DUP_OUT;
		else {
			type = NODE_OUT;
			unread_char();
		}
	} else {
		fd = 0;
		int d = input_char();
		if (d == '<') {
			type = NODE_HERE_LITERAL;
		} else if (d == '&') {
			type = NODE_DUP_IN;
		} else if (d == '>') {
			type = NODE_IN_OUT;
		} else {
			type = NODE_IN;
			unread_char();
		}
	}
	if (type == NODE_HERE_LITERAL) {
		n = new_heredoc_redir();
	} else if (type == NODE_DUP_IN || type == NODE_DUP_OUT) {
		n = (union node *)node_alloc(sizeof(node_dup));
		n->dup.dup_fd = 0;
		n->dup.dup_word = nullptr;
	} else {
		n = (union node *)node_alloc(sizeof(node_file));
		n->file.target_word = nullptr;
		n->file.expanded_name = nullptr;
	}
	n->type = type;
	n->file.next = nullptr;
	// fd_char is 0 when no digit was written: "2>" gives 2, ">" alone gives 1 and "<" gives 0. The
	// digit '0' is itself nonzero, so "0>" works too.
	n->file.fd = fd_char ? fd_char - '0' : fd;
	redir_node = n;
}

static void start_word(word_scan *w, int syntax, const char *marker)
{
	w->out = arena_start_text();
	w->syntax = syntax;
	w->dblquote = syntax == SYN_DQUOTE;
	w->quotef = 0;
	w->subst_depth = w->quoted_subst_depth = 0;
	w->arith_depth = w->arith_paren_depth = 0;
	w->prev_syntax = 0;
	w->subs = nullptr;
	// Pointing the tail at the head lets the first substitution be appended like any later one.
	w->subs_tail = &w->subs;
	w->marker = marker;
}

// After a backslash: a continued line, or the next character taken
// literally.
static void scan_backslash(word_scan *w)
{
	int c = input_char_past_alias();
	if (c == IN_EOF) {
		put(w, MARK_ESCAPED);
		put(w, '\\');
		unread_char();
	} else if (c == '\n') {
		// A continued line still counts for the line numbers.
		++input_line;
		if (prompt_enabled)
			set_prompt(2);
	} else {
		// Between double quotes a backslash counts only before \, `, $ and ", and otherwise stays
		// in the text. In a here-document it stays before " as well.
		if (w->dblquote && c != '\\' && c != '`' && c != '$' && (c != '"' || w->marker)) {
			put(w, MARK_ESCAPED);
			put(w, '\\');
		}
		if (char_class(c, SYN_SQUOTE) == CL_MARK)
			put(w, MARK_ESCAPED);
		put(w, c);
		// Counts as quoting, so \if is not taken for a keyword or an alias.
		++w->quotef;
	}
}

static void scan_close_quote(word_scan *w, int c)
{
	// In a here-document body, outside expansions, a quote is an ordinary character.
	if (w->marker && !w->arith_depth && !w->subst_depth) {
		put(w, c);
	} else {
		// Within a quoted ${...} this quote does not end the outer quoting, so the syntax stays as
		// it is.
		if (!w->quoted_subst_depth) {
			w->syntax = SYN_PLAIN;
			w->dblquote = 0;
		}
		++w->quotef;
		if (!w->marker)
			put(w, MARK_QUOTE);
	}
}

static void scan_close_brace(word_scan *w)
{
	if (w->subst_depth > 0) {
		--w->subst_depth;
		if (w->quoted_subst_depth > 0)
			--w->quoted_subst_depth;
		put(w, MARK_PARAM_END);
	} else {
		put(w, '}');
	}
}

// A ")" in arithmetic: a nested parenthesis, the end of the expansion
// at "))", or a plain character.
static void scan_close_paren(word_scan *w, int c)
{
	if (w->arith_paren_depth > 0) {
		put(w, c);
		--w->arith_paren_depth;
	} else if (input_char() == ')') {
		// In $(((1+2)*3)) the first ")" closes the inner parenthesis and the final pair ends the
		// expansion. An inner arithmetic expansion leaves one ")" in the text for the two that
		// were read.
		if (--w->arith_depth == 0) {
			put(w, MARK_ARITH_END);
			w->syntax = w->prev_syntax;
			w->dblquote = w->syntax == SYN_DQUOTE;
		} else {
			put(w, ')');
		}
	} else {
		unread_char();
		put(w, ')');
	}
}

// The word is read up to c: what is left open is an error; a word of
// at most one digit before ">" or "<" is a redirection.
static int finish_word(word_scan *w, int c)
{
	const char *marker = w->marker;
	if (w->syntax == SYN_ARITH)
		syntax_error("Missing '))'");
	if (w->syntax != SYN_PLAIN && !in_old_cmdsub && !marker)
		syntax_error("Unterminated quoted string");
	if (w->subst_depth) {
		command_start_line = input_line;
		syntax_error("Missing '}'");
	}
	put(w, 0);
	size_t len = arena_text_len(w->out);
	char *text = arena_next;
	if (!marker) {
		// "2>f" becomes a redirection of descriptor 2, and the digit is dropped because its text
		// is not allocated. In "12>f" the 12 is a word, and so is a quoted '2'.
		if ((c == '>' || c == '<') && !w->quotef && (!text[0] || (is_digit(text[0]) && !text[1]))) {
			parse_redir_operator(c, text[0]);
			return last_token = TOK_REDIR;
		}
		// The character that ended the word belongs to the next token.
		unread_char();
	}
	quote_flag = w->quotef;
	cmdsub_list = w->subs;
	// Claims the bytes already built at arena_next without copying them, so nothing else may be
	// allocated from the arena before this.
	word_text = (char *)arena_alloc(len);
	return last_token = TOK_WORD;
}


// Reads one word, or with a marker a here-document body.
int scan_word(int c, int syntax, const char *marker, int strip_tabs)
{
	word_scan ws;
	word_scan *w = &ws;
	start_word(w, syntax, marker);
	command_start_line = input_line;
	// The end marker can only stand at the start of a line, so it is looked for here and again
	// after each newline.
	if (marker)
		c = check_end_marker(marker, strip_tabs, c);
	for (;;) {
		switch (char_class(c, w->syntax)) {
		case CL_NEWLINE:
			if (w->syntax == SYN_PLAIN)
				goto end_word;
			put(w, c);
			++input_line;
			if (prompt_enabled)
				set_prompt(2);
			c = input_char();
			if (marker)
				c = check_end_marker(marker, strip_tabs, c);
			continue;
		case CL_WORD:
			put(w, c);
			break;
		case CL_MARK:
			if (!marker || w->dblquote)
				put(w, MARK_ESCAPED);
			put(w, c);
			break;
		case CL_BACKSLASH:
			scan_backslash(w);
			break;
		case CL_SQUOTE:
			w->syntax = SYN_SQUOTE;
			if (!marker)
				put(w, MARK_QUOTE);
			break;
		case CL_DQUOTE:
			w->syntax = SYN_DQUOTE;
			w->dblquote = 1;
			if (!marker)
				put(w, MARK_QUOTE);
			break;
		case CL_CLOSE_QUOTE:
			scan_close_quote(w, c);
			break;
		case CL_DOLLAR:
			parse_param(w);
			break;
		case CL_RBRACE:
			scan_close_brace(w);
			break;
		case CL_LPAREN:
			++w->arith_paren_depth;
			put(w, c);
			break;
		case CL_RPAREN:
			scan_close_paren(w, c);
			break;
		case CL_BACKQUOTE:
			parse_cmdsub(w, 1);
			break;
		case CL_EOF:
			goto end_word;
		case CL_IGNORE:
			break;
		default:
			// Within ${...} blanks and operators belong to the word, as in ${x:-a b}. The end of
			// an alias text is no real character and is not stored.
			if (w->subst_depth == 0)
				goto end_word;
			if (c != IN_ALIAS_END)
				put(w, c);
		}
		c = input_char();
	}
end_word:
	return finish_word(w, c);
}

// ----------------------------------------------------------------- tokens

static int scan_raw_token(void)
{
	if (token_pushed_back) {
		token_pushed_back = 0;
		return last_token;
	}
	if (prompt_pending) {
		set_prompt(2);
		prompt_pending = 0;
	}
	command_start_line = input_line;
	for (;;) {
		int c = input_char();
		switch (c) {
		case ' ': case '\t': case IN_ALIAS_END:
			continue;
		case '#':
			while ((c = input_char()) != '\n' && c != IN_EOF)
				;
			// The newline is put back so that it still produces its own token.
			unread_char();
			continue;
		case '\\':
			if (input_char() == '\n') {
				++input_line;
				command_start_line = input_line;
				if (prompt_enabled)
					set_prompt(2);
				continue;
			}
			unread_char();
			return scan_word('\\', SYN_PLAIN, nullptr, 0);
		case IN_EOF:
			return last_token = TOK_EOF;
		case '\n':
			++input_line;
			// The second prompt waits until another token is asked for, so a command complete at
			// this newline does not trigger it.
			prompt_pending = prompt_enabled;
			return last_token = TOK_NEWLINE;
		case '(':
			return last_token = TOK_LPAREN;
		case ')':
			return last_token = TOK_RPAREN;
		case '&': case '|': case ';': {
			int d = input_char();
			if (d == c)
				return last_token = c == '&' ? TOK_AND_IF : c == '|' ? TOK_OR_IF : TOK_DSEMI;
			unread_char();
			return last_token = c == '&' ? TOK_AMP : c == '|' ? TOK_PIPE : TOK_SEMI;
		}
		// "<" and ">" arrive here too: scan_word stops at once with an empty word, and finish_word
		// turns that into a redirection.
		default:
			return scan_word(c, SYN_PLAIN, nullptr, 0);
		}
	}
}

int get_token(void)
{
	int context = token_context;
	int t;
	for (;;) {
		t = scan_raw_token();
		if (context & CTX_SKIP_NEWLINES)
			while (t == TOK_NEWLINE) {
				// The bodies start right after the newline, so they must be read before the next
				// token is scanned.
				read_heredoc_bodies();
				t = scan_raw_token();
			}
		if (t != TOK_WORD || quote_flag)
			break;
		if (context & CTX_KEYWORD) {
			int k = find_keyword(word_text);
			if (k >= 0) {
				// Stored in last_token as well, so that a pushed-back token returns as the keyword
				// and not as a word.
				last_token = t = k;
				break;
			}
		}
		if (!(token_context & CTX_ALIAS))
			break;
		alias_entry *a = lookup_alias(word_text, 1);
		if (!a)
			break;
		// The alias text becomes input and the loop scans it: with ll defined as "ls -l", the
		// token returned is ls. An empty alias adds nothing, and the following token is taken.
		if (*a->value)
			push_text(a->value, a);
	}
	token_context = 0;
	return t;
}

int look_token(void)
{
	int t = get_token();
	// Only one token can be pushed back; word_text and the other details stay as they are for the
	// next get_token.
	token_pushed_back = 1;
	return token_ends_list[t];
}
