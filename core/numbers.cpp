// Number conversions that show the applet's usage on malformed or
// out-of-range text, and one that only reports.
#include "zl.h"

#include <cctype>

long zl_xgetlarg(const char *arg, int base, long lower, long upper)
{
	int saved = errno;
	// strtol would silently skip leading blanks, so they are refused first.
	if (isspace((unsigned char)*arg))
		zl_show_usage();
	char *end;
	// Overflow shows only in errno, which strtol does not clear on success, so it must start at 0.
	errno = 0;
	long value = strtol(arg, &end, base);
	if (errno || end == arg || *end || value < lower || value > upper)
		zl_show_usage();
	errno = saved;
	return value;
}

unsigned long zl_xgetularg_bnd_sfx(const char *arg, int base, unsigned long lower,
                                   unsigned long upper, const zl_suffix_mult *suffixes)
{
	// strtoul would accept "-1" and wrap it round to a huge value, hence the test before the call.
	if (*arg == '-' || isspace((unsigned char)*arg))
		zl_show_usage();
	int saved = errno;
	char *end;
	errno = 0;
	unsigned long value = strtoul(arg, &end, base);
	if (errno || end == arg)
		zl_show_usage();
	errno = saved;
	// Values stay within 32 bits on every platform, as on the device.
	if (value > 0xFFFFFFFFul)
		zl_show_usage();
	if (suffixes) {
		for (; suffixes->suffix; ++suffixes) {
			if (strcmp(suffixes->suffix, end) == 0) {
				// Dividing first detects overflow without causing it: with mult 1024 the quotient
				// is 4194303, so a value of 4194304 is refused. A table entry must not have a mult
				// of 0.
				if (0xFFFFFFFFul / suffixes->mult < value)
					zl_show_usage();
				value *= suffixes->mult;
				end += strlen(end);
				break;
			}
		}
	}
	// An unmatched suffix leaves end on its text and fails here; the bounds apply to the
	// multiplied value.
	if (*end || value < lower || value > upper)
		zl_show_usage();
	return value;
}

unsigned long zl_xgetularg_bnd(const char *arg, int base, unsigned long lower, unsigned long upper)
{
	return zl_xgetularg_bnd_sfx(arg, base, lower, upper, nullptr);
}

unsigned long zl_xgetularg10_bnd(const char *arg, unsigned long lower, unsigned long upper)
{
	return zl_xgetularg_bnd(arg, 10, lower, upper);
}

unsigned long zl_xgetularg10(const char *arg)
{
	return zl_xgetularg10_bnd(arg, 0, 0xFFFFFFFFul);
}

// Base 0 lets the prefix decide: "010" is 8 and "0x10" is 16.
int safe_strtoul(const char *arg, unsigned long *value)
{
	int saved = errno;
	char *end;
	errno = 0;
	*value = strtoul(arg, &end, 0);
	if (errno || *end || end == arg)
		return 1;
	errno = saved;
	return 0;
}
