# Cross-builds the plug-in and its tests for 32-bit ARM (Debian armhf), the host's platform.
# Test programs run under qemu-user, so ctest and test discovery work on an x86 machine.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

# Debian's armhf -dev packages install into the multiarch directories of the machine's own
# root, so the root itself is searched too; the architecture above picks the arm subdirectory.
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_LIBRARY_PATH /usr/lib/arm-linux-gnueabihf)

# The programs run against the armhf libraries of the machine's multiarch directories, the
# ones they were linked with. /usr/arm-linux-gnueabihf holds the cross toolchain's own,
# older C library: loaded beside the multiarch libraries it crashes every program that
# starts a thread, so it is not the emulator's root.
# QUILLON_EMULATOR tells a test that it runs under qemu-user, where a few system calls are
# not translated.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm;-L;/;-E;QUILLON_EMULATOR=qemu-arm)
