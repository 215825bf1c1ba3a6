// mount and umount: the option table, the loop-device set-up and the
// kernel's flag values they share.
#pragma once

#include <cstddef>

enum : unsigned long {
	MOUNT_RDONLY = 0x1,
	MOUNT_NOSUID = 0x2,
	MOUNT_NODEV = 0x4,
	MOUNT_NOEXEC = 0x8,
	MOUNT_SYNCHRONOUS = 0x10,
	MOUNT_REMOUNT = 0x20,
	MOUNT_NOATIME = 0x400,
	MOUNT_NODIRATIME = 0x800,
	MOUNT_BIND = 0x1000,
	MOUNT_MOVE = 0x2000,
	MOUNT_RECURSIVE = 0x4000,
	// Added to every request, as old kernels demand.
	MOUNT_MAGIC = 0xC0ED0000,
};

// What an option list asks for: kernel flags, the options the table does
// not know (comma-separated, null when there are none, for the file
// system itself) and whether the device is a file to reach through a loop
// device.
struct mount_options {
	unsigned long flags;
	char *data;
	bool loop;
};

// Applies one comma-separated option list (names matched without regard
// to case); several lists accumulate.
void mount_parse_options(const char *list, mount_options *opts);

// Attaches FILE to a free loop device that detaches itself once nothing
// uses it; read-only when *read_only is set, or set when FILE can only be
// read. Returns the open loop device (to be closed once the mount holds
// it) and its name in *device, or -1 after a message.
int mount_attach_loop_device(const char *file, bool *read_only, char **device);

// The loop device over FILE that is mounted already, or null: a second
// loop device over the same image would let two file systems write it.
char *mount_find_loop_device(const char *file);
