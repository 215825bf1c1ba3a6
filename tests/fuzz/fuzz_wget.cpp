// libFuzzer target: wget against a server whose every byte comes from
// the input: the HTTP status line, headers, redirections and plain or
// chunked bodies, or (first byte odd) the FTP replies, the PASV answer
// and the data. The second byte sets how many bytes each read returns.
#include "zl.h"
#include "applets.h"
#include "fuzz_support.h"

#include <netdb.h>

namespace {

void run_wget(void *arg)
{
	char **argv = (char **)arg;
	wget_main(5, argv);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	fuzz_init("wget");
	zl_applet_name = "wget";
	setenv("TMOUT", "1", 1);
	unsetenv("http_proxy");
	unsetenv("ftp_proxy");
	// The C library's buffers and tables for these are made once, outside
	// any run, as a sweep after a run must not free them.
	gethostbyname("127.0.0.1");
	getservbyname("http", "tcp");
	getservbyname("ftp", "tcp");
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 2)
		return 0;
	static char a0[] = "wget", a1[] = "-q", a2[] = "-O", a3[] = "-";
	static char http[] = "http://127.0.0.1:8080/dir/file", ftp[] = "ftp://u:p@127.0.0.1/dir/file";
	char *argv[] = {a0, a1, a2, a3, data[0] & 1 ? ftp : http, nullptr};
	fuzz_queue_stream(data + 2, size - 2, data[1] ? data[1] : 4096);
	optind = 0;
	fuzz_run(run_wget, argv);
	return 0;
}
