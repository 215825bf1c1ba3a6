// The network interface record: what /proc/net/dev and the interface
// ioctls say about one interface, and the classic display of it.
#pragma once

#include <net/if.h>
#include <sys/socket.h>

#include "zl.h"

struct interface_stats {
	unsigned long long rx_packets, tx_packets, rx_bytes, tx_bytes;
	unsigned long long rx_errors, tx_errors, rx_dropped, tx_dropped;
	unsigned long long rx_multicast, rx_compressed, tx_compressed, collisions;
	unsigned long long rx_frame_errors, rx_fifo_errors, tx_carrier_errors, tx_fifo_errors;
};

struct interface_record {
	interface_record *prev, *next;     // the list, sorted by interface_name_compare
	char name[IFNAMSIZ];
	unsigned short type;               // hardware type (ARPHRD_*)
	unsigned short flags;              // IFF_*
	int metric, mtu, tx_queue_len;     // tx_queue_len -1: the kernel gave none
	ifmap map;
	sockaddr addr, dstaddr, broadaddr, netmask;
	int ipv4_known;
	unsigned char hwaddr[32];
	int stats_valid;
	interface_stats stats;
};

// ifconfig -a: show the interfaces that are down too.
extern int interface_opt_a;

// Prints the interfaces that are up (all with interface_opt_a), or the one
// named, and exits: 1 when an interface could not be fetched, else 0.
ZL_NORETURN void display_interfaces(const char *ifname);

// Reads the whole list from both sources; 0, or -1 when the interface
// configuration could not be read.
int interface_read_all(void);
// The record of the named interface, the list read up to it.
interface_record *interface_lookup(const char *name);
// Fills the record through the interface ioctls; 0, or -1 after the
// message when the interface cannot be fetched.
int interface_fetch(interface_record *ife);

// The datagram socket the interface ioctls go through, opened on first use.
int interface_socket(void);

// ---- pieces of the list and the display, reached by the unit tests too

// strcmp, except that digit runs compare as numbers: eth2 before eth10.
int interface_name_compare(const char *a, const char *b);
// The record of that name, inserted in order when it is new.
interface_record *interface_add(const char *name);
// The first record of the list.
interface_record *interface_list(void);
// The /proc/net/dev format from its second header line: 0, 1 or 2.
int proc_net_dev_version(const char *header);
// The interface name of a /proc/net/dev line (an alias "eth0:1" kept
// whole, at most IFNAMSIZ - 1 characters); the text after the name's ':',
// or null when the line has no ':'.
const char *proc_net_dev_name(char name[IFNAMSIZ], const char *line);
// The counters after the name, in the format of the version.
void proc_net_dev_counters(interface_stats *stats, const char *counters, int version);
// The whole display of one record, on standard output.
void interface_print(const interface_record *ife);
// "X bytes:N (I.F UNITB)" and end: the byte count of the RX and TX line.
void interface_print_bytes(unsigned long long bytes, const char *end);
// ifconfig's "hw ether" address: six bytes of one or two hexadecimal
// digits, ':' between them optional; 0, or -1 when the text is not that.
int ifconfig_hw_ether(unsigned char out[6], const char *text);
