// Prompt expansion: backslash escapes for the user, host, directory and
// line number, and \[ \] around text that takes no room on the screen
// (colour sequences), so that the cursor arithmetic knows the real width.
#include "zl.h"

#include "cmdedit.h"
#include "cmdedit_int.h"

namespace {

struct prompt_text {
	char *text;
	int len, size;
	int hidden;     // units appended inside \[ \]
	bool in_region;
};

void append(prompt_text *p, const char *s, int n)
{
	if (p->len + n + 1 > p->size) {
		p->size = (p->len + n + 1) * 2;
		p->text = (char *)xrealloc(p->text, p->size);
	}
	memcpy(p->text + p->len, s, n);
	p->len += n;
	p->text[p->len] = '\0';
	if (p->in_region && n > 0)
		++p->hidden;
}

void append_char(prompt_text *p, char c)
{
	append(p, &c, 1);
}

void append_text(prompt_text *p, const char *s)
{
	append(p, s, strlen(s));
}

const char *host_name(void)
{
	static char host[256];
	static bool fetched;
	if (!fetched) {
		fetched = true;
		if (gethostname(host, sizeof(host)) != 0) {
			strcpy(host, "?");
		} else {
			host[sizeof(host) - 1] = '\0';
			if (char *dot = strchr(host, '.'))
				*dot = '\0';
		}
	}
	return host;
}

// \w: the home directory at the front becomes "~".
void append_directory(prompt_text *p, const char *cwd)
{
	const char *home = cmdedit.home;
	size_t home_len = home ? strlen(home) : 0;
	if (home_len && strncmp(cwd, home, home_len) == 0 &&
	    (cwd[home_len] == '/' || cwd[home_len] == '\0') && strlen(cwd + home_len) < 4096) {
		char *short_cwd;
		zl_xasprintf(&short_cwd, "~%s", cwd + home_len);
		append_text(p, short_cwd);
		free(short_cwd);
	} else {
		append_text(p, cwd);
	}
}

// \W: the last component, or the whole path when its only "/" leads it.
void append_last_component(prompt_text *p, const char *cwd)
{
	const char *slash = strrchr(cwd, '/');
	append_text(p, slash && slash != cwd ? slash + 1 : cwd);
}

void append_cwd(prompt_text *p, bool whole)
{
	char *cwd = xgetcwd();
	const char *shown = cwd ? cwd : zl_msg_unknown;
	if (whole)
		append_directory(p, shown);
	else
		append_last_component(p, shown);
	free(cwd);
}

// \x and \X: up to three hexadecimal digits while the value stays a byte.
char hex_escape(const char **text)
{
	const char *s = *text;
	unsigned value = 0;
	for (int i = 0; i < 3; ++i) {
		unsigned char c = s[i];
		unsigned digit;
		if (c >= '0' && c <= '9')
			digit = c - '0';
		else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')
			digit = (c | 0x20) - 'a' + 10;
		else
			break;
		if (value * 16 + digit > 255)
			break;
		value = value * 16 + digit;
		++*text;
	}
	return value ? (char)value : '?';
}

} // namespace

void expand_prompt(const char *text)
{
	prompt_text p = {};
	p.size = 64;
	p.text = (char *)xmalloc(p.size);
	p.text[0] = '\0';
	while (*text) {
		char c = *text++;
		if (c != '\\') {
			append_char(&p, c);
			continue;
		}
		const char *after = text;
		char decoded = zl_process_escape_sequence(&after);
		if (after != text) {
			text = after;
			append_char(&p, decoded);
			continue;
		}
		c = *text;
		if (!c)
			break; // a backslash at the end ends the prompt
		++text;
		switch (c) {
		case 'u':
			append_text(&p, cmdedit.user);
			break;
		case 'h':
			append_text(&p, host_name());
			break;
		case '$':
			append_char(&p, cmdedit.euid == 0 ? '#' : '$');
			break;
		case 'w':
		case 'W':
			append_cwd(&p, c == 'w');
			break;
		case '!': {
			char number[16];
			snprintf(number, sizeof(number), "%u", cmdedit.rows_used);
			append_text(&p, number);
			break;
		}
		case 'e':
		case 'E':
			append_char(&p, '\033');
			break;
		case 'x':
		case 'X':
			append_char(&p, hex_escape(&text));
			break;
		case '[':
		case ']':
			if (p.in_region == (c == ']')) {
				p.in_region = !p.in_region;
				break;
			}
			append_char(&p, c);
			break;
		default:
			append_char(&p, c);
			break;
		}
	}
	free(cmdedit.prompt);
	cmdedit.prompt = p.text;
	cmdedit.prompt_len = p.len;
	cmdedit.prompt_width = p.len - p.hidden;
}
