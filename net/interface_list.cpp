// The list of interfaces: names from /proc/net/dev, with their counters,
// and from the kernel's interface configuration (which adds aliases and
// interfaces /proc does not show), kept sorted by name.
#include "zl.h"
#include "net/interface.h"

#include <ctype.h>
#include <sys/ioctl.h>

namespace {

const char proc_net_dev[] = "/proc/net/dev";

interface_record *list_head, *list_tail;

// Every name the kernel's interface configuration lists; 0, or -1 after
// printing the error.
int read_interface_conf(void)
{
	int fd = interface_socket();
	ifconf ifc;
	int count = 30;
	ifc.ifc_buf = nullptr;
	for (;;) {
		ifc.ifc_len = (int)sizeof(ifreq) * count;
		ifc.ifc_buf = (char *)xrealloc(ifc.ifc_buf, ifc.ifc_len);
		if (ioctl(fd, SIOCGIFCONF, &ifc) < 0) {
			perror("SIOCGIFCONF");
			free(ifc.ifc_buf);
			return -1;
		}
		// A full answer may have been cut short: ask again with more room.
		if (ifc.ifc_len != (int)sizeof(ifreq) * count)
			break;
		count += 10;
	}
	for (int n = 0; n + (int)sizeof(ifreq) <= ifc.ifc_len; n += (int)sizeof(ifreq)) {
		ifreq *req = (ifreq *)(ifc.ifc_buf + n);
		char name[IFNAMSIZ];
		safe_strncpy(name, req->ifr_name, sizeof(name));
		interface_add(name);
	}
	free(ifc.ifc_buf);
	return 0;
}

// The interfaces of /proc/net/dev with their counters, up to the one named
// (all without a name); false when the file cannot be opened.
bool read_proc_net_dev(const char *target)
{
	FILE *fp = fopen(proc_net_dev, "r");
	if (!fp) {
		zl_perror_msg("Warning: cannot open %s. Limited output.", proc_net_dev);
		return false;
	}
	char *line;
	int version = 0;
	for (int n = 0; (line = zl_get_chomped_line_from_file(fp)); ++n) {
		if (n == 1)
			version = proc_net_dev_version(line);
		char name[IFNAMSIZ];
		const char *counters = n < 2 ? nullptr : proc_net_dev_name(name, line);
		if (counters) {
			interface_record *ife = interface_add(name);
			proc_net_dev_counters(&ife->stats, counters, version);
			ife->stats_valid = 1;
		}
		free(line);
		if (counters && target && strcmp(name, target) == 0)
			break;
	}
	fclose(fp);
	return true;
}

} // namespace

interface_record *interface_list(void)
{
	return list_head;
}

int interface_name_compare(const char *a, const char *b)
{
	size_t run = 0; // where the digit run holding the current position begins
	size_t i = 0;
	for (; a[i] == b[i]; ++i) {
		if (!a[i])
			return 0;
		if (!isdigit((unsigned char)a[i]))
			run = i + 1;
	}
	if (isdigit((unsigned char)a[i]) && isdigit((unsigned char)b[i])) {
		unsigned long na = strtoul(a + run, nullptr, 10), nb = strtoul(b + run, nullptr, 10);
		if (na != nb)
			return na < nb ? -1 : 1;
	}
	return (unsigned char)a[i] - (unsigned char)b[i];
}

interface_record *interface_add(const char *name)
{
	// Names mostly arrive in order, so the search starts at the end.
	interface_record *ife = list_tail;
	for (; ife; ife = ife->prev) {
		int n = interface_name_compare(ife->name, name);
		if (n == 0)
			return ife;
		if (n < 0)
			break;
	}
	interface_record *rec = (interface_record *)xcalloc(1, sizeof(*rec));
	safe_strncpy(rec->name, name, sizeof(rec->name));
	interface_record **nextp = ife ? &ife->next : &list_head;
	rec->prev = ife;
	rec->next = *nextp;
	if (rec->next)
		rec->next->prev = rec;
	else
		list_tail = rec;
	*nextp = rec;
	return rec;
}

int proc_net_dev_version(const char *header)
{
	if (strstr(header, "compressed"))
		return 2;
	if (strstr(header, "bytes"))
		return 1;
	return 0;
}

const char *proc_net_dev_name(char name[IFNAMSIZ], const char *line)
{
	const char *p = zl_skip_whitespace(line);
	const char *colon = strchr(p, ':');
	if (!colon)
		return nullptr;
	const char *end = colon;
	// "eth0:1:" is the alias eth0:1, not eth0 with counters "1:...".
	const char *q = colon + 1;
	while (isdigit((unsigned char)*q))
		++q;
	if (q > colon + 1 && *q == ':')
		end = q;
	size_t n = end - p;
	if (n > IFNAMSIZ - 1)
		n = IFNAMSIZ - 1;
	memcpy(name, p, n);
	name[n] = '\0';
	return end + 1;
}

void proc_net_dev_counters(interface_stats *s, const char *counters, int version)
{
	memset(s, 0, sizeof(*s));
	switch (version) {
	case 2:
		sscanf(counters, "%llu%llu%llu%llu%llu%llu%llu%llu%llu%llu%llu%llu%llu%llu%llu%llu",
		       &s->rx_bytes, &s->rx_packets, &s->rx_errors, &s->rx_dropped, &s->rx_fifo_errors,
		       &s->rx_frame_errors, &s->rx_compressed, &s->rx_multicast, &s->tx_bytes,
		       &s->tx_packets, &s->tx_errors, &s->tx_dropped, &s->tx_fifo_errors, &s->collisions,
		       &s->tx_carrier_errors, &s->tx_compressed);
		break;
	case 1:
		sscanf(counters, "%llu%llu%llu%llu%llu%llu%llu%llu%llu%llu%llu%llu%llu", &s->rx_bytes,
		       &s->rx_packets, &s->rx_errors, &s->rx_dropped, &s->rx_fifo_errors,
		       &s->rx_frame_errors, &s->tx_bytes, &s->tx_packets, &s->tx_errors, &s->tx_dropped,
		       &s->tx_fifo_errors, &s->collisions, &s->tx_carrier_errors);
		break;
	default:
		sscanf(counters, "%llu%llu%llu%llu%llu%llu%llu%llu%llu%llu%llu", &s->rx_packets,
		       &s->rx_errors, &s->rx_dropped, &s->rx_fifo_errors, &s->rx_frame_errors,
		       &s->tx_packets, &s->tx_errors, &s->tx_dropped, &s->tx_fifo_errors, &s->collisions,
		       &s->tx_carrier_errors);
		break;
	}
}

int interface_read_all(void)
{
	read_proc_net_dev(nullptr);
	return read_interface_conf();
}

interface_record *interface_lookup(const char *name)
{
	if (!read_proc_net_dev(name))
		read_interface_conf();
	return interface_add(name);
}
