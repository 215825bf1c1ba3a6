// modprobe's view of the modules: the dependency file and the
// configuration file read into one table, and a name resolved into the
// modules to load, dependencies first.
#pragma once

#include <cstdio>

struct module_record {
	char *name;
	char *path;    // the module file; null for an alias
	char *options; // parameters from the configuration; null when none
	bool is_alias;
	bool is_off;   // "alias NAME off" (or null): nothing to load
	unsigned char state; // during a resolution: unseen, on the path, done
	unsigned dep_count;
	char **deps;   // dependency names (for an alias: its target)
	module_record *next;
};

struct module_table {
	module_record *head, *tail;
	unsigned count;
	module_record **index; // by name, made by the first resolution
	unsigned index_size;
};

struct module_job {
	const char *name, *path;
	char *options;
};

struct module_jobs {
	module_job *jobs; // load order: every module after its dependencies
	unsigned count;
};

// Module names drop .ko from the 2.6 series on (every later release too),
// .o before it.
bool module_names_end_in_ko(const char *release);

// modules.dep: "FILE: DEPENDENCY..." lines, a backslash at the end going on
// in the next line. A FILE that is not absolute lies under module_dir.
void module_read_deps(FILE *fp, const char *module_dir, bool ko_names, module_table *table);

// The configuration file: "alias NAME MODULE" (MODULE "off" or "null" for
// none) and "options NAME TEXT" lines, # starting a comment.
void module_read_config(FILE *fp, module_table *table);

// Module names are the same whether written with '-' or '_'.
bool module_names_match(const char *a, const char *b);

enum module_resolution {
	MODULE_RESOLVED,   // jobs appended (none if a module was not found: said so)
	MODULE_TURNED_OFF, // an alias says off: nothing to do
};

// Appends NAME and what it needs to JOBS, each module once; a dependency
// cycle is cut where it closes. Modules not found are reported.
module_resolution module_resolve(module_table *table, const char *name, module_jobs *jobs);
