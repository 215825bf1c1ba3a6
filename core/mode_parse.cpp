// Mode texts: an octal number, or the symbolic clauses of chmod such as
// "u+x,go-w" or "a=rX" applied to the current mode.
#include "zl.h"

#include <sys/stat.h>

namespace {

struct mode_letter {
	char letter;
	mode_t mask;
};

const mode_letter who_letters[] = {
	{'a', 07777}, {'u', S_ISUID | S_IRWXU}, {'g', S_ISGID | S_IRWXG}, {'o', S_IRWXO}, {0, 0},
};

const mode_letter perm_letters[] = {
	{'r', S_IRUSR | S_IRGRP | S_IROTH}, {'w', S_IWUSR | S_IWGRP | S_IWOTH},
	{'x', S_IXUSR | S_IXGRP | S_IXOTH}, {'X', S_IXUSR | S_IXGRP | S_IXOTH},
	{'s', S_ISUID | S_ISGID}, {'t', S_ISVTX}, {0, 0},
};

const mode_letter *find_letter(const mode_letter *table, char c)
{
	for (; table->letter; ++table)
		if (table->letter == c)
			return table;
	return nullptr;
}

// "g=u": the source class's bits, spread over all three classes.
mode_t copied_bits(mode_t mode, mode_t class_mask)
{
	mode_t bits = mode & class_mask & 0777;
	mode_t result = 0;
	if (bits & 0444)
		result |= 0444;
	if (bits & 0222)
		result |= 0222;
	if (bits & 0111)
		result |= 0111;
	return result;
}

bool parse_octal(const char *text, mode_t *mode)
{
	char *end;
	unsigned long value = strtoul(text, &end, 8);
	if (*end || value > 07777)
		return false;
	*mode = (mode_t)value;
	return true;
}

} // namespace

int zl_parse_mode(const char *text, mode_t *current_mode)
{
	if (*text >= '0' && *text <= '7')
		return parse_octal(text, current_mode);

	mode_t umask_bits = umask(0);
	umask(umask_bits);
	mode_t mode = *current_mode;
	const char *p = text;
	while (*p) {
		if (*p == ',') {
			++p;
			continue;
		}
		// A clause is who-letters, then one or more operator and permission
		// pairs ("u+r-w"); a who-letter at the very end has no operator.
		mode_t who = 0;
		for (const mode_letter *w; (w = find_letter(who_letters, *p)); ++p)
			who |= w->mask;
		// X and the copy form look at the mode as it was before the
		// clause, not as an "=" has just cleared it: a=rX keeps a file
		// searchable, a=u copies the owner's bits.
		const mode_t before = mode;
		for (;;) {
			char op = *p++;
			if (op != '+' && op != '-' && op != '=')
				return 0;
			if (op == '=')
				mode &= ~(who ? who : 07777);
			mode_t bits = 0;
			if (*p && strchr("ugo", *p)) {
				bits = copied_bits(before, find_letter(who_letters, *p)->mask);
				++p;
			} else {
				for (const mode_letter *l; (l = find_letter(perm_letters, *p)); ++p)
					if (l->letter != 'X' || S_ISDIR(before) || (before & 0111))
						bits |= l->mask;
			}
			if (bits) {
				bits &= who ? who : ~umask_bits;
				if (op == '-')
					mode &= ~bits;
				else
					mode |= bits;
			}
			if (!*p || *p == ',')
				break;
		}
	}
	*current_mode = mode;
	return 1;
}
