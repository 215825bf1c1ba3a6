// wget and ftpget: a TCP connection read through a buffer, where every
// wait for input is bounded by the read time-out.
#pragma once

#include <cstddef>
#include <sys/types.h>

struct sockaddr_in;

struct net_conn {
	int fd;
	size_t pos, len; // the unread bytes of buf
	char buf[4096];
};

// Seconds a read waits for input before the transfer fails: TMOUT when
// it names a positive number (at most a year), otherwise 900.
int net_read_timeout(void);

// Called about once a second while a read waits or data flows (the
// progress bar); null when nobody needs it.
extern void (*net_tick)(void);

// Called before the message of a failure in mid-transfer (the progress
// bar ends its line first); null when nothing needs it.
extern void (*net_before_failure)(void);

// The failure of a transfer: the message in the common form, with the
// system error text when system_error is set, then exit status 1.
[[noreturn]] void net_transfer_failed(bool system_error, const char *fmt, ...)
	__attribute__((format(printf, 2, 3)));

// Milliseconds of the monotonic clock.
long long net_now_ms(void);

void conn_connect(net_conn *c, const sockaddr_in *addr);
void conn_close(net_conn *c);

// Up to n bytes; 0 at the end of the connection. A failed read or the
// time-out ends the program with "network read error".
size_t conn_read(net_conn *c, void *out, size_t n);

// One line without its LF into line (NUL-ended, at most size - 1 bytes);
// the rest of a longer line is read and dropped, and *cut says so. -1 when
// the connection ends before any byte of the line.
int conn_read_line(net_conn *c, char *line, size_t size, bool *cut);

// All n bytes, or the end of the program with "write error" (also when
// the peer takes nothing within the time-out).
void conn_write(net_conn *c, const char *data, size_t n);
