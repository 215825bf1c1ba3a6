// Sizes for people: "1.5k", "3.2M", or a count of fixed display units.
#include "zl.h"

const char *make_human_readable_str(unsigned long long size, unsigned long block_size,
                                    unsigned long display_unit)
{
	static const char unit_letters[] = "kMGT";
	static char buf[21];
	unsigned long long value = size * block_size;
	if (value == 0)
		return "0";
	if (display_unit) {
		value = (value + display_unit / 2) / display_unit;
		snprintf(buf, sizeof(buf), "%llu", value);
		return buf;
	}
	int steps = 0;
	unsigned tenths = 0;
	while (value >= 1024 && steps < 4) {
		tenths = (unsigned)(((value % 1024) * 10 + 512) / 1024);
		value /= 1024;
		++steps;
	}
	if (!steps) {
		snprintf(buf, sizeof(buf), "%llu", value);
		return buf;
	}
	// Rounding the tenths up to a whole carries into the value but keeps the unit.
	if (tenths == 10) {
		++value;
		tenths = 0;
	}
	snprintf(buf, sizeof(buf), "%llu.%u%c", value, tenths, unit_letters[steps - 1]);
	return buf;
}
