// Pieces of the process tools that the unit tests reach directly.
#pragma once

#include <sys/sysinfo.h>
#include <ctime>

#include "procs/procps.h"

// Fills state, ppid, times, nice flags, rss (in pages) and comm from one
// line of /proc/PID/stat; the line is cut at its last ')'. 0 on success,
// -1 when the line is not a usable stat line.
int procps_parse_stat(char *line, process_record *rec);

// Turns a raw /proc/PID/cmdline buffer of n bytes (n < size of buf) into
// blank-separated text in place; returns its length.
int procps_flatten_cmdline(char *buf, int n);

// Replaces the word after "-p " in a pppd command line with '*'.
void ps_mask_ppp_password(char *cmdline);

// The clock-tick rate that a measured ticks-per-second ratio stands for.
unsigned top_hertz_for_ratio(unsigned ratio);

// CPU share in tenths of a percent for `ticks` used over `seconds`.
unsigned top_cpu_share(unsigned long ticks, unsigned hertz, double seconds);

// The seven-character RSS column: KiB up to 10240, then MiB with 'M'.
void top_size_text(char out[24], unsigned long rss);

// The sysinfo report for the given clock and kernel figures.
void sysinfo_print(const struct tm *now, const struct sysinfo *info);
