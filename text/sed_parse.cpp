// sed's script parser: script lines into the list of commands.
//
// Lines ending in a backslash are joined with the next one (the newline
// kept), which is how `a`, `i` and `c` texts and replacements span lines.
#include "sed.h"
#include "bracket.h"

#include <cctype>

namespace {

sed_command **list_end = &sed.commands;

bool is_separator(char c)
{
	return c && strchr("; \n\r\t\v", c);
}

bool is_blank(char c)
{
	return c == ' ' || c == '\t';
}

// The first unescaped delim at or after p, or null. With brackets, a
// delimiter inside a bracket expression does not count.
const char *find_delimiter(const char *p, char delim, bool brackets)
{
	for (; *p; ++p) {
		if (*p == '\\') {
			if (!*++p)
				return nullptr;
		} else if (*p == delim) {
			return p;
		} else if (brackets && *p == '[') {
			p = bracket_expression_end(p);
			if (!p)
				return nullptr;
			--p; // on the `]`
		}
	}
	return nullptr;
}

// The two delimited parts of `s` and `y` after the delimiter at p: mid
// and end are their closing delimiters. Brackets count only in the
// expression of `s`; a `[` means nothing in a replacement or in `y`.
void split_parts(const char *p, bool first_is_regex, const char **mid, const char **end)
{
	*mid = *p ? find_delimiter(p + 1, *p, first_is_regex) : nullptr;
	*end = *mid ? find_delimiter(*mid + 1, *p, false) : nullptr;
	if (!*end)
		zl_error_msg_and_die("bad format in substitution expression");
}

// A copy of [from, to) with each backslash-n made a newline; every other
// escape stays as it is, for the expression or the replacement to read.
char *unescape_newlines(const char *from, const char *to)
{
	char *out = (char *)xmalloc(to - from + 1), *o = out;
	for (const char *p = from; p < to; ++p) {
		if (*p == '\\' && p + 1 < to) {
			if (p[1] == 'n') {
				*o++ = '\n';
				++p;
				continue;
			}
			*o++ = *p++;
		}
		*o++ = *p;
	}
	*o = '\0';
	return out;
}

const char *parse_regex_address(const char *p, sed_regex **rx)
{
	char delim = *p == '\\' ? *++p : '/';
	const char *end = delim ? find_delimiter(p + 1, delim, true) : nullptr;
	if (!end)
		zl_error_msg_and_die("unterminated match expression");
	char *text = unescape_newlines(p + 1, end);
	*rx = sed_compile_regex(text, sed.regex_flags | REG_NEWLINE);
	free(text);
	return end + 1;
}

// An address at p, if there is one: a line number, `$` or an expression.
const char *parse_address(const char *p, int *line, sed_regex **rx, bool *found)
{
	*found = true;
	if (isdigit((unsigned char)*p)) {
		char *end;
		long n = strtol(p, &end, 10);
		*line = n > INT32_MAX ? INT32_MAX : (int)n;
		return end;
	}
	if (*p == '$') {
		*line = -1;
		return p + 1;
	}
	if (*p == '/' || *p == '\\')
		return parse_regex_address(p, rx);
	*found = false;
	return p;
}

// The replacement into literal pieces and sub-match references. The
// literal pieces are kept in text itself, compacted.
void parse_replacement(sed_command *cmd, char *text)
{
	cmd->pieces = (sed_piece *)xmalloc((strlen(text) + 1) * sizeof(sed_piece));
	size_t lit_len = 0, lit_start = 0;
	unsigned count = 0;
	auto close_literal = [&] {
		if (lit_len > lit_start)
			cmd->pieces[count++] = {text + lit_start, lit_len - lit_start, 0};
		lit_start = lit_len;
	};
	for (const char *p = text; *p; ++p) {
		int group = -1;
		if (*p == '&') {
			group = 0;
		} else if (*p == '\\' && p[1]) {
			++p;
			if (*p >= '1' && *p <= '9')
				group = *p - '0';
		}
		if (group < 0) {
			text[lit_len++] = *p;
			continue;
		}
		close_literal();
		cmd->pieces[count++] = {nullptr, 0, group};
		if (group > cmd->max_group)
			cmd->max_group = group;
	}
	close_literal();
	cmd->piece_count = count;
	if (!lit_len)
		free(text);
}

const char *parse_substitute(sed_command *cmd, const char *p)
{
	const char *re_end, *rep_end;
	split_parts(p, true, &re_end, &rep_end);
	bool anchored = p[1] == '^';
	char *re_text = unescape_newlines(p + 1, re_end);
	char *rep_text = unescape_newlines(re_end + 1, rep_end);
	parse_replacement(cmd, rep_text);
	cmd->occurrence = 1;
	int flags = sed.regex_flags;
	p = rep_end + 1;
	while (*p && *p != ';' && *p != '}' && *p != '\n') {
		if (isdigit((unsigned char)*p)) {
			char *end;
			long n = strtol(p, &end, 10);
			if (!anchored)
				cmd->occurrence = n > INT32_MAX ? INT32_MAX : (int)n;
			p = end;
			continue;
		}
		switch (*p) {
		case 'g':
			if (!anchored)
				cmd->occurrence = 0;
			break;
		case 'p':
			cmd->print_after = true;
			break;
		case 'I':
			flags |= REG_ICASE;
			break;
		case ' ':
		case '\t':
			break;
		case 'w': {
			const char *name = p + 1;
			while (is_blank(*name))
				++name;
			p = name + strcspn(name, "\n");
			char *file = zl_xstrndup(name, (int)(p - name));
			if (!*file)
				zl_error_msg_and_die("Empty filename");
			cmd->write_file = sed_open_write_file(file);
			free(file);
			continue;
		}
		default:
			zl_error_msg_and_die("bad option in substitution expression");
		}
		++p;
	}
	if (*re_text)
		cmd->subst_regex = sed_compile_regex(re_text, flags);
	free(re_text);
	return p;
}

// One string of `y`: backslash-delimiter is the delimiter, backslash-n a
// newline and a doubled backslash one backslash; other escapes stay.
unsigned char *parse_translate_string(const char *from, const char *to, char delim, size_t *len)
{
	unsigned char *out = (unsigned char *)xmalloc(to - from + 1);
	size_t n = 0;
	for (const char *p = from; p < to; ++p) {
		if (*p == '\\' && p + 1 < to) {
			char e = p[1];
			if (e == delim || e == 'n' || e == '\\') {
				out[n++] = e == 'n' ? '\n' : e;
				++p;
				continue;
			}
		}
		out[n++] = *p;
	}
	*len = n;
	return out;
}

const char *parse_translate(sed_command *cmd, const char *p)
{
	char delim = *p;
	const char *mid, *end;
	split_parts(p, false, &mid, &end);
	size_t from_len, to_len;
	unsigned char *from = parse_translate_string(p + 1, mid, delim, &from_len);
	unsigned char *to = parse_translate_string(mid + 1, end, delim, &to_len);
	size_t pairs = from_len < to_len ? from_len : to_len;
	// Each character goes through the pairs in order, so they chain.
	cmd->translate = (unsigned char *)xmalloc(256);
	for (unsigned c = 0; c < 256; ++c) {
		unsigned char v = (unsigned char)c;
		for (size_t i = 0; i < pairs; ++i)
			if (v == from[i])
				v = to[i];
		cmd->translate[c] = v;
	}
	free(from);
	free(to);
	return end + 1;
}

// The text of `a`, `i` and `c`: the rest of the line, backslashes removed.
const char *parse_text(sed_command *cmd, const char *p)
{
	while (is_blank(*p))
		++p;
	if (*p == '\n' || *p == '\\')
		++p;
	char *text = (char *)xmalloc(strlen(p) + 1), *o = text;
	for (; *p; ++p) {
		if (*p == '\\' && !*++p)
			break;
		*o++ = *p;
	}
	*o = '\0';
	cmd->text = text;
	return p;
}

const char *parse_file_name(sed_command *cmd, const char *p)
{
	while (is_blank(*p))
		++p;
	const char *end = p + strcspn(p, "\n");
	if (end == p)
		zl_error_msg_and_die("Empty filename");
	cmd->text = zl_xstrndup(p, (int)(end - p));
	if (cmd->cmd == 'w')
		cmd->write_file = sed_open_write_file(cmd->text);
	return end;
}

const char *parse_label(sed_command *cmd, const char *p)
{
	while (is_blank(*p))
		++p;
	const char *end = p;
	while (*end && !is_separator(*end))
		++end;
	if (end > p)
		cmd->text = zl_xstrndup(p, (int)(end - p));
	return end;
}

// One command with its addresses, at p; returns where the next may start.
const char *parse_command(const char *p)
{
	sed_command *cmd = (sed_command *)xcalloc(1, sizeof *cmd);
	bool found;
	p = parse_address(p, &cmd->first_line, &cmd->first_regex, &found);
	if (*p == ',') {
		p = parse_address(p + 1, &cmd->last_line, &cmd->last_regex, &found);
		if (!found)
			// The old wording, function name and extra newline included: scripts
			// that check sed's errors match it.
			zl_error_msg_and_die("get_address: no address found in string\n");
	}
	bool two_addresses = cmd->last_line || cmd->last_regex;
	while (isspace((unsigned char)*p))
		++p;
	if (*p == '!') {
		cmd->invert = true;
		while (isspace((unsigned char)*++p))
			;
	}
	if (!*p)
		zl_error_msg_and_die("missing command");
	cmd->cmd = *p++;
	switch (cmd->cmd) {
	case 's':
		p = parse_substitute(cmd, p);
		break;
	case 'y':
		p = parse_translate(cmd, p);
		break;
	case 'a':
	case 'i':
		if (two_addresses)
			zl_error_msg_and_die("only a beginning address can be specified for edit commands");
		[[fallthrough]];
	case 'c':
		p = parse_text(cmd, p);
		break;
	case 'r':
	case 'w':
		if (two_addresses)
			zl_error_msg_and_die("Command only uses one address");
		p = parse_file_name(cmd, p);
		break;
	case ':':
	case 'b':
	case 't':
		p = parse_label(cmd, p);
		break;
	default:
		if (!strchr("dDgGhHlnNpPqx={}", cmd->cmd))
			zl_error_msg_and_die("Unsupported command %c", cmd->cmd);
	}
	*list_end = cmd;
	list_end = &cmd->next;
	return p;
}

} // namespace

void sed_parse_line(const char *line)
{
	char *joined = nullptr;
	if (sed.continued) {
		zl_xasprintf(&joined, "%s\n%s", sed.continued, line);
		free(sed.continued);
		sed.continued = nullptr;
		line = joined;
	}
	size_t len = strlen(line);
	if (len && line[len - 1] == '\\') {
		sed.continued = zl_xstrndup(line, (int)len - 1);
		free(joined);
		return;
	}
	const char *p = line;
	for (;;) {
		while (is_separator(*p))
			++p;
		if (!*p)
			break;
		if (*p == '#') {
			if (p[1] == 'n')
				sed.quiet = true;
			p += strcspn(p, "\n\r");
			continue;
		}
		p = parse_command(p);
	}
	free(joined);
}
