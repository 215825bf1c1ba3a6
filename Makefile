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
DEB_PACKAGES += gawk original-awk mawk hyperfine   # awk tests and bench/awk: peer awks

# The cross build for the device (32-bit big-endian MIPS) and what runs its
# tests under user-mode emulation.
MIPS_BUILD := build-mips
MIPS_PACKAGES := g++-mips-linux-gnu googletest qemu-user-static binfmt-support

.PHONY: all build deps run test install clean mips-deps mips test-mips size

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

clean:
	rm -rf build build-asan $(MIPS_BUILD)
