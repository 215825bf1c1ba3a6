// insmod: loads one kernel module file, with its parameters, into the kernel.
#include "zl.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>

namespace {

// The options of the usage text are taken and ignored, and so is -s, which
// modprobe passes on: none of them changes how a module of the 2.6 series
// and later is loaded, and without this modprobe -q, -k and -s would hand
// their letters to insmod as the module file.
int first_operand(int argc, char **argv)
{
	int i = 1;
	while (i < argc && argv[i][0] == '-' && argv[i][1]) {
		const char *arg = argv[i++];
		if (strcmp(arg, "--") == 0)
			break;
		if (arg[1] == 'o') {
			if (!arg[2])
				++i;
		} else if (arg[1 + strspn(arg + 1, "fkvqLxs")]) {
			return i - 1;
		}
	}
	return i;
}

// Each parameter and a blank; one holding a blank goes in double quotes.
char *parameter_text(int count, char **params)
{
	size_t len = 1;
	for (int i = 0; i < count; ++i)
		len += strlen(params[i]) + 3;
	char *text = (char *)xmalloc(len), *end = text;
	*end = '\0';
	for (int i = 0; i < count; ++i)
		end += sprintf(end, strchr(params[i], ' ') ? "\"%s\" " : "%s ", params[i]);
	return text;
}

const char *failure_reason(int error)
{
	switch (error) {
	case ENOENT:
		return "Unknown symbol in module";
	case ESRCH:
		return "Module has wrong symbol version";
	case ENOEXEC:
		return "Invalid module format";
	case EINVAL:
		return "Invalid parameters";
	default:
		return strerror(error);
	}
}

} // namespace

int insmod_main(int argc, char **argv)
{
	int first = first_operand(argc, argv);
	if (first >= argc)
		zl_show_usage();
	const char *file = argv[first];
	char *params = parameter_text(argc - first - 1, argv + first + 1);

	int fd = open(file, O_RDONLY | O_CLOEXEC);
	struct stat st;
	if (fd < 0 || fstat(fd, &st) < 0)
		zl_perror_msg_and_die("cannot open module `%s'", file);
	void *image = MAP_FAILED;
	if ((unsigned long long)st.st_size > SIZE_MAX)
		errno = EFBIG;
	else
		image = mmap(nullptr, st.st_size, PROT_READ, MAP_SHARED, fd, 0);
	if (image == MAP_FAILED)
		zl_perror_msg_and_die("cannot mmap `%s'", file);

	long result = syscall(SYS_init_module, image, (size_t)st.st_size, params);
	if (result != 0)
		zl_perror_msg_and_die("cannot insert `%s': %s (%li)", file, failure_reason(errno), result);
	return 0;
}
