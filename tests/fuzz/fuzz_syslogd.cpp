// libFuzzer target: syslogd's path for one received datagram: split into
// messages, cleaned, filtered by priority, formatted into log lines,
// written to the log file (in the scratch directory) and forwarded to a
// remote log host (the local discard port). The first byte picks the
// priority limit and whether every message is forwarded.
#include "zl.h"
#include "logging/syslogd.h"
#include "fuzz_support.h"

#include <unistd.h>

namespace {

struct datagram {
	const char *data;
	size_t size;
};

void check_and_log(int priority, const char *message)
{
	if (strlen(message) > SYSLOGD_MAX_MESSAGE + 1)
		abort();
	for (const char *p = message; *p; ++p)
		if ((unsigned char)*p < 0x20)
			abort();
	log_line(priority, message);
}

void run_syslogd(void *arg)
{
	datagram *d = (datagram *)arg;
	syslogd_parse_datagram(d->data, d->size, check_and_log);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	fuzz_init("syslogd");
	fuzz_sweep_after_run = false; // a leak on the message path is a finding
	zl_applet_name = "syslogd";
	syslogd_conf.log_file = "messages";
	syslogd_conf.local = true;
	syslogd_conf.remote_host = "127.0.0.1";
	syslogd_conf.remote_port = 9;
	syslogd_conf.remote_limit = 7;
	memset(syslogd_conf.hostname, 'h', sizeof syslogd_conf.hostname - 1);
	open_remote();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (!size)
		return 0;
	syslogd_conf.local_limit = data[0] & 7;
	syslogd_conf.all_remote = data[0] & 8;
	datagram d = {(const char *)data + 1, size - 1};
	unlink("messages");
	fuzz_run(run_syslogd, &d);
	return 0;
}
