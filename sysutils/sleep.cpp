// sleep: pause for the sum of the given durations.
#include "zl.h"
#include "applets.h"

#include <climits>
#include <ctime>

namespace {

const zl_suffix_mult sleep_suffixes[] = {
	{"s", 1}, {"m", 60}, {"h", 3600}, {"d", 86400}, {nullptr, 0},
};

} // namespace

int sleep_main(int argc, char **argv)
{
	if (argc < 2)
		zl_show_usage();
	unsigned long total = 0;
	for (int i = 1; i < argc; ++i)
		total += zl_xgetularg_bnd_sfx(argv[i], 10, 0, 0xFFFFFFFFul - total, sleep_suffixes);
	// A 32-bit time_t cannot hold every total at once.
	while (total) {
		unsigned long chunk = total < (unsigned long)INT_MAX ? total : (unsigned long)INT_MAX;
		struct timespec ts = {(time_t)chunk, 0};
		if (nanosleep(&ts, nullptr) < 0)
			zl_perror_nomsg_and_die();
		total -= chunk;
	}
	return 0;
}
