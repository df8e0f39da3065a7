# Cross build of the 32-bit Windows library (TABULA32.DLL) with MinGW-w64 for
# i686 (Debian package mingw-w64). Test programs run under Wine (packages wine
# and wine32), which CMake and CTest use as the emulator for every program the
# build runs.
#
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

# The compilers of the POSIX thread model: GoogleTest needs std::mutex, which
# the win32 thread model of this GCC lacks. The build links its runtimes
# (libgcc, libstdc++, winpthread) statically.
set(TABULA_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${TABULA_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TABULA_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TABULA_MINGW_PREFIX}-windres)
set(CMAKE_DLLTOOL ${TABULA_MINGW_PREFIX}-dlltool)

set(CMAKE_FIND_ROOT_PATH /usr/${TABULA_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(TABULA_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TABULA_WINE})
