#!/usr/bin/env bash
# The 32-bit Windows library and its tests under Wine: cross-compiles
# TABULA32.DLL, its import library and the test suite with MinGW-w64 for i686,
# runs the suite under Wine in a new Wine prefix, then runs the tests of files
# written on one system and read on the other (a Linux build against the
# Windows build's tool).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
jobs=$(nproc)

# The cross compiler, 32-bit Wine and GoogleTest's sources, when missing.
need=()
command -v i686-w64-mingw32-g++-posix >/dev/null 2>&1 || need+=(mingw-w64)
command -v wine >/dev/null 2>&1 || need+=(wine)
dpkg -s wine32 >/dev/null 2>&1 || need+=(wine32)
[ -f /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
if [ ${#need[@]} -gt 0 ]; then
  bash "$root/scripts/install-packages.sh" --i386 "${need[@]}"
fi

# A Wine prefix of its own, removed at the end. Windows are drawn by Wine's
# null display driver, so that message boxes work without a display; a crash
# ends the program instead of waiting in the debugger.
work="$(mktemp -d)"
export WINEPREFIX="$work/wine" WINEARCH=win32 WINEDEBUG=-all
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
wineboot -i >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /d '' /f \
  >/dev/null 2>&1
wineserver -w

# The cross build and its suite (engine_tests.exe runs under Wine through
# the toolchain's emulator).
cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/windows -j "$jobs"
echo "== tests (Windows build, under Wine) =="
ctest --test-dir build/windows --output-on-failure

# Files between the two systems.
cmake -S . -B build/windows-interop -DTABULA_WINDOWS_BUILD="$root/build/windows" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/windows-interop --target interop_tool -j "$jobs"
echo "== files between Linux and Windows =="
ctest --test-dir build/windows-interop -L windows --output-on-failure
