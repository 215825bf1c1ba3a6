// libFuzzer target: shell input through the input layer, lexer, parser
// and tree display; inputs whose first byte is '=' go to arithmetic.
//
// Built with the other fuzz targets by `make fuzz-build`.
#include <sys/mman.h>

#include "cmdshell/shell.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	set_alias("ll", "ls -l ");
	set_alias("x", "x $(y) ");
	set_alias("q", "'a");
	set_var("v", "v+1", 0);
	return 0;
}

static void parse_all(const uint8_t *data, size_t size)
{
	int fd = memfd_create("fuzz", 0);
	if (fd < 0)
		return;
	if (write(fd, data, size) != (ssize_t)size) {
		close(fd);
		return;
	}
	lseek(fd, 0, SEEK_SET);
	set_input_fd(fd, 1);
	for (;;) {
		union node *n = parse_command(0);
		if (n == NODE_END_OF_INPUT)
			break;
		if (n)
			free(command_text(n));
	}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static arena_mark mark;
	static catch_frame frame;
	static char *text;
	arena_set_mark(&mark);
	catch_point = &frame;
	if (!sigsetjmp(frame.env, 0)) {
		if (size && data[0] == '=') {
			text = (char *)malloc(size);
			memcpy(text, data + 1, size - 1);
			text[size - 1] = 0;
			int err;
			arith_eval(text, &err);
		} else {
			parse_all(data, size);
		}
	}
	int_defer_depth = 0;
	free(text);
	text = nullptr;
	pop_all_inputs();
	reset_parser();
	arena_pop_mark(&mark);
	catch_point = nullptr;
	return 0;
}
