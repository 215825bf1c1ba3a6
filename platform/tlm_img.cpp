// Image classification, sizing and the flash write of the stand-in.
#include "tlm_flash.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Tells configuration files from firmware images, reports the size limits and writes an accepted
// upload into the flash directory. Limits are read from the environment at each call, with
// built-in fallbacks. The write and both load messages take the handle filled by tlmMsg_init,
// whose directory descriptor must be open for anything to be stored. The content alone decides
// whether the data becomes config.bin or image.bin.
unsigned size_setting(const char *name, unsigned fallback)
{
	const char *text = getenv(name);
	if (!text || !*text)
		return fallback;
	char *end;
	unsigned long value = strtoul(text, &end, 10);
	// Trailing text such as "8M", or a value too large for an int, gives the fallback instead of a
	// partly read number.
	return *end || value > 0x7fffffffUL ? fallback : (unsigned)value;
}

// A configuration file is an XML document.
int looks_like_config(const char *data, size_t len)
{
	size_t i = 0;
	while (i < len && isspace((unsigned char)data[i]))
		++i;
	// The loop leaves i no greater than len, so the subtraction cannot wrap, and memcmp runs only
	// when five bytes remain.
	return len - i >= 5 && memcmp(data + i, "<?xml", 5) == 0;
}

bool write_all(int fd, const char *buf, size_t len)
{
	while (len) {
		ssize_t n = write(fd, buf, len);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		// A write may take only part of the data; the next round continues with what is left.
		buf += n;
		len -= n;
	}
	return true;
}

// The data goes to a temporary name and is renamed over the target only
// when complete and synced, so the flash directory never holds a partial
// image. Termination is held off meanwhile for the same reason.
int store(int dir_fd, const char *name, const char *buf, size_t len)
{
	sigset_t block, saved;
	sigemptyset(&block);
	sigaddset(&block, SIGTERM);
	sigaddset(&block, SIGINT);
	sigaddset(&block, SIGHUP);
	sigprocmask(SIG_BLOCK, &block, &saved);

	char tmp[64];
	// The temporary file lies in the same directory as its target, because a rename is atomic only
	// within one file system. The pid keeps two processes from sharing a temporary name.
	snprintf(tmp, sizeof(tmp), ".%s.%d", name, (int)getpid());
	int result = -1;
	int fd = openat(dir_fd, tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
	if (fd >= 0) {
		bool ok = write_all(fd, buf, len) && fsync(fd) == 0;
		// close() stands first so that it runs even after a failed write; its own failure also
		// counts, as it can report a late write error.
		ok = close(fd) == 0 && ok;
		if (ok && renameat(dir_fd, tmp, dir_fd, name) == 0)
			result = 0;
		else
			unlinkat(dir_fd, tmp, 0);
	}
	// The saved mask is put back rather than the three signals unblocked, so one the caller had
	// already blocked stays blocked. A signal that arrived meanwhile is delivered here.
	sigprocmask(SIG_SETMASK, &saved, nullptr);
	return result;
}

} // namespace

unsigned tlmImg_getConfigFlashSize(void)
{
	return size_setting("ZELKOVA_CONFIG_FLASH_SIZE", 64 * 1024);
}

unsigned tlmImg_getImageFlashSize(void)
{
	return size_setting("ZELKOVA_IMAGE_FLASH_SIZE", 8 * 1024 * 1024);
}

unsigned tlmImg_getCorvaneImageTagSize(void)
{
	return size_setting("ZELKOVA_IMAGE_TAG_SIZE", 256);
}

int tlmImg_isConfigFileLikely(const char *data)
{
	// No length is passed in, so data must be readable for 512 bytes.
	return looks_like_config(data, 512);
}

int tlmImg_saveIfNameFromSocket(int sock, char *ifname)
{
	struct sockaddr_in local;
	socklen_t len = sizeof(local);
	if (getsockname(sock, (struct sockaddr *)&local, &len) < 0 || local.sin_family != AF_INET)
		return -1;
	struct ifaddrs *list;
	if (getifaddrs(&list) < 0)
		return -1;
	int result = -1;
	for (struct ifaddrs *ifa = list; ifa; ifa = ifa->ifa_next) {
		if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_INET)
			continue;
		// Both addresses are in network byte order and are compared as they stand.
		if (((struct sockaddr_in *)ifa->ifa_addr)->sin_addr.s_addr != local.sin_addr.s_addr)
			continue;
		snprintf(ifname, TLM_IFNAME_SIZE, "%s", ifa->ifa_name);
		result = 0;
		break;
	}
	freeifaddrs(list);
	return result;
}

void tlmImg_sendLoadStartingMsg(void *msg_handle, const char *ifname)
{
	char text[64];
	snprintf(text, sizeof(text), "load-starting %s", ifname);
	tlm_send_message(msg_handle, text);
}

void tlmImg_sendLoadDoneMsg(void *msg_handle)
{
	tlm_send_message(msg_handle, "load-done");
}

int tlmImg_writeImage(char *buf, int len, void *msg_handle)
{
	tlm_flash *f = (tlm_flash *)msg_handle;
	if (!buf || len <= 0 || !f || f->dir_fd < 0)
		return -1;
	// This comes before the tag check because a configuration file carries no tag and may be
	// shorter than one.
	if (looks_like_config(buf, len))
		return store(f->dir_fd, "config.bin", buf, len);
	if ((unsigned)len < tlmImg_getCorvaneImageTagSize())
		return -1;
	return store(f->dir_fd, "image.bin", buf, len);
}
