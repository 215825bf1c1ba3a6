// sysinfo: process count, uptime, load averages and a memory table.
#include "zl.h"
#include "procs/procs_internal.h"

namespace {

// Kernel figures count in units of mem_unit bytes (0 meaning 1).
unsigned long long kib(unsigned long value, unsigned mem_unit)
{
	// The value is widened and multiplied before the division, so units smaller than 1 KiB are not
	// rounded away: 3 units of 512 bytes give 1.
	return (unsigned long long)value * (mem_unit ? mem_unit : 1) / 1024;
}

} // namespace

void sysinfo_print(const struct tm *now, const struct sysinfo *info)
{
	printf("Number of processes: %d\n", info->procs);

	// Hours 0 and 12 both leave 0 here and are printed as 12; 13 becomes 1.
	int hour = now->tm_hour % 12;
	printf(" %2d:%02d%s  up ", hour ? hour : 12, now->tm_min, now->tm_hour < 12 ? "am" : "pm");
	long up = info->uptime;
	// Each figure is the remainder within the next larger unit: 93784 seconds give 1 day, 2 hours
	// and 3 minutes.
	long days = up / 86400, hours = up / 3600 % 24, mins = up / 60 % 60;
	if (days)
		printf("%ld day%s, ", days, days == 1 ? "" : "s");
	if (hours)
		printf("%2ld:%02ld, ", hours, mins);
	else
		printf("%ld min, ", mins);

	const unsigned long *l = info->loads;
	// The loads are fixed-point numbers with 16 fraction bits: 98304 has the whole part 1 and the
	// fraction 32768, which times 100 and shifted by 16 is 50, so 1.50 is printed.
	printf("\nload average: 1 min:%lu.%02lu, 5 min:%lu.%02lu, 15 min:%lu.%02lu\n", l[0] >> 16,
	       (l[0] & 0xffff) * 100 >> 16, l[1] >> 16, (l[1] & 0xffff) * 100 >> 16, l[2] >> 16,
	       (l[2] & 0xffff) * 100 >> 16);

	unsigned unit = info->mem_unit;
	unsigned long long ram = kib(info->totalram, unit), free_ram = kib(info->freeram, unit);
	unsigned long long swap = kib(info->totalswap, unit), free_swap = kib(info->freeswap, unit);
	printf("%6s%13s%13s%13s%13s%13s\n", "", "total", "used", "free", "shared", "buffers");
	// Used is simply total less free, so buffers count as used.
	printf("%6s%13llu%13llu%13llu%13llu%13llu\n", "Mem:", ram, ram - free_ram, free_ram,
	       kib(info->sharedram, unit), kib(info->bufferram, unit));
	printf("%6s%13llu%13llu%13llu\n", "Swap:", swap, swap - free_swap, free_swap);
	printf("%6s%13llu%13llu%13llu\n", "Total:", ram + swap, ram + swap - free_ram - free_swap,
	       free_ram + free_swap);
}

int sysinfo_main(int argc, char **argv)
{
	(void)argc;
	(void)argv;
	time_t t = time(nullptr);
	// Cleared beforehand, so the report shows zeroes if the call below fails.
	struct sysinfo info = {};
	sysinfo(&info);
	sysinfo_print(localtime(&t), &info);
	return zl_xfflush_stdout();
}
