// telnetd: the pieces shared by the connection loop, the session start-up
// and the input filter.
#pragma once

#include <cstddef>
#include <sys/types.h>

// Telnet protocol bytes the server sends or understands.
enum : unsigned char {
	TELNET_SE = 240,
	TELNET_SB = 250,
	TELNET_WILL = 251,
	TELNET_DO = 253,
	TELNET_DONT = 254,
	TELNET_IAC = 255,
	TELNET_OPT_ECHO = 1,
	TELNET_OPT_SGA = 3,
	TELNET_OPT_NAWS = 31,
	TELNET_OPT_LFLOW = 33,
};

// What the input filter remembers between reads, so that a command or a
// CR NUL pair split across reads is recognised once the rest arrives.
struct telnet_input {
	unsigned char state;      // where in a sequence the last read ended
	unsigned char sb_option;  // the option of the subnegotiation being read
	unsigned char sb_len;     // parameter bytes seen so far
	unsigned char sb_data[4]; // the first four of them
	bool size_changed;        // a window size arrived during the last call
	unsigned short cols, rows;
};

// Removes telnet commands from len bytes read from the client, in place;
// returns how many data bytes are left at the start of buf. CR LF and
// CR NUL become CR, IAC IAC becomes one 255 byte, and a window size
// (NAWS) is left in cols and rows with size_changed set.
size_t telnet_filter_input(telnet_input *in, unsigned char *buf, size_t len);

// A new pseudo-terminal master, non-blocking, with its slave's name in
// slave (size bytes); -1 when none can be had.
int telnetd_open_pty(char *slave, size_t size);

// In the forked child: the slave as controlling terminal and standard
// streams, the issue file, then the login program. Never returns.
[[noreturn]] void telnetd_start_login(const char *slave, int highest_fd, const char *issue_file,
                                      const char *login);
