// Option parsing into a bit mask, one bit per option letter, with a small
// rules language (zl_opt_complementaly) for options that turn others on or
// off, conflict, or collect their arguments into a list.
//
// Rules: groups separated by ':'; in each, the first character names the
// option; then '-' switches to clearing, '~' to conflicts, '*' makes the
// option collect a list, and any other known option letter adds its bits.
#include "zl.h"

const char *zl_opt_complementaly;

namespace {

const struct option no_long_options[1] = {};

struct opt_entry {
	unsigned char opt;
	unsigned char list_count;
	uint32_t on_set;
	uint32_t off_set;
	uint32_t conflict_set;
	void **arg;
};

opt_entry *find_entry(opt_entry *table, unsigned char c)
{
	for (opt_entry *e = table; e->opt; ++e)
		if (e->opt == c)
			return e;
	return nullptr;
}

void apply_rules(opt_entry *table, const char *rules)
{
	while (*rules) {
		opt_entry scratch = {};
		opt_entry *target = find_entry(table, (unsigned char)*rules);
		if (!target)
			target = &scratch;
		uint32_t *set = &target->on_set;
		for (++rules; *rules && *rules != ':'; ++rules) {
			if (*rules == '-')
				set = &target->off_set;
			else if (*rules == '~')
				set = &target->conflict_set;
			else if (*rules == '*')
				++target->list_count;
			else if (opt_entry *other = find_entry(table, (unsigned char)*rules))
				*set |= other->on_set;
		}
		if (*rules == ':')
			++rules;
	}
}

} // namespace

const struct option *zl_applet_long_options = no_long_options;

uint32_t zl_getopt_ulflags(int argc, char **argv, const char *optstring, ...)
{
	opt_entry table[33] = {};
	va_list ap;
	va_start(ap, optstring);

	const unsigned char *s = (const unsigned char *)optstring;
	if (*s == '+' || *s == '-')
		++s;
	int n = 0;
	for (; *s && n < 32; ++s) {
		opt_entry &e = table[n];
		e.opt = *s;
		e.on_set = 1u << n;
		++n;
		if (s[1] == ':') {
			e.arg = va_arg(ap, void **);
			while (s[1] == ':')
				++s;
		}
	}
	va_end(ap);

	if (zl_opt_complementaly)
		apply_rules(table, zl_opt_complementaly);

	uint32_t result = 0;
	int c;
	while ((c = getopt_long(argc, argv, optstring, zl_applet_long_options, nullptr)) > 0) {
		opt_entry *e = find_entry(table, (unsigned char)c);
		if (!e)
			zl_show_usage();
		if (result & e->conflict_set)
			result |= ZL_OPT_CONFLICT;
		if (e->list_count)
			*(llist_node **)e->arg = llist_add_to(*(llist_node **)e->arg, optarg);
		else if (e->arg)
			*(char **)e->arg = optarg;
		result = (result & ~e->off_set) | e->on_set;
	}
	return result;
}

llist_node *llist_add_to(llist_node *head, char *data)
{
	llist_node *node = (llist_node *)xmalloc(sizeof(*node));
	node->data = data;
	node->link = head;
	return node;
}
