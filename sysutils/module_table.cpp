// modules.dep and the modprobe configuration, and the resolution of a
// module name into the modules to load.
#include "zl.h"
#include "sysutils/module_table.h"

#include <cctype>

namespace {

enum : unsigned char { UNSEEN, ON_PATH, DONE };

module_record *add_record(module_table *table, char *name)
{
	module_record *r = (module_record *)xcalloc(1, sizeof *r);
	r->name = name;
	++table->count;
	if (table->tail)
		table->tail->next = r;
	else
		table->head = r;
	table->tail = r;
	return r;
}

// Room for one more element in an array that only grows, doubling
// whenever its count reaches a power of two (its size follows from the
// count): no copy per element, even for a line of a million names.
void *grow(void *array, unsigned count, size_t element_size)
{
	if (count & (count - 1))
		return array;
	return xrealloc(array, (count ? 2 * count : 1) * element_size);
}

void add_dep(module_record *r, char *name)
{
	r->deps = (char **)grow(r->deps, r->dep_count, sizeof *r->deps);
	r->deps[r->dep_count++] = name;
}

bool ends_with(const char *text, size_t len, const char *suffix)
{
	size_t n = strlen(suffix);
	return len >= n && memcmp(text + len - n, suffix, n) == 0;
}

// The module name of a file: its last component without .ko or .o.
char *module_name_of(const char *file, size_t len, bool ko_names)
{
	const char *base = (const char *)memrchr(file, '/', len);
	base = base ? base + 1 : file;
	len -= base - file;
	if (ko_names && ends_with(base, len, ".ko"))
		len -= 3;
	else if (ends_with(base, len, ".o"))
		len -= 2;
	return zl_xstrndup(base, len);
}

void add_deps(module_record *r, char *text, bool ko_names)
{
	char *end = text + strlen(text);
	while (end > text && (isspace((unsigned char)end[-1]) || end[-1] == '\\'))
		--end;
	while (text < end) {
		text += strspn(text, " \t");
		size_t len = strcspn(text, " \t");
		if (text + len > end)
			len = end - text;
		// A text ending in '/' names no module.
		if (len && text[len - 1] != '/')
			add_dep(r, module_name_of(text, len, ko_names));
		text += len;
	}
}

char *cut_trailing_space(char *line)
{
	char *end = line + strlen(line);
	while (end > line && isspace((unsigned char)end[-1]))
		--end;
	*end = '\0';
	return end;
}

unsigned name_hash(const char *name)
{
	unsigned h = 5381;
	for (; *name; ++name)
		h = h * 33 + (unsigned char)(*name == '-' ? '_' : *name);
	return h;
}

// The slot of NAME's first record in the index, or the empty slot for it.
module_record **index_slot(const module_table *table, const char *name)
{
	unsigned mask = table->index_size - 1;
	for (unsigned i = name_hash(name) & mask;; i = (i + 1) & mask)
		if (!table->index[i] || module_names_match(table->index[i]->name, name))
			return &table->index[i];
}

// Open addressing, at most half full: a modules.dep of many thousand
// modules is searched as fast as a small one.
void make_index(module_table *table)
{
	table->index_size = 16;
	while (table->index_size < 2 * table->count)
		table->index_size *= 2;
	table->index = (module_record **)xcalloc(table->index_size, sizeof *table->index);
	for (module_record *r = table->head; r; r = r->next) {
		module_record **slot = index_slot(table, r->name);
		if (!*slot)
			*slot = r;
	}
}

module_record *find_record(const module_table *table, const char *name)
{
	if (table->index)
		return *index_slot(table, name);
	for (module_record *r = table->head; r; r = r->next)
		if (module_names_match(r->name, name))
			return r;
	return nullptr;
}

// The module record NAME stands for (following aliases) and its options:
// an alias's own options come before those of its target. Null when an
// alias turns it off or nothing is found (said so).
module_record *final_record(const module_table *table, const char *name, char **options, bool *off)
{
	module_record *r = find_record(table, name);
	const char *missing = name;
	*options = r ? r->options : nullptr;
	// More hops than records: the aliases go round in a circle.
	for (unsigned hops = 0; r && r->is_alias; ++hops) {
		if (r->is_off) {
			*off = true;
			return nullptr;
		}
		if (hops == table->count) {
			missing = name;
			r = nullptr;
			break;
		}
		missing = r->deps[0];
		r = find_record(table, missing);
		if (r && !*options)
			*options = r->options;
	}
	if (!r)
		zl_error_msg("module %s not found.", missing);
	return r;
}

void add_job(module_jobs *jobs, const module_record *r, char *options)
{
	jobs->jobs = (module_job *)grow(jobs->jobs, jobs->count, sizeof *jobs->jobs);
	jobs->jobs[jobs->count++] = {r->name, r->path, options};
}

} // namespace

bool module_names_end_in_ko(const char *release)
{
	char *rest;
	long major = strtol(release, &rest, 10);
	long minor = *rest == '.' ? strtol(rest + 1, nullptr, 10) : 0;
	return major > 2 || (major == 2 && minor >= 5);
}

bool module_names_match(const char *a, const char *b)
{
	for (;; ++a, ++b) {
		char ca = *a == '-' ? '_' : *a, cb = *b == '-' ? '_' : *b;
		if (ca != cb)
			return false;
		if (!ca)
			return true;
	}
}

void module_read_deps(FILE *fp, const char *module_dir, bool ko_names, module_table *table)
{
	module_record *current = nullptr;
	bool continued = false;
	char *line = nullptr;
	size_t size = 0;
	while (getline(&line, &size, fp) >= 0) {
		char *end = cut_trailing_space(line);
		if (end == line)
			continue;
		bool continues = end[-1] == '\\';
		if (continued) {
			if (current)
				add_deps(current, line, ko_names);
		} else if (char *colon = strchr(line, ':')) {
			*colon = '\0';
			char *file = zl_skip_whitespace(line);
			current = add_record(table, module_name_of(file, strlen(file), ko_names));
			current->path = *file == '/' ? zl_xstrdup(file) : concat_path_file(module_dir, file);
			add_deps(current, colon + 1, ko_names);
		} else {
			current = nullptr;
		}
		continued = continues;
	}
	free(line);
}

void module_read_config(FILE *fp, module_table *table)
{
	char *line = nullptr;
	size_t size = 0;
	while (getline(&line, &size, fp) >= 0) {
		line[strcspn(line, "#")] = '\0';
		cut_trailing_space(line);
		bool alias = strncmp(line, "alias", 5) == 0 && isspace((unsigned char)line[5]);
		bool options = strncmp(line, "options", 7) == 0 && isspace((unsigned char)line[7]);
		if (!alias && !options)
			continue;
		char *name = zl_skip_whitespace(line + (alias ? 5 : 7));
		char *rest = name + strcspn(name, " \t\n\v\f\r");
		if (!*rest)
			continue;
		*rest = '\0';
		rest = zl_skip_whitespace(rest + 1);
		if (alias) {
			module_record *r = add_record(table, zl_xstrdup(name));
			r->is_alias = true;
			r->is_off = strcmp(rest, "off") == 0 || strcmp(rest, "null") == 0;
			add_dep(r, zl_xstrdup(rest));
		} else if (module_record *r = find_record(table, name)) {
			free(r->options);
			r->options = zl_xstrdup(rest);
		}
	}
	free(line);
}

module_resolution module_resolve(module_table *table, const char *name, module_jobs *jobs)
{
	if (!table->index)
		make_index(table);
	for (module_record *r = table->head; r; r = r->next)
		r->state = UNSEEN;
	bool off = false;
	char *options;
	module_record *root = final_record(table, name, &options, &off);
	if (!root)
		return off ? MODULE_TURNED_OFF : MODULE_RESOLVED;

	// Depth first with a stack of our own (a long chain must not exhaust
	// the process stack). Dependencies are visited last to first, so the
	// last one named is loaded first, and a module is loaded once, after
	// everything it needs. A module met again while still on the path
	// closes a cycle: it is not entered twice.
	struct frame {
		module_record *record;
		char *options;
		unsigned deps_left;
	};
	unsigned depth = 1, room = 16;
	frame *stack = (frame *)xmalloc(room * sizeof *stack);
	stack[0] = {root, options, root->dep_count};
	root->state = ON_PATH;
	while (depth) {
		frame *top = &stack[depth - 1];
		if (!top->deps_left) {
			top->record->state = DONE;
			add_job(jobs, top->record, top->options);
			--depth;
			continue;
		}
		const char *dep = top->record->deps[--top->deps_left];
		module_record *child = final_record(table, dep, &options, &off);
		if (!child || child->state != UNSEEN)
			continue;
		if (depth == room)
			stack = (frame *)xrealloc(stack, (room *= 2) * sizeof *stack);
		stack[depth++] = {child, options, child->dep_count};
		child->state = ON_PATH;
	}
	free(stack);
	return MODULE_RESOLVED;
}
