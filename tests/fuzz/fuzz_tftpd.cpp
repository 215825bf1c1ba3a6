// libFuzzer target: tftpd receiving one upload, every datagram of it
// from the input (each a 2-byte big-endian length, then its bytes): the
// request on the server socket, then the data packets, repeats, errors
// and strays of any kind. Waits pass at once on a fake clock; the flash
// writes land in the scratch directory, with small flash sizes.
#include "zl.h"
#include "applets.h"
#include "fuzz_support.h"

#include <sys/stat.h>

namespace {

void run_tftpd(void *)
{
	static char a0[] = "tftpd";
	char *argv[] = {a0, nullptr};
	tftpd_main(1, argv);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	fuzz_init("tftpd");
	zl_applet_name = "tftpd";
	char flash[600];
	snprintf(flash, sizeof flash, "%s/flash", fuzz_scratch());
	mkdir(flash, 0700);
	setenv("ZELKOVA_FLASH_DIR", flash, 1);
	setenv("ZELKOVA_CONFIG_FLASH_SIZE", "4096", 1);
	setenv("ZELKOVA_IMAGE_FLASH_SIZE", "8192", 1);
	setenv("ZELKOVA_IMAGE_TAG_SIZE", "256", 1);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_queue_datagrams(data, size);
	optind = 0;
	fuzz_run(run_tftpd, nullptr);
	unlink("flash/messages");
	return 0;
}
