// modprobe: loads a module after the modules it depends on, or removes
// modules, by running insmod and rmmod commands through the shell.
#include "zl.h"
#include "sysutils/module_table.h"

#include <sys/utsname.h>

namespace {

// Turns module names into insmod or rmmod commands. modprobe_main sets these flags while parsing
// options, and the helpers below read them. It then fills the module table and has module_resolve
// turn a name into jobs, which are walked forwards to load and backwards to remove, skipping
// modules already in the wanted state.
bool autoclean, dry_run, quiet, removing, use_syslog, verbose;

const char bad_dep_file[] = "could not parse modules.dep\n";

// The dependency file comes before the configuration because an options line attaches only to a
// record already in the table; in the other order, options for real modules would be dropped.
void read_table(module_table *table)
{
	struct utsname name;
	if (uname(&name) < 0)
		zl_error_msg_and_die(bad_dep_file);
	char *dir;
	zl_xasprintf(&dir, "/lib/modules/%s", name.release);
	char *dep_file = concat_path_file(dir, "modules.dep");
	FILE *fp = fopen(dep_file, "r");
	if (!fp) {
		free(dir);
		// The directory changes with the file, so that relative paths in this modules.dep resolve
		// under /lib/modules.
		dir = zl_xstrdup("/lib/modules");
		fp = fopen("/lib/modules/modules.dep", "r");
	}
	if (!fp)
		zl_error_msg_and_die(bad_dep_file);
	module_read_deps(fp, dir, module_names_end_in_ko(name.release), table);
	fclose(fp);
	free(dep_file);
	free(dir);
	static const char *const configs[] = {"/etc/modprobe.conf", "/etc/modules.conf", "/etc/conf.modules"};
	for (const char *config : configs) {
		if ((fp = fopen(config, "r"))) {
			module_read_config(fp, table);
			fclose(fp);
			// The first configuration file that opens is the only one read.
			break;
		}
	}
}

// 1 loaded, 0 not, -1 when /proc/modules cannot be read.
int loaded_state(const char *name)
{
	FILE *fp = fopen("/proc/modules", "r");
	if (!fp)
		return -1;
	int loaded = 0;
	char *line = nullptr;
	size_t size = 0;
	while (!loaded && getline(&line, &size, fp) >= 0) {
		line[strcspn(line, " \t\n")] = '\0';
		loaded = module_names_match(line, name);
	}
	free(line);
	fclose(fp);
	return loaded;
}

// Takes ownership of the command text and frees it. A dry run yields 0, so callers carry on as
// after a success.
int run_command(char *command)
{
	if (verbose)
		puts(command);
	// Flushed before the child starts, so that the echoed command precedes the child's output.
	zl_xfflush_stdout();
	int status = dry_run ? 0 : system(command);
	free(command);
	return status;
}

// Dependencies first; the status of the last command run.
int load_modules(const module_jobs *jobs)
{
	int status = 0;
	for (unsigned i = 0; i < jobs->count; ++i) {
		const module_job &job = jobs->jobs[i];
		// Only a definite 1 skips the module; when the state is unknown (-1), insmod runs anyway.
		if (loaded_state(job.name) == 1)
			continue;
		char *command;
		zl_xasprintf(&command, "insmod %s %s %s %s %s", use_syslog ? "-s" : "", autoclean ? "-k" : "",
		             quiet ? "-q" : "", job.path, job.options ? job.options : "");
		status = run_command(command);
	}
	return status;
}

// The module itself first, then what it needed; non-zero if any failed.
int remove_modules(const module_jobs *jobs)
{
	int failed = 0;
	// Testing before decrementing suits the unsigned index: a count of 3 visits 2, 1, 0, and a
	// count of 0 visits nothing.
	for (unsigned i = jobs->count; i-- > 0;) {
		const char *name = jobs->jobs[i].name;
		if (loaded_state(name) == 0)
			continue;
		char *command;
		zl_xasprintf(&command, "rmmod %s %s", use_syslog ? "-s" : "", name);
		if (run_command(command) != 0)
			failed = 1;
	}
	return failed;
}

// Returns 0 when an alias turns the name off or no rmmod failed, which includes modules that were
// not loaded. An empty job list means the name was not found and counts as failure.
int remove_named(module_table *table, const char *name)
{
	module_jobs jobs = {};
	if (module_resolve(table, name, &jobs) == MODULE_TURNED_OFF)
		return 0;
	if (jobs.count && remove_modules(&jobs) == 0)
		return 0;
	zl_error_msg("failed to remove module %s", name);
	return 1;
}

} // namespace

int modprobe_main(int argc, char **argv)
{
	int c;
	while ((c = getopt(argc, argv, "acdklnqrst:vVC:")) > 0) {
		switch (c) {
		case 'a':
		case 'd':
			break;
		case 'c':
		case 'l':
			return 0;
		case 'k':
			autoclean = true;
			break;
		case 'n':
			dry_run = true;
			break;
		case 'q':
			quiet = true;
			break;
		case 'r':
			removing = true;
			break;
		case 's':
			use_syslog = true;
			break;
		case 'v':
			verbose = true;
			break;
		case 't':
		case 'C':
			zl_error_msg_and_die("-t and -C not supported");
		default:
			zl_show_usage();
		}
	}

	module_table table = {};
	read_table(&table);
	if (!table.head)
		zl_error_msg_and_die(bad_dep_file);

	if (removing) {
		int status = 0;
		if (optind >= argc) {
			// "rmmod -a", run only when /proc/modules cannot tell what is loaded.
			module_job any = {"-a", nullptr, nullptr};
			module_jobs jobs = {&any, 1};
			if (remove_modules(&jobs) != 0) {
				zl_error_msg("failed to remove module %s", any.name);
				status = 1;
			}
		}
		for (int i = optind; i < argc; ++i)
			status |= remove_named(&table, argv[i]);
		zl_fflush_stdout_and_exit(status);
	}

	if (optind >= argc)
		// The trailing newline (an empty line follows) is part of the old text.
		zl_error_msg_and_die("No module or pattern provided\n");
	const char *name = argv[optind];
	module_jobs jobs = {};
	if (module_resolve(&table, name, &jobs) == MODULE_TURNED_OFF)
		zl_fflush_stdout_and_exit(0);
	if (!jobs.count)
		zl_error_msg_and_die("failed to load module %s", name);
	if (optind + 1 < argc) {
		// Parameters on the command line replace the configured ones.
		size_t len = 1;
		// Each argument needs one more byte for its space, and the initial 1 is for the NUL: "a=1"
		// and "b=2" give 1 + 4 + 4 = 9.
		for (int i = optind + 1; i < argc; ++i)
			len += strlen(argv[i]) + 1;
		char *options = (char *)xmalloc(len), *end = options;
		for (int i = optind + 1; i < argc; ++i)
			end += sprintf(end, "%s ", argv[i]);
		// The named module is the last job, since its dependencies precede it, so only it gets
		// these parameters. The count was checked above, so the index cannot wrap.
		jobs.jobs[jobs.count - 1].options = options;
	}
	if (load_modules(&jobs) != 0)
		zl_error_msg_and_die("failed to load module %s", name);
	zl_fflush_stdout_and_exit(0);
}
