#!/usr/bin/env bash
# Installs the independent tools that the interoperability tests (CTest label
# "interop") compare our files with: Perl's XBase module (DBF read/write and
# NDX reading through XBase::Index), python3-dbf, python3-dbfread, shapelib's
# dbfdump, Xbase64 (library, headers and its command-line tools), GDAL's
# ogr2ogr (it writes the lower-case field names of shapefile tables), plus
# util-linux for the small file system of the full-disk test. Packages already
# present are left alone; tests whose peer is missing skip with a reason.
set -euo pipefail
packages=(libdbd-xbase-perl python3 python3-dbf python3-dbfread shapelib
          libxbase64-bin libxbase64-dev util-linux gdal-bin)
bash "$(dirname "$0")/install-packages.sh" "${packages[@]}"
