// qemu-launch: a native stand-in for the MIPS executable where the kernel
// cannot hand MIPS programs to the emulator itself (no binfmt_misc). It
// runs ZL_TARGET_EXE under qemu-mips-static with the name it was started
// under, so links named after applets still pick their applet.
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main(int argc, char **argv)
{
	char **args = static_cast<char **>(calloc(argc + 4, sizeof *args));
	if (!args)
		return 127;
	int n = 0;
	args[n++] = const_cast<char *>("qemu-mips-static");
	args[n++] = const_cast<char *>("-0");
	args[n++] = argv[0];
	args[n++] = const_cast<char *>(ZL_TARGET_EXE);
	for (int i = 1; i < argc; ++i)
		args[n++] = argv[i];
	execvp(args[0], args);
	perror("qemu-mips-static");
	return 127;
}
