// route: show the IPv4 routing table, or add and delete routes.
#include "zl.h"
#include "net/inet_addr.h"
#include "net/route_table.h"

#include <arpa/inet.h>
#include <net/route.h>
#include <sys/ioctl.h>

namespace {

// Without a verb the command prints the routing table through displayroutes; with one it turns the
// remaining words into a single rtentry and hands that to the kernel by ioctl. route_main settles
// the options and the verb, then change_route walks the words with take_word, which moves the
// argument pointer only on a match. The mask is checked after the last word, because it depends on
// the target and the flags together. change_route never returns: it exits with 0 or ends in an
// error.
enum { OPT_A = 1 << 0, OPT_n = 1 << 1, OPT_e = 1 << 2 };
enum { VERB_ADD = 1, VERB_DEL = 2 };
enum { TARGET_NET = 1, TARGET_HOST = 2 };

// The option words: 0x10 takes an argument, 0x20 is a route flag.
enum {
	WORD_TAKES_ARG = 0x10,
	WORD_IS_FLAG = 0x20,
	WORD_METRIC = 0x10,
	WORD_NETMASK,
	WORD_GATEWAY,
	WORD_MSS,
	WORD_WINDOW,
	WORD_IRTT,
	WORD_DEVICE,
	WORD_REJECT = 0x20,
	WORD_MOD,
	WORD_DYN,
	WORD_REINSTATE,
};

struct route_word {
	const char *name;
	unsigned char value;
};

const route_word verbs[] = {{"add", VERB_ADD}, {"del", VERB_DEL}, {"delete", VERB_DEL}, {nullptr, 0}};
// "-net" and "-host" arrive as "#net" and "#host" (see route_main).
const route_word target_kinds[] = {{"#net", TARGET_NET}, {"#host", TARGET_HOST}, {nullptr, 0}};
const route_word option_words[] = {
	{"metric", WORD_METRIC}, {"netmask", WORD_NETMASK}, {"gw", WORD_GATEWAY},
	{"gateway", WORD_GATEWAY}, {"mss", WORD_MSS}, {"window", WORD_WINDOW},
	{"irtt", WORD_IRTT}, {"dev", WORD_DEVICE}, {"device", WORD_DEVICE},
	{"reject", WORD_REJECT}, {"mod", WORD_MOD}, {"dyn", WORD_DYN},
	{"reinstate", WORD_REINSTATE}, {nullptr, 0},
};
// Indexed by the word's value less WORD_REJECT, so the order must follow the enum: "mod" is 0x21
// and picks entry 1, RTF_MODIFIED.
const unsigned short word_flags[] = {RTF_REJECT, RTF_MODIFIED, RTF_DYNAMIC, RTF_REINSTATE};

// The value of *argv in the table, stepping past it; 0 when it is not there.
int take_word(const route_word *table, char ***argv)
{
	// A null word ends the arguments and must not reach strcmp.
	if (**argv) {
		for (; table->name; ++table) {
			if (strcmp(table->name, **argv) == 0) {
				++*argv;
				return table->value;
			}
		}
	}
	// The pointer still stands on the unmatched word, so the caller can read it as something else,
	// such as a target without "#net" or a bare device name.
	return 0;
}

sockaddr_in *in_of(sockaddr *sa)
{
	return (sockaddr_in *)sa;
}

ZL_NORETURN void change_route(int verb, char **args)
{
	rtentry rt;
	// Later tests read these zeroes as "not given": a null rt_dev and a zero rt_genmask.
	memset(&rt, 0, sizeof(rt));
	int kind = take_word(target_kinds, &args);
	const char *target = *args++;
	if (!target)
		zl_show_usage();
	int isnet = INET_resolve(target, in_of(&rt.rt_dst), kind == TARGET_HOST);
	if (isnet < 0)
		zl_error_msg_and_die("resolving %s", target);
	// An explicit kind overrules what the resolver made of the address; kind is 0 when neither
	// word was there.
	if (kind)
		isnet = kind == TARGET_NET;
	rt.rt_flags = isnet ? RTF_UP : RTF_UP | RTF_HOST;

	const char *netmask_text = nullptr;
	bool have_gateway = false;
	while (*args) {
		char *word = *args;
		int w = take_word(option_words, &args);
		if (w & WORD_IS_FLAG) {
			rt.rt_flags |= word_flags[w - WORD_REJECT];
			continue;
		}
		if (!w) {
			// A bare word names the device, as the last word only.
			if (rt.rt_dev || args[1])
				zl_show_usage();
			rt.rt_dev = word;
			// take_word did not step past this word, so without the increment the loop would meet
			// it again.
			++args;
			continue;
		}
		char *arg = *args++;
		if (!arg)
			zl_show_usage();
		switch (w) {
		case WORD_METRIC:
			// The kernel keeps the metric plus one in a short.
			rt.rt_metric = (short)(zl_xgetularg10_bnd(arg, 0, 32766) + 1);
			break;
		case WORD_NETMASK:
			if (netmask_text)
				zl_show_usage();
			netmask_text = arg;
			if (INET_resolve(arg, in_of(&rt.rt_genmask), 0) < 0)
				zl_error_msg_and_die("resolving %s", arg);
			break;
		case WORD_GATEWAY: {
			if (have_gateway)
				zl_show_usage();
			have_gateway = true;
			int r = INET_resolve(arg, in_of(&rt.rt_gateway), 1);
			if (r < 0)
				zl_error_msg_and_die("resolving %s", arg);
			if (r > 0)
				zl_error_msg_and_die("gateway %s is a NETWORK", arg);
			rt.rt_flags |= RTF_GATEWAY;
			break;
		}
		case WORD_MSS:
			rt.rt_mss = zl_xgetularg10_bnd(arg, 64, 32768);
			rt.rt_flags |= RTF_MSS;
			break;
		case WORD_WINDOW:
			rt.rt_window = zl_xgetularg10_bnd(arg, 128, 2147483647);
			rt.rt_flags |= RTF_WINDOW;
			break;
		case WORD_IRTT: {
			// In clock ticks; the kernel keeps it in an unsigned short.
			unsigned long per_centisecond = sysconf(_SC_CLK_TCK) / 100;
			if (!per_centisecond)
				per_centisecond = 1;
			// At 1000 ticks a second the factor is 10 and the upper bound 6553, so the product is
			// at most 65530 and the cast loses nothing.
			rt.rt_irtt = (unsigned short)(zl_xgetularg10_bnd(arg, 0, 65535 / per_centisecond) *
						      per_centisecond);
			rt.rt_flags |= RTF_IRTT;
			break;
		}
		case WORD_DEVICE:
			if (rt.rt_dev)
				zl_show_usage();
			rt.rt_dev = arg;
			break;
		}
	}

	// Decided after the loop, since a device may still follow "reject".
	if ((rt.rt_flags & RTF_REJECT) && !rt.rt_dev)
		rt.rt_dev = (char *)"lo";

	uint32_t mask = in_of(&rt.rt_genmask)->sin_addr.s_addr;
	if (mask) {
		uint32_t inverse = ~ntohl(mask);
		if (rt.rt_flags & RTF_HOST)
			zl_error_msg_and_die("netmask %.8x and host route conflict", inverse);
		if (inverse & (inverse + 1))
			zl_error_msg_and_die("bogus netmask %s", netmask_text);
		if (in_of(&rt.rt_dst)->sin_addr.s_addr & ~mask)
			zl_error_msg_and_die("netmask and route address conflict");
	}
	// Must come after the checks above, which would take this full mask for a conflict with
	// RTF_HOST.
	if (verb == VERB_ADD && (rt.rt_flags & RTF_HOST)) {
		in_of(&rt.rt_genmask)->sin_family = AF_INET;
		in_of(&rt.rt_genmask)->sin_addr.s_addr = INADDR_NONE;
	}

	int fd = socket(AF_INET, SOCK_DGRAM, 0);
	if (fd < 0)
		zl_perror_msg_and_die("socket");
	if (ioctl(fd, verb == VERB_ADD ? SIOCADDRT : SIOCDELRT, &rt) < 0)
		zl_perror_msg_and_die("SIOC[ADD|DEL]RT");
	exit(0);
}

} // namespace

int route_main(int argc, char **argv)
{
	// "-net" and "-host" are words of a route, not options.
	for (int i = 1; i < argc; ++i)
		if (strcmp(argv[i], "-net") == 0 || strcmp(argv[i], "-host") == 0)
			argv[i][0] = '#';
	const char *family = nullptr;
	uint32_t opts = zl_getopt_ulflags(argc, argv, "A:ne", &family);
	if ((opts & OPT_A) && strcmp(family, "inet") != 0)
		zl_show_usage();
	char **args = argv + optind;
	if (!*args) {
		displayroutes((opts & OPT_n) ? INET_NUMERIC : 0, opts & OPT_e);
		zl_fflush_stdout_and_exit(0);
	}
	// args now stands on the word after the verb, and at least one must follow.
	int verb = take_word(verbs, &args);
	if (!verb || !*args)
		zl_show_usage();
	change_route(verb, args);
}
