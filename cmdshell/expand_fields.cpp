// Field splitting: the result of an expansion broken into fields at the
// IFS bytes of the stretches that came from substitutions.
#include "shell.h"
#include "expand_parts.h"

static bool is_ifs_white(int c) { return c == ' ' || c == '\t' || c == '\n'; }

// Splits the result at text over the recorded regions.
void split_fields(char *text, const split_region *regions, field_collector *list)
{
	char *start = text;
	const char *ifs = ifs_value();
	int nul_only = 0;
	for (const split_region *r = regions; r; r = r->next) {
		char *p = text + r->begin;
		char *end = text + r->end;
		nul_only = r->nul_only;
		int white = 0;
		while (p < end) {
			char *q = p;
			if ((unsigned char)*p == MARK_ESCAPED && p + 1 < end)
				++p;
			int c = (unsigned char)*p;
			bool is_sep = nul_only ? c == 0 : (c && strchr(ifs, c));
			if (!is_sep) {
				++p;
				continue;
			}
			if (!nul_only)
				white = is_ifs_white(c);
			if (q == start && white) {
				start = ++p;
				continue;
			}
			*q = 0;
			add_field(list, start);
			++p;
			if (!nul_only) {
				// Absorb the separators that follow.
				while (p < end) {
					char *r2 = p;
					if ((unsigned char)*p == MARK_ESCAPED && p + 1 < end)
						++p;
					int d = (unsigned char)*p;
					if (!d || !strchr(ifs, d)) {
						p = r2;
						break;
					}
					if (!is_ifs_white(d)) {
						if (white) {
							++p;
							white = 0;
						} else {
							p = r2;
							break;
						}
					} else {
						++p;
					}
				}
			}
			start = p;
		}
	}
	if (*start || nul_only)
		add_field(list, start);
}
