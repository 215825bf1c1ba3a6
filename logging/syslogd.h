// syslogd's shared state and its message path: datagram parsing, the
// priority filter and the local, ring and remote outputs.
#pragma once

#include <cstddef>

#define SYSLOGD_SOCKET_PATH "/var/log/log"
#define SYSLOGD_MAX_MESSAGE 1024 // bytes read per datagram, clean characters per message

struct syslogd_config {
	const char *log_file;
	const char *remote_host; // null while remote logging is off
	int remote_port;
	int local_limit;
	int remote_limit;
	bool local;        // write local lines (file, or ring with -C)
	bool all_remote;   // -A: forward every message, not only tagged ones
	bool broadcast;    // -B
	char hostname[65];
};

extern syslogd_config syslogd_conf;

// Splits one received datagram into messages and hands each, cleaned of
// control characters, to emit with its priority.
void syslogd_parse_datagram(const char *buf, size_t len, void (*emit)(int priority, const char *message));

// Filters one message by priority and writes it to the configured outputs.
void log_line(int priority, const char *message);

// Opens the UDP socket towards the remote log host (retried per message
// while it fails).
void open_remote(void);
