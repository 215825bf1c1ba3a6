/*
 * Tries the port, host, connection and regular expression helpers, including those that end the
 * process on failure. The network tests stay on the loopback interface, with ports the kernel
 * picks, so they need no outside host. Death tests compare the exit status and the message.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "zl.h"

namespace {
// A TCP socket bound to an ephemeral loopback port; listening when asked.
int loopback_socket(bool listening, sockaddr_in *addr)
{
	int fd = socket(AF_INET, SOCK_STREAM, 0);
	memset(addr, 0, sizeof(*addr));
	addr->sin_family = AF_INET;
	addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t len = sizeof(*addr);
	EXPECT_EQ(bind(fd, (sockaddr *)addr, sizeof(*addr)), 0);
	// Binding to port 0 lets the kernel choose; reading the address back gives callers the real
	// port.
	EXPECT_EQ(getsockname(fd, (sockaddr *)addr, &len), 0);
	if (listening) {
		EXPECT_EQ(listen(fd, 1), 0);
	}
	return fd;
}
} // namespace

TEST(NetLookup, Ports)
{
	struct Case {
		const char *text;
		uint16_t fallback, port;
	} cases[] = {
		{nullptr, 23, 23}, {"80", 0, 80}, {"0", 9, 0}, {"65535", 0, 65535}, {"http", 0, 80},
		{"65536", 7, 7}, {"-1", 7, 7}, {"12x", 7, 7}, {"", 7, 7}, {"no-such-service", 69, 69},
	};
	for (const auto &c : cases)
		EXPECT_EQ(zl_lookup_port(c.text, "tcp", c.fallback), htons(c.port)) << (c.text ? c.text : "(null)");
}

TEST(NetLookup, HostAndConnect)
{
	sockaddr_in addr;
	// Filled with ones so that a port left unset would not read as zero.
	memset(&addr, 0xff, sizeof(addr));
	zl_lookup_host(&addr, "127.0.0.1");
	EXPECT_EQ(addr.sin_family, AF_INET);
	EXPECT_EQ(addr.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
	EXPECT_EQ(addr.sin_port, 0);

	sockaddr_in server;
	int listener = loopback_socket(true, &server);
	int fd = xconnect(&server);
	EXPECT_GE(fd, 0);
	int peer = accept(listener, nullptr, nullptr);
	EXPECT_GE(peer, 0);
	close(peer);
	close(fd);
	close(listener);
}

TEST(NetLookupDeathTest, ConnectionRefused)
{
	zl_applet_name = "wget";
	sockaddr_in closed;
	// Bound but not listening, the socket keeps the port taken while connections are refused, so
	// it stays open until the check is over.
	int fd = loopback_socket(false, &closed);
	EXPECT_EXIT(xconnect(&closed), testing::ExitedWithCode(1),
		    "^wget: Unable to connect to remote host \\(127\\.0\\.0\\.1\\): Connection refused\n$");
	close(fd);
}

TEST(RegexDeathTest, BadPatternDies)
{
	zl_applet_name = "grep";
	regex_t re;
	xregcomp(&re, "a[0-9]+", REG_EXTENDED);
	EXPECT_EQ(regexec(&re, "xa42", 0, nullptr, 0), 0);
	regfree(&re);
	EXPECT_EXIT(xregcomp(&re, "a[", 0), testing::ExitedWithCode(1), "^grep: xregcomp: .+\n$");
}
