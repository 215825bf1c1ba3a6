// The process scan: one record per process, read from /proc.
//
// ps, top, kill, killall and init all find processes through this
// interface; nothing else here reaches into /proc for them.
#pragma once

struct process_record {
	int pid;             // the /proc directory name
	char user[9];        // owner's name, or the uid in decimal
	char state[4];       // state letter, 'W' when swapped out, '<' or 'N' for nice, NUL
	unsigned long rss;   // resident size in KiB
	int ppid;
	unsigned pcpu;       // CPU share in tenths of a percent; left 0, top fills it
	unsigned long stime; // system-mode clock ticks
	unsigned long utime; // user-mode clock ticks
	char *cmdline;       // blank-separated command line, only when asked for; the caller frees it
	char comm[16];       // short command name
};

// The next process in /proc, or null once the directory is exhausted (the
// next call then starts a new pass). The record is static and rewritten by
// every call; with want_cmdline set, cmdline is filled (null for kernel
// threads). Dies with "Can't open /proc" when /proc cannot be opened.
process_record *procps_scan(int want_cmdline);

// The pids whose comm equals name over its first 15 characters, ended by 0;
// when none matches, the single value -1. The caller frees the array.
long *find_pid_by_name(const char *name);
