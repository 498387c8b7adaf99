# Cross-compiles for 64-bit Arm Linux with Debian's cross toolchain (package
# g++-aarch64-linux-gnu); the programs and tests run under qemu-aarch64
# (package qemu-user) with the cross toolchain's loader and libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CROSS_PREFIX aarch64-linux-gnu)
set(CMAKE_CXX_COMPILER ${CROSS_PREFIX}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The cross loader is started by name, with the cross libraries' folder: where
# Debian's own arm64 libraries are installed too (the arm64 package's checks
# install them), the loader would otherwise take their C library, of another
# release than its own, and a program built of the two hangs after fork().
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/${CROSS_PREFIX}
    /usr/${CROSS_PREFIX}/lib/ld-linux-aarch64.so.1 --library-path /usr/${CROSS_PREFIX}/lib)
