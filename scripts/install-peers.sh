#!/usr/bin/env bash
# Installs the independent tools that the interoperability tests (CTest label
# "interop") compare our files with: Perl's XBase module (DBF read/write and
# NDX reading through XBase::Index), python3-dbf, python3-dbfread, shapelib's
# dbfdump and Xbase64 (library, headers and its command-line tools), plus
# util-linux for the small file system of the full-disk test. Packages already
# present are left alone; tests whose peer is missing skip with a reason.
set -euo pipefail
packages=(libdbd-xbase-perl python3 python3-dbf python3-dbfread shapelib
          libxbase64-bin libxbase64-dev util-linux)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${missing[@]}"
fi
