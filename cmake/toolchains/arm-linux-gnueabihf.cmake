# Cross-building for 32-bit ARM Linux with hardware floating point (Raspberry Pi OS 32-bit) with
# Debian's arm-linux-gnueabihf compilers (packages g++-arm-linux-gnueabihf):
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm-linux-gnueabihf.cmake
# Programs built this way run on the target, or here under qemu-arm -L /usr/arm-linux-gnueabihf.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
# Without the notes that GCC 7.1 changed how some arguments are passed: they
# matter only when linking with code built by older compilers.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
# Programs (compilers, tools) from the build machine; libraries, headers and
# packages only from the target's tree.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
