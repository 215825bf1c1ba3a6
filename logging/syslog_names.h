// The C library's syslog facility and priority name tables, searched in
// their stored order (first match wins).
#pragma once

// Name of the facility with this (already shifted) code, or null.
const char *syslog_facility_name(int code);
// Name of the priority level, or null.
const char *syslog_level_name(int level);
// Code of a facility or level name, compared without case; -1 if unknown.
int syslog_facility_code(const char *name);
int syslog_level_code(const char *name);
