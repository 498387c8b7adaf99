# Builds for 32-bit x86 Linux with the native g++ and its 32-bit libraries
# (package g++-12-multilib). The kernel of a 64-bit build machine may not run
# 32-bit programs, so the programs and tests run under qemu-i386 (package
# qemu-user); naming the system makes CMake use that emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

# The kernel's asm/ headers serve both word sizes; Debian's gcc-multilib only
# links them into /usr/include, and it conflicts with the Arm cross compiler,
# so they are searched for last in their own directory instead.
set(CMAKE_CXX_COMPILER g++ -m32 -idirafter /usr/include/x86_64-linux-gnu)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-i386)
