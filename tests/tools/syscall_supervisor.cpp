// Test tool, never installed: runs a program with chosen system calls handed
// to this process through a seccomp user-notification filter, so that tests
// can see exactly what a module loader or an interface tool asks the kernel
// for, and answer it, on a host where the real calls cannot run.
//
//   syscall_supervisor -l LOG [-a RULE]... -- PROGRAM [ARG]...
//
// RULE is CALL[:REQUEST][#N]=ANSWER[/BYTES]: CALL one of init_module,
// finit_module, delete_module, ioctl; REQUEST the ioctl request to trap
// (other requests reach the kernel); #N only the N-th trapped call of that
// kind; ANSWER 0 or an errno name; BYTES how much of an ioctl's argument to
// record. Each trapped call is appended to LOG as one JSON line. The exit
// status is PROGRAM's (128 + signal when it was killed); 125 on our own
// failures.
//
// It is built for the machine that runs the tests, also in a cross build:
// under user-mode emulation the filter traps the emulator's host calls.
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>

#include <map>
#include <string>
#include <vector>

#include "sha256.h"

#if defined(__x86_64__)
#define HOST_AUDIT_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define HOST_AUDIT_ARCH AUDIT_ARCH_AARCH64
#else
#error "syscall_supervisor: add this host's audit architecture"
#endif
#include <linux/audit.h>

namespace {

[[noreturn]] void fail(const char *what)
{
	fprintf(stderr, "syscall_supervisor: %s: %s\n", what, strerror(errno));
	exit(125);
}

[[noreturn]] void fail_text(const char *what)
{
	fprintf(stderr, "syscall_supervisor: %s\n", what);
	exit(125);
}

struct call_kind {
	const char *name;
	long number;
};

const call_kind call_kinds[] = {
	{"init_module", SYS_init_module},
	{"finit_module", SYS_finit_module},
	{"delete_module", SYS_delete_module},
	{"ioctl", SYS_ioctl},
};

struct rule {
	std::string call;
	unsigned long request = 0; // ioctl only
	long nth = 0;              // 0: every call without a rule of its own
	int error = 0;
	size_t bytes = 0;
};

long call_number(const std::string &name)
{
	for (const call_kind &kind : call_kinds)
		if (name == kind.name)
			return kind.number;
	return -1;
}

int errno_by_name(const std::string &name)
{
	if (name == "0")
		return 0;
	for (int e = 1; e < 4096; e++) {
		const char *known = strerrorname_np(e);
		if (known && name == known)
			return e;
	}
	fail_text(("unknown errno name " + name).c_str());
}

rule parse_rule(const char *text)
{
	std::string s(text);
	size_t eq = s.find('=');
	if (eq == std::string::npos)
		fail_text(("bad rule " + s).c_str());
	std::string lhs = s.substr(0, eq), rhs = s.substr(eq + 1);
	rule r;
	size_t hash = lhs.find('#');
	if (hash != std::string::npos) {
		r.nth = strtol(lhs.c_str() + hash + 1, nullptr, 10);
		lhs.resize(hash);
	}
	size_t colon = lhs.find(':');
	if (colon != std::string::npos) {
		r.request = strtoul(lhs.c_str() + colon + 1, nullptr, 0);
		lhs.resize(colon);
	}
	r.call = lhs;
	if (call_number(r.call) < 0)
		fail_text(("unknown call in rule " + s).c_str());
	if (r.call == "ioctl" && colon == std::string::npos)
		fail_text("an ioctl rule names its request");
	size_t slash = rhs.find('/');
	if (slash != std::string::npos) {
		r.bytes = strtoul(rhs.c_str() + slash + 1, nullptr, 0);
		rhs.resize(slash);
	}
	r.error = errno_by_name(rhs);
	return r;
}

// The filter: every named call, and ioctl with one of the named requests,
// goes to the supervisor; everything else to the kernel.
std::vector<sock_filter> build_filter(const std::vector<rule> &rules)
{
	std::vector<sock_filter> prog;
	std::vector<size_t> to_allow, to_notify;
	auto jump_if = [&](uint32_t value, std::vector<size_t> &target) {
		target.push_back(prog.size());
		prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0, 0));
	};
	prog.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
	to_allow.push_back(prog.size());
	prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, HOST_AUDIT_ARCH, 0, 0));
	prog.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
	std::vector<unsigned long> requests;
	for (const rule &r : rules) {
		if (r.call == "ioctl")
			requests.push_back(r.request);
	}
	for (const call_kind &kind : call_kinds)
		if (kind.number != SYS_ioctl)
			jump_if(kind.number, to_notify);
	if (!requests.empty()) {
		size_t not_ioctl = prog.size();
		prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_ioctl, 0, 0));
		// The low word of the request argument (little-endian hosts).
		prog.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])));
		for (unsigned long request : requests)
			jump_if(uint32_t(request), to_notify);
		to_allow.push_back(not_ioctl);
	}
	size_t allow = prog.size();
	prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
	size_t notify = prog.size();
	prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
	// The arch test and the ioctl test jump to "allow" when false; every
	// call test jumps to "notify" when true.
	for (size_t at : to_allow)
		prog[at].jf = uint8_t(allow - at - 1);
	for (size_t at : to_notify)
		prog[at].jt = uint8_t(notify - at - 1);
	if (prog.size() > 250)
		fail_text("too many rules");
	return prog;
}

// One byte of data with room for one descriptor, passed with SCM_RIGHTS.
struct fd_message {
	char data = 0;
	iovec iov = {&data, 1};
	alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
	msghdr msg = {};

	fd_message()
	{
		msg.msg_iov = &iov;
		msg.msg_iovlen = 1;
		msg.msg_control = control;
		msg.msg_controllen = sizeof control;
	}
};

void send_fd(int sock, int fd)
{
	fd_message m;
	cmsghdr *c = CMSG_FIRSTHDR(&m.msg);
	c->cmsg_level = SOL_SOCKET;
	c->cmsg_type = SCM_RIGHTS;
	c->cmsg_len = CMSG_LEN(sizeof(int));
	memcpy(CMSG_DATA(c), &fd, sizeof fd);
	if (sendmsg(sock, &m.msg, 0) != 1)
		fail("sendmsg");
}

int receive_fd(int sock)
{
	fd_message m;
	if (recvmsg(sock, &m.msg, 0) != 1)
		return -1;
	cmsghdr *c = CMSG_FIRSTHDR(&m.msg);
	if (!c || c->cmsg_type != SCM_RIGHTS)
		return -1;
	int fd;
	memcpy(&fd, CMSG_DATA(c), sizeof fd);
	return fd;
}

// Reads the traced process's memory a page at a time, so that a buffer
// ending just before an unmapped page still reads up to there.
size_t read_memory(pid_t pid, uint64_t address, void *out, size_t length)
{
	size_t done = 0;
	while (done < length) {
		uint64_t at = address + done;
		size_t room = 4096 - size_t(at % 4096);
		size_t step = length - done < room ? length - done : room;
		iovec local = {static_cast<char *>(out) + done, step};
		iovec remote = {reinterpret_cast<void *>(at), step};
		ssize_t n = process_vm_readv(pid, &local, 1, &remote, 1, 0);
		if (n <= 0)
			break;
		done += size_t(n);
	}
	return done;
}

std::string read_string(pid_t pid, uint64_t address)
{
	std::string text;
	if (!address)
		return text;
	char page[4096];
	while (text.size() < (1u << 20)) {
		size_t room = 4096 - size_t((address + text.size()) % 4096);
		size_t n = read_memory(pid, address + text.size(), page, room);
		const void *nul = memchr(page, 0, n);
		if (nul) {
			text.append(page, static_cast<const char *>(nul) - page);
			break;
		}
		text.append(page, n);
		if (n < room)
			break;
	}
	return text;
}

std::string json_text(const std::string &bytes)
{
	std::string out = "\"";
	for (unsigned char c : bytes) {
		if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
			char esc[8];
			snprintf(esc, sizeof esc, "\\u%04x", c);
			out += esc;
		} else {
			out += char(c);
		}
	}
	return out + "\"";
}

std::string hex(const unsigned char *data, size_t length)
{
	static const char digits[] = "0123456789abcdef";
	std::string out;
	for (size_t i = 0; i < length; i++) {
		out += digits[data[i] >> 4];
		out += digits[data[i] & 15];
	}
	return out;
}

struct supervisor {
	std::vector<rule> rules;
	std::map<std::string, long> seen; // calls so far, by CALL[:REQUEST]
	long total = 0;
	int log_fd = -1;

	const rule *rule_for(const std::string &call, unsigned long request, long nth) const
	{
		const rule *fallback = nullptr;
		for (const rule &r : rules) {
			if (r.call != call || (call == "ioctl" && uint32_t(r.request) != uint32_t(request)))
				continue;
			if (r.nth == nth)
				return &r;
			if (r.nth == 0 && !fallback)
				fallback = &r;
		}
		return fallback;
	}

	std::string describe(const seccomp_notif &req, const std::string &call, const rule *r)
	{
		pid_t pid = pid_t(req.pid);
		const auto *args = req.data.args;
		std::string line;
		if (call == "init_module") {
			// A bogus length must not exhaust our memory: no real module
			// image comes near this bound, and the digest of a longer one
			// covers what was read.
			const uint64_t most = uint64_t(256) << 20;
			std::vector<unsigned char> image(args[1] < most ? args[1] : most);
			size_t got = read_memory(pid, args[0], image.data(), image.size());
			unsigned char digest[32];
			sha256(image.data(), got, digest);
			line = ",\"len\":" + std::to_string(args[1]) + ",\"sha256\":\"" +
			       hex(digest, 32) + "\",\"head\":\"" + hex(image.data(), got < 64 ? got : 64) +
			       "\",\"params\":" + json_text(read_string(pid, args[2]));
		} else if (call == "finit_module") {
			char link[64], target[PATH_MAX];
			snprintf(link, sizeof link, "/proc/%d/fd/%d", pid, int(args[0]));
			ssize_t n = readlink(link, target, sizeof target - 1);
			target[n > 0 ? n : 0] = 0;
			line = ",\"fd_path\":" + json_text(target) + ",\"params\":" +
			       json_text(read_string(pid, args[1])) + ",\"flags\":" + std::to_string(args[2]);
		} else if (call == "delete_module") {
			line = ",\"name\":" + json_text(read_string(pid, args[0])) +
			       ",\"flags\":" + std::to_string(args[1]);
		} else {
			size_t bytes = r ? r->bytes : 0;
			std::vector<unsigned char> arg(bytes);
			size_t got = read_memory(pid, args[2], arg.data(), bytes);
			line = ",\"fd\":" + std::to_string(int(args[0])) + ",\"request\":" +
			       std::to_string(uint32_t(args[1])) + ",\"arg\":\"" + hex(arg.data(), got) + "\"";
		}
		return line;
	}

	void handle(int listener)
	{
		seccomp_notif req;
		memset(&req, 0, sizeof req);
		if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &req) < 0) {
			if (errno == EINTR || errno == ENOENT)
				return;
			fail("SECCOMP_IOCTL_NOTIF_RECV");
		}
		std::string call = "?";
		for (const call_kind &kind : call_kinds)
			if (req.data.nr == kind.number)
				call = kind.name;
		unsigned long request = call == "ioctl" ? req.data.args[1] : 0;
		std::string key = call == "ioctl" ? call + ":" + std::to_string(uint32_t(request)) : call;
		long nth = ++seen[key];
		const rule *r = rule_for(call, request, nth);
		std::string details = describe(req, call, r);
		// The process may have died and its pid been reused while we read.
		if (ioctl(listener, SECCOMP_IOCTL_NOTIF_ID_VALID, &req.id) < 0)
			return;
		std::string line = "{\"n\":" + std::to_string(++total) + ",\"call\":\"" + call +
		                   "\",\"pid\":" + std::to_string(req.pid) + details + "}\n";
		if (write(log_fd, line.data(), line.size()) != ssize_t(line.size()))
			fail("write log");
		seccomp_notif_resp resp;
		memset(&resp, 0, sizeof resp);
		resp.id = req.id;
		resp.error = r && r->error ? -r->error : 0;
		ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &resp);
	}
};

[[noreturn]] void run_program(int sock, const std::vector<sock_filter> &filter, char **argv)
{
	sock_fprog prog = {static_cast<unsigned short>(filter.size()),
	                   const_cast<sock_filter *>(filter.data())};
	if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) < 0)
		fail("PR_SET_NO_NEW_PRIVS");
	int listener = int(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER,
	                           SECCOMP_FILTER_FLAG_NEW_LISTENER, &prog));
	if (listener < 0)
		fail("seccomp");
	send_fd(sock, listener);
	close(listener);
	close(sock);
	execvp(argv[0], argv);
	fprintf(stderr, "syscall_supervisor: %s: %s\n", argv[0], strerror(errno));
	_exit(127);
}

} // namespace

int main(int argc, char **argv)
{
	supervisor sup;
	const char *log_path = nullptr;
	int opt;
	while ((opt = getopt(argc, argv, "+l:a:")) != -1) {
		switch (opt) {
		case 'l': log_path = optarg; break;
		case 'a': sup.rules.push_back(parse_rule(optarg)); break;
		default: return 125;
		}
	}
	if (!log_path || optind >= argc)
		fail_text("usage: syscall_supervisor -l LOG [-a RULE]... -- PROGRAM [ARG]...");
	sup.log_fd = open(log_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
	if (sup.log_fd < 0)
		fail(log_path);
	std::vector<sock_filter> filter = build_filter(sup.rules);

	int socks[2];
	if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, socks) < 0)
		fail("socketpair");
	pid_t child = fork();
	if (child < 0)
		fail("fork");
	if (child == 0) {
		close(socks[0]);
		run_program(socks[1], filter, argv + optind);
	}
	close(socks[1]);
	int listener = receive_fd(socks[0]);
	close(socks[0]);
	int pidfd = int(syscall(SYS_pidfd_open, child, 0));
	if (pidfd < 0)
		fail("pidfd_open");
	if (listener >= 0) {
		for (;;) {
			pollfd fds[2] = {{listener, POLLIN, 0}, {pidfd, POLLIN, 0}};
			if (poll(fds, 2, -1) < 0) {
				if (errno == EINTR)
					continue;
				fail("poll");
			}
			if (fds[0].revents & POLLIN)
				sup.handle(listener);
			else if (fds[1].revents)
				break;
		}
	}
	int status;
	while (waitpid(child, &status, 0) < 0)
		if (errno != EINTR)
			fail("waitpid");
	if (WIFSIGNALED(status))
		return 128 + WTERMSIG(status);
	return WEXITSTATUS(status);
}
