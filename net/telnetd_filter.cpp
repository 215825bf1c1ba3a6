// The telnet input filter: client bytes in, terminal bytes out. It runs
// on each read as it arrives and keeps its place in a command between
// reads, so no byte of a split sequence reaches the terminal and none of
// the data around it is lost.
#include "net/telnetd.h"
#include "byte_order.h"

namespace {

enum : unsigned char {
	IN_DATA,   // plain data
	IN_CR,     // data, right after a carriage return
	IN_IAC,    // after IAC
	IN_OPTION, // after IAC WILL, WONT, DO or DONT: the option byte follows
	IN_SB_OPTION, // after IAC SB: the option byte follows
	IN_SB,     // inside a subnegotiation, reading its parameters
	IN_SB_IAC, // after IAC inside a subnegotiation
};

// IAC SE: the end of a subnegotiation; only the window size matters here.
void end_subnegotiation(telnet_input *in)
{
	if (in->sb_option == TELNET_OPT_NAWS && in->sb_len == 4) {
		in->cols = zl_get_be16(in->sb_data);
		in->rows = zl_get_be16(in->sb_data + 2);
		in->size_changed = true;
	}
}

void add_parameter(telnet_input *in, unsigned char c)
{
	if (in->sb_len < sizeof(in->sb_data))
		in->sb_data[in->sb_len++] = c;
	else
		in->sb_len = sizeof(in->sb_data) + 1; // too long for any size we know
}

} // namespace

size_t telnet_filter_input(telnet_input *in, unsigned char *buf, size_t len)
{
	size_t kept = 0;
	in->size_changed = false;
	for (size_t i = 0; i < len; ++i) {
		unsigned char c = buf[i];
		switch (in->state) {
		case IN_CR:
			if (c == '\n' || c == '\0') {
				in->state = IN_DATA;
				break;
			}
			[[fallthrough]];
		case IN_DATA:
			if (c == TELNET_IAC) {
				in->state = IN_IAC;
			} else {
				buf[kept++] = c;
				in->state = c == '\r' ? IN_CR : IN_DATA;
			}
			break;
		case IN_IAC:
			if (c == TELNET_IAC) {
				buf[kept++] = c; // the escaped data byte 255
				in->state = IN_DATA;
			} else if (c == TELNET_SB) {
				in->state = IN_SB_OPTION;
			} else if (c >= TELNET_WILL && c <= TELNET_DONT) {
				in->state = IN_OPTION;
			} else {
				in->state = IN_DATA; // a two-byte command such as NOP or AYT
			}
			break;
		case IN_OPTION:
			in->state = IN_DATA;
			break;
		case IN_SB_OPTION:
			in->sb_option = c;
			in->sb_len = 0;
			in->state = IN_SB;
			break;
		case IN_SB:
			if (c == TELNET_IAC)
				in->state = IN_SB_IAC;
			else
				add_parameter(in, c);
			break;
		case IN_SB_IAC:
			if (c == TELNET_IAC) {
				add_parameter(in, c); // an escaped 255 among the parameters
				in->state = IN_SB;
			} else if (c == TELNET_SE) {
				end_subnegotiation(in);
				in->state = IN_DATA;
			} else {
				// A command cut into an unfinished subnegotiation: the
				// subnegotiation is dropped and the command read as usual.
				in->state = IN_IAC;
				--i;
			}
			break;
		}
	}
	return kept;
}
