// init: the inittab entries and the pieces of init that share them.
#pragma once

#include <csignal>

enum : unsigned {
	INIT_SYSINIT = 0x01,
	INIT_RESPAWN = 0x02,
	INIT_ASKFIRST = 0x04,
	INIT_WAIT = 0x08,
	INIT_ONCE = 0x10,
	INIT_CTRLALTDEL = 0x20,
	INIT_SHUTDOWN = 0x40,
	INIT_RESTART = 0x80,
	INIT_WAITED_KINDS = 0xE9, // sysinit, wait, ctrlaltdel, shutdown, restart
	INIT_ONE_SHOT_KINDS = 0x19, // sysinit, wait, once
};

struct inittab_entry {
	int pid; // of the running instance, 0 when none runs
	char command[256];
	char terminal[32];
	inittab_entry *next;
	unsigned kind;
};

extern inittab_entry *init_entries;
extern char console_name[32];

// Where init_log sends a message.
enum { INIT_TO_LOG = 1, INIT_TO_CONSOLE = 2, INIT_TO_BOTH = 3 };
void init_log(int where, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

void add_inittab_entry(unsigned kind, const char *command, const char *terminal);
void read_inittab(void);
void remove_entry(inittab_entry *entry);

void configure_terminal(int fd);
// Why a terminal could not be opened, to the console and the log.
void log_terminal_failure(const char *terminal);
int start_entry(const inittab_entry *entry);
void run_entries(unsigned kind);
void wait_for_pid(int pid);
// Reaps every exited child; returns how many, or -1 when init has none.
int reap_children(void);

// Signal requests: the handlers only note them; init acts on them from its
// own flow, so no action ever runs inside another.
void init_catch_signals(void);
// Sleeps until a signal arrives, or at most that long when not negative.
void init_wait_for_event(long milliseconds = -1);
void init_handle_requests(void);
extern bool init_started; // start-up done: SIGHUP now reloads instead of restarting
extern int init_busy;     // inside a waited run: only the going-down requests act

// The reboot system call, made in a child that init waits for.
void init_reboot(int command);
[[noreturn]] void init_sleep_forever(void);
void bring_system_down(void);
