# Cross-building for 64-bit ARM Linux (Raspberry Pi 4 and 5 and other arm64
# boards) with Debian's g++-aarch64-linux-gnu:
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
#         [-DZEMBRATI_ARM64_ROOT=DIR]
# ZEMBRATI_ARM64_ROOT is an arm64 root with Pd's header and GoogleTest
# (tools/arm64-sysroot.sh makes one; `make arm64` passes it); without one the
# library alone builds, with this machine's Pd header.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ZEMBRATI_CROSS aarch64-linux-gnu)

find_program(CMAKE_C_COMPILER NAMES ${ZEMBRATI_CROSS}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${ZEMBRATI_CROSS}-g++ REQUIRED)

if(NOT ZEMBRATI_ARM64_ROOT AND DEFINED ENV{ZEMBRATI_ARM64_ROOT})
  set(ZEMBRATI_ARM64_ROOT $ENV{ZEMBRATI_ARM64_ROOT})
endif()
# The checks CMake compiles see the same root.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZEMBRATI_ARM64_ROOT)

set(CMAKE_FIND_ROOT_PATH ${ZEMBRATI_ARM64_ROOT} /usr/${ZEMBRATI_CROSS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests built here run under qemu's user-mode emulator, their libraries from the root.
if(ZEMBRATI_ARM64_ROOT)
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L ${ZEMBRATI_ARM64_ROOT})
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/${ZEMBRATI_CROSS})
endif()
