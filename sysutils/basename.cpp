// basename: the last component of a name, without a given suffix.
#include "zl.h"
#include "applets.h"

int basename_main(int argc, char **argv)
{
	if (argc < 2 || argc > 3)
		zl_show_usage();
	char *name = zl_get_last_path_component(argv[1]);
	if (argc == 3) {
		size_t len = strlen(name), suffix_len = strlen(argv[2]);
		if (suffix_len < len && strcmp(name + len - suffix_len, argv[2]) == 0)
			name[len - suffix_len] = '\0';
	}
	puts(name);
	zl_fflush_stdout_and_exit(0);
}
