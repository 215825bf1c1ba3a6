// ftpget: one file from an FTP server into a local file or standard output.
#include "zl.h"
#include "applets.h"
#include "net/ftp_client.h"
#include "net/wget_body.h"

#include <csignal>

enum { OPT_v = 1 << 0 };

int ftpgetput_main(int argc, char **argv)
{
	char *user = nullptr, *password = nullptr, *port_text = nullptr;
	unsigned opts = zl_getopt_ulflags(argc, argv, "vu:p:P:", &user, &password, &port_text);
	if (argc - optind != 3)
		zl_show_usage();
	const char *host = argv[optind], *local = argv[optind + 1], *remote = argv[optind + 2];
	unsigned long port = port_text ? zl_xgetularg10_bnd(port_text, 1, 65535) : 21;
	if (!user) {
		user = (char *)ftp_anonymous_user;
		if (!password)
			password = (char *)ftp_anonymous_password;
	}
	signal(SIGPIPE, SIG_IGN);

	sockaddr_in server;
	zl_lookup_host(&server, host);
	server.sin_port = htons((uint16_t)port);
	ftp_session s = {};
	s.verbose = opts & OPT_v;
	ftp_login(&s, &server, user, password ? password : "");
	ftp_command(&s, "TYPE I", nullptr);
	body_spec body = {};
	body.size_known = ftp_size(&s, "SIZE ", remote, &body.size);
	net_conn data;
	ftp_open_data(&s, &data);
	if (ftp_command(&s, "RETR ", remote) > 150)
		zl_error_msg_and_die("RETR: %s", s.text);

	// Opened only now, so that a refused or missing file leaves the local one alone.
	int fd = 1;
	if (strcmp(local, "-") != 0) {
		fd = output_open(local, false);
		output_remove_on_failure(local, fd);
	}
	body_copy(&data, fd, &body);
	ftp_finish(&s, &data);
	output_close(fd);
	output_complete();
	return 0;
}
