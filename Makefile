# Front door: `make run`, `make test`, `make install DESTDIR=...`; for the
# device: `make mips`, `make test-mips` and `make size`.
# CMake and Ninja do the building; this file only picks build directories
# and installs what a fresh Debian machine lacks.

SANITIZE ?= 0
ifeq ($(SANITIZE),1)
BUILD := build-asan
CMAKE_FLAGS := -DZL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
else
BUILD := build
CMAKE_FLAGS := -DCMAKE_BUILD_TYPE=Release
endif
JOBS ?= $(shell nproc)
DESTDIR ?= $(CURDIR)/$(BUILD)/rootfs

# Debian packages the build and the tests need; installed only when missing.
DEB_PACKAGES := cmake ninja-build g++ libgtest-dev python3 python3-pytest \
	python3-pytest-xdist tftp-hpa atftp tftpd-hpa inetutils-telnet iproute2 \
	python3-pyte tmux
# date and df tests: setpriv and unshare, and mount for a private tmpfs.
DEB_PACKAGES += util-linux mount
DEB_PACKAGES += lighttpd tinyproxy python3-pyftpdlib curl   # wget and ftpget tests: HTTP, proxy and FTP peers, curl as cross-check

# The cross build for the device (32-bit big-endian MIPS) and what runs its
# tests under user-mode emulation.
MIPS_BUILD := build-mips
MIPS_PACKAGES := g++-mips-linux-gnu googletest qemu-user-static binfmt-support

.PHONY: all build deps run test install clean mips-deps mips test-mips size \
	boot-deps boot-image boot test-boot boot-mips-image boot-mips test-boot-mips

all: build

deps:
	@tools/need-packages $(DEB_PACKAGES)

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

install: build
	DESTDIR=$(DESTDIR) cmake --install $(BUILD)

run: build
	@rm -rf $(BUILD)/rootfs
	@DESTDIR=$(CURDIR)/$(BUILD)/rootfs cmake --install $(BUILD) >/dev/null
	@cd $(BUILD)/rootfs && \
	PATH=$(CURDIR)/$(BUILD)/rootfs/bin:$(CURDIR)/$(BUILD)/rootfs/sbin:$(CURDIR)/$(BUILD)/rootfs/usr/bin:$(CURDIR)/$(BUILD)/rootfs/usr/sbin \
	exec $$( [ -e bin/sh ] && echo bin/sh || echo bin/zelkova )

test: build
	@rm -rf $(BUILD)/sanitizer-logs
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	@if [ -n "$$(ls -A $(BUILD)/sanitizer-logs 2>/dev/null)" ]; then \
		cat $(BUILD)/sanitizer-logs/*; echo "sanitizer reports: see above"; exit 1; fi

$(MIPS_BUILD)/build.ninja: | mips-deps
	cmake -S . -B $(MIPS_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DZL_STATIC=ON \
		-DCMAKE_TOOLCHAIN_FILE=cmake/mips-linux-gnu.cmake

mips-deps:
	@tools/need-packages $(DEB_PACKAGES) $(MIPS_PACKAGES)

mips: $(MIPS_BUILD)/build.ninja
	cmake --build $(MIPS_BUILD) -j $(JOBS)

# The skipped applet tests are listed with their reasons.
test-mips: mips-deps mips
	@tools/mips-emulation $(MIPS_BUILD)
	cd $(MIPS_BUILD) && ctest --output-on-failure -j $(JOBS)
	@grep -h '^SKIPPED' $(MIPS_BUILD)/Testing/Temporary/LastTest.log || true

size: build mips
	cmake --build $(MIPS_BUILD) -j $(JOBS) --target zelkova-dynamic
	@tools/size-report native=build/zelkova "mips static=$(MIPS_BUILD)/zelkova" \
		"mips dynamic=$(MIPS_BUILD)/zelkova-dynamic"

# The whole device in a virtual machine: a static native executable in an
# initramfs with the guest's files from boot/rootfs, booted with Debian's
# kernel under qemu. `make boot` lands at its console; `make test-boot`
# drives its life cycle from the host.
BOOT_BUILD := build-boot
BOOT_PACKAGES := linux-image-amd64 qemu-system-x86 cpio
BOOT_MODULES := e1000 dummy 8021q

boot-deps:
	@tools/need-packages $(DEB_PACKAGES) $(BOOT_PACKAGES)

$(BOOT_BUILD)/build.ninja: | boot-deps
	cmake -S . -B $(BOOT_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DZL_STATIC=ON

boot-image: $(BOOT_BUILD)/build.ninja
	cmake --build $(BOOT_BUILD) -j $(JOBS) --target zelkova tftp_manager
	@release=$$(ls /boot/vmlinuz-* | sed 's,^/boot/vmlinuz-,,' | sort -V | tail -n 1) && \
	ln -sfn /boot/vmlinuz-$$release $(BOOT_BUILD)/kernel && echo x86_64 >$(BOOT_BUILD)/machine && \
	tools/make-initramfs $(BOOT_BUILD)/initramfs.cpio.gz $(BOOT_BUILD)/zelkova.stripped \
		$(BOOT_BUILD)/tests/tftp_manager core/applets.def boot/rootfs \
		/lib/modules/$$release $(BOOT_MODULES)

boot: boot-image
	tools/boot-vm $(BOOT_BUILD)

test-boot: boot-image
	cd tests/boot && ZELKOVA_BOOT_DIR=$(CURDIR)/$(BOOT_BUILD) \
		/usr/bin/python3 -m pytest -q -rs -p no:cacheprovider test_boot.py

# The same for the device's processor: the MIPS build in an initramfs,
# booted with a big-endian malta kernel cross-built once from Debian's
# linux-source into MIPS_KERNEL_CACHE (about 5 minutes on 15 cores).
MIPS_KERNEL_CACHE ?= $(HOME)/.cache/zelkova
MIPS_BOOT_PACKAGES := linux-source qemu-system-mips bc bison flex libssl-dev libelf-dev xz-utils cpio

boot-mips-image: mips
	@tools/need-packages $(MIPS_BOOT_PACKAGES)
	@kernel=$$(tools/build-mips-kernel $(MIPS_KERNEL_CACHE)) && \
	ln -sfn $$kernel/vmlinux $(MIPS_BUILD)/kernel && echo mips >$(MIPS_BUILD)/machine && \
	tools/make-initramfs $(MIPS_BUILD)/initramfs.cpio.gz $(MIPS_BUILD)/zelkova.stripped \
		$(MIPS_BUILD)/tests/tftp_manager core/applets.def boot/rootfs \
		$$kernel/lib/modules/$$(cat $$kernel/kernel-release) dummy 8021q

boot-mips: boot-mips-image
	tools/boot-vm $(MIPS_BUILD)

test-boot-mips: boot-mips-image
	cd tests/boot && ZELKOVA_BOOT_DIR=$(CURDIR)/$(MIPS_BUILD) \
		/usr/bin/python3 -m pytest -q -rs -p no:cacheprovider test_boot.py

clean:
	rm -rf build build-asan $(MIPS_BUILD) $(BOOT_BUILD)
