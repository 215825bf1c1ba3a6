// Look-ups in the C library's facilitynames and prioritynames tables.
#include "zl.h"
#include "logging/syslog_names.h"

#include <strings.h>

// The library defines the tables in its header with string constants in
// char pointers, which C++ warns about.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wwrite-strings"
#define SYSLOG_NAMES
#include <syslog.h>
#pragma GCC diagnostic pop

namespace {

const char *name_of(const CODE *table, int code)
{
	for (; table->c_name; ++table)
		if (table->c_val == code)
			return table->c_name;
	return nullptr;
}

int code_of(const CODE *table, const char *name)
{
	for (; table->c_name; ++table)
		if (strcasecmp(table->c_name, name) == 0)
			return table->c_val;
	return -1;
}

} // namespace

const char *syslog_facility_name(int code)
{
	return name_of(facilitynames, code);
}

const char *syslog_level_name(int level)
{
	return name_of(prioritynames, level);
}

int syslog_facility_code(const char *name)
{
	return code_of(facilitynames, name);
}

int syslog_level_code(const char *name)
{
	return code_of(prioritynames, name);
}
