# Cross-building for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64):
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The win32 thread model's compilers, whose programs need no pthread DLL.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ZEMBRATI_MINGW x86_64-w64-mingw32)

find_program(CMAKE_C_COMPILER NAMES ${ZEMBRATI_MINGW}-gcc-win32 ${ZEMBRATI_MINGW}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${ZEMBRATI_MINGW}-g++-win32 ${ZEMBRATI_MINGW}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${ZEMBRATI_MINGW}-windres)
find_program(CMAKE_DLLTOOL NAMES ${ZEMBRATI_MINGW}-dlltool REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${ZEMBRATI_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests built here run under wine (tools/wine-run.sh), in a prefix of the build tree.
set(CMAKE_CROSSCOMPILING_EMULATOR
    env ZEMBRATI_WINEPREFIX=${CMAKE_BINARY_DIR}/wine ${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run.sh)
