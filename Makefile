# Front door: `make run`, `make test`, `make install DESTDIR=...`.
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
	python3-pytest-xdist util-linux mount

.PHONY: all build deps run test install clean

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

clean:
	rm -rf build build-asan
