#!/usr/bin/env bash
# Files written by TABULA32.DLL (under Wine) and by the Linux library, read
# and extended by the other side:
#   interop_check.sh LINUX_TOOL WINDOWS_TOOL [WINE]
# Both tools run the same work (interop_tool.c). The files each side writes
# must be equal byte for byte (but for the date of last update), each side
# must read the other's files as written, and after each side has appended to
# the other's files they must be equal again.
set -euo pipefail
linux_tool=$1
windows_tool=$2
wine=${3:-wine}
export WINEDEBUG=-all
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/linux" "$work/windows"
on_linux() { (cd "$1" && "$linux_tool" "${@:2}"); }
on_windows() { (cd "$1" && "$wine" "$windows_tool" "${@:2}"); }

echo "== written by TABULA32.DLL and by the Linux library: equal files"
on_windows "$work/windows" write
on_linux "$work/linux" write
"$linux_tool" compare "$work/windows" "$work/linux"

echo "== each side reads the other's files"
on_linux "$work/windows" check
on_windows "$work/linux" check

echo "== each side appends to the other's files; the first reads them back"
on_linux "$work/windows" append
on_windows "$work/linux" append
on_windows "$work/windows" check appended
on_linux "$work/linux" check appended
"$linux_tool" compare "$work/windows" "$work/linux"
echo "interop: all equal"
