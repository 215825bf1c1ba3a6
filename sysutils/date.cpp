// date: print the current time, a file's time or a given time in one of
// several formats, or set the system clock.
#include "zl.h"

#include <ctime>
#include <sys/stat.h>

namespace {

enum : uint32_t {
	OPT_R = 1 << 0, // RFC 2822 output
	OPT_s = 1 << 1, // set the clock
	OPT_u = 1 << 2, // UTC
	// 1 << 3 is -d, seen only through the text it sets
	OPT_r = 1 << 4, // the time of a file
	OPT_I = 1 << 5, // ISO 8601 output
};

enum iso_precision { ISO_NONE, ISO_DATE, ISO_HOURS, ISO_MINUTES, ISO_SECONDS };

void use_utc(void)
{
	static char tz_utc[] = "TZ=UTC0";
	if (putenv(tz_utc) != 0)
		zl_error_msg_and_die("%s", zl_msg_memory_exhausted);
}

// -I, -Ih, -Imin, -Iseconds...: the text may be any prefix of the word.
iso_precision parse_iso_precision(const char *word)
{
	if (!word)
		return ISO_DATE;
	size_t n = strlen(word);
	if (n < 5 && strncmp(word, "date", n) == 0)
		return ISO_DATE;
	if (n < 6 && strncmp(word, "hours", n) == 0)
		return ISO_HOURS;
	if (n < 8 && strncmp(word, "minutes", n) == 0)
		return ISO_MINUTES;
	if (n < 8 && strncmp(word, "seconds", n) == 0)
		return ISO_SECONDS;
	zl_show_usage();
}

// Forms with a colon, tried in order; the letters name the fields each
// fills: Year, Month, Day, hour, minute, second.
struct colon_form {
	const char *format, *fields;
};

const colon_form colon_forms[] = {
	{"%d:%d:%d", "hms"}, {"%d:%d", "hm"}, {"%d.%d-%d:%d:%d", "MDhms"}, {"%d.%d-%d:%d", "MDhm"},
	{"%d.%d.%d-%d:%d:%d", "YMDhms"}, {"%d.%d.%d-%d:%d", "YMDhm"},
};

bool parse_colon_form(const char *text, struct tm *tm)
{
	for (const colon_form &form : colon_forms) {
		int v[6];
		int want = (int)strlen(form.fields);
		if (sscanf(text, form.format, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != want)
			continue;
		for (int i = 0; i < want; ++i) {
			switch (form.fields[i]) {
			case 'Y': tm->tm_year = v[i] - 1900; break;
			case 'M': tm->tm_mon = v[i] - 1; break;
			case 'D': tm->tm_mday = v[i]; break;
			case 'h': tm->tm_hour = v[i]; break;
			case 'm': tm->tm_min = v[i]; break;
			case 's': tm->tm_sec = v[i]; break;
			}
		}
		return true;
	}
	return false;
}

// MMDDhhmm[[CC]YY][.ss]; a two-digit year counts from 1900.
bool parse_digits_form(const char *text, struct tm *tm)
{
	int year = -1;
	int n = sscanf(text, "%2d%2d%2d%2d%d", &tm->tm_mon, &tm->tm_mday, &tm->tm_hour, &tm->tm_min, &year);
	if (n < 4)
		return false;
	const char *dot = strchr(text, '.');
	if (dot && sscanf(dot + 1, "%2d", &tm->tm_sec) != 1)
		return false;
	if (n == 5)
		tm->tm_year = year >= 1900 ? year - 1900 : year;
	tm->tm_mon -= 1;
	return true;
}

time_t parse_date_string(const char *text, struct tm *tm)
{
	tm->tm_sec = tm->tm_min = tm->tm_hour = 0;
	bool ok = strchr(text, ':') ? parse_colon_form(text, tm) : parse_digits_form(text, tm);
	if (!ok)
		zl_error_msg_and_die(zl_msg_invalid_date, text);
	tm->tm_isdst = -1;
	time_t t = mktime(tm);
	if (t < 0)
		zl_error_msg_and_die(zl_msg_invalid_date, text);
	return t;
}

// A clock that cannot be set is reported; the date is still shown.
bool set_clock(time_t t)
{
	struct timespec ts = {t, 0};
	if (clock_settime(CLOCK_REALTIME, &ts) == 0)
		return true;
	zl_perror_msg("cannot set date");
	return false;
}

const char *output_format(iso_precision iso, bool rfc2822, bool utc)
{
	switch (iso) {
	case ISO_DATE: return "%Y-%m-%d";
	case ISO_HOURS: return utc ? "%Y-%m-%dT%HZ" : "%Y-%m-%dT%H%z";
	case ISO_MINUTES: return utc ? "%Y-%m-%dT%H:%MZ" : "%Y-%m-%dT%H:%M%z";
	case ISO_SECONDS: return utc ? "%Y-%m-%dT%H:%M:%SZ" : "%Y-%m-%dT%H:%M:%S%z";
	case ISO_NONE: break;
	}
	if (rfc2822)
		return utc ? "%a, %d %b %Y %H:%M:%S GMT" : "%a, %d %b %Y %H:%M:%S %z";
	return "%a %b %e %H:%M:%S %Z %Y";
}

// %s is written here from the 64-bit time: the C library of the 32-bit
// target computes it with a 32-bit time and gives -1 after January 2038.
// Every other conversion is left to strftime.
const char *with_epoch_seconds(const char *format, time_t when)
{
	if (!strstr(format, "%s"))
		return format;
	char seconds[24];
	int digits = snprintf(seconds, sizeof(seconds), "%lld", (long long)when);
	char *out = (char *)xmalloc(strlen(format) / 2 * digits + strlen(format) + 1), *q = out;
	for (const char *p = format; *p; ++p) {
		if (p[0] == '%' && p[1] == 's') {
			q = stpcpy(q, seconds);
			++p;
			continue;
		}
		*q++ = *p;
		if (p[0] == '%' && p[1]) // %% and the rest pass unchanged
			*q++ = *++p;
	}
	*q = 0;
	return out;
}

} // namespace

int date_main(int argc, char **argv)
{
	char *date_string = nullptr, *reference = nullptr, *iso_word = nullptr;
	zl_opt_complementaly = "d~ds:s~ds";
	uint32_t opts = zl_getopt_ulflags(argc, argv, "Rs:ud:r:I::", &date_string, &date_string, &reference,
					  &iso_word);
	if (opts & ZL_OPT_CONFLICT)
		zl_show_usage();
	bool utc = opts & OPT_u;
	if (utc)
		use_utc();
	iso_precision iso = (opts & OPT_I) ? parse_iso_precision(iso_word) : ISO_NONE;

	const char *format = nullptr;
	bool set_the_clock = opts & OPT_s;
	if (optind < argc) {
		if (argv[optind][0] == '+') {
			format = argv[optind] + 1;
		} else if (!date_string) {
			date_string = argv[optind];
			set_the_clock = true;
		}
	}

	time_t when;
	if (opts & OPT_r) {
		struct stat st;
		if (stat(reference, &st) != 0)
			// The old text, period and newline before the system's error included,
			// is what scripts around date match.
			zl_perror_msg_and_die("File '%s' not found.\n", reference);
		when = st.st_mtime;
	} else {
		when = time(nullptr);
	}
	struct tm tm;
	localtime_r(&when, &tm);

	int status = 0;
	if (date_string) {
		when = parse_date_string(date_string, &tm);
		if (set_the_clock && !set_clock(when))
			status = 1;
	}

	if (format && !*format) {
		putchar('\n');
		zl_fflush_stdout_and_exit(status);
	}
	if (!format)
		format = output_format(iso, opts & OPT_R, utc);
	if (strncmp(format, "%f", 2) == 0)
		format = "%Y.%m.%d-%H:%M:%S";
	char buf[200];
	size_t len = strftime(buf, sizeof(buf), with_epoch_seconds(format, when), &tm);
	buf[len] = '\0';
	puts(buf);
	zl_fflush_stdout_and_exit(status);
}
