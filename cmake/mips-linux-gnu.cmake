# Cross build for the device: 32-bit big-endian MIPS (mips32r2, o32 ABI,
# glibc) with Debian's g++-mips-linux-gnu.
#   cmake -S . -B build-mips -DCMAKE_TOOLCHAIN_FILE=cmake/mips-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)

set(ZL_CROSS_PREFIX mips-linux-gnu-)
set(CMAKE_C_COMPILER ${ZL_CROSS_PREFIX}gcc)
set(CMAKE_CXX_COMPILER ${ZL_CROSS_PREFIX}g++)
set(CMAKE_STRIP ${ZL_CROSS_PREFIX}strip CACHE FILEPATH "")
set(CMAKE_FIND_ROOT_PATH /usr/mips-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian's compiler makes position-independent executables by default;
# the device runs plain executables, whose MIPS code is much smaller, and
# -mplt calls the shared C library through a PLT rather than the GOT.
set(CMAKE_C_FLAGS_INIT "-fno-pie -mplt")
set(CMAKE_CXX_FLAGS_INIT "-fno-pie -mplt")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-no-pie")

# CTest runs the unit tests under user-mode emulation, with the target's
# shared C library and loader from the cross compiler's sysroot.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-mips-static -L /usr/mips-linux-gnu)
