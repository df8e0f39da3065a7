#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds the example host of
# examples/package_host against it, once through the CMake package and once
# through pkg-config, then runs both. Also checks the installed files: the
# versioned library with its SONAME, the header, the package files, the tool.
#
# usage: package_test.sh BUILD_DIR SOURCE_DIR C_COMPILER [EXTRA_FLAGS]
set -euo pipefail
build="$1" src="$2" cc="$3" flags="${4:-}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

prefix="$tmp/prefix"
cmake --install "$build" --prefix "$prefix" >"$tmp/install.log"

lib="$(find "$prefix" -name 'libtabula32.so' | head -1)"
[ -n "$lib" ] || { echo "FAIL: no libtabula32.so installed"; cat "$tmp/install.log"; exit 1; }
libdir="$(dirname "$lib")"
soname="$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')"
[ "$soname" = "libtabula32.so.0" ] || fail "SONAME is '$soname', not libtabula32.so.0"
[ "$(readlink "$lib")" = "libtabula32.so.0" ] || fail "libtabula32.so does not point to libtabula32.so.0"
real="$(readlink -f "$lib")"
case "$(basename "$real")" in libtabula32.so.0.*.*) ;; *) fail "library file is $(basename "$real")" ;; esac
for f in include/tabula32.h bin/tabula; do [ -f "$prefix/$f" ] || fail "$f not installed"; done
for f in cmake/tabula32/tabula32Config.cmake cmake/tabula32/tabula32ConfigVersion.cmake \
  cmake/tabula32/tabula32Targets.cmake pkgconfig/tabula32.pc; do
  [ -f "$libdir/$f" ] || fail "$f not installed in $libdir"
done
# The installed tool finds the installed library through its run path.
used="$(ldd "$prefix/bin/tabula" | awk '/libtabula32/ { print $3 }')"
[ -n "$used" ] && [ "$(readlink -f "$used")" = "$real" ] || fail "the installed tabula uses '$used', not $real"
"$prefix/bin/tabula" --version | grep -q '^tabula [0-9]' || fail "the installed tabula does not run"

expect_host_output() {  # NAME BINARY
  local run="$tmp/run-$1"
  mkdir -p "$run"
  if ! (cd "$run" && "$2") >"$tmp/$1.out" 2>&1; then fail "$1 host failed"; cat "$tmp/$1.out"; return; fi
  grep -qx 'found AW2 at record 3 of 3' "$tmp/$1.out" || fail "$1 host: $(cat "$tmp/$1.out")"
  grep -qx 'index check: 0 problems' "$tmp/$1.out" || fail "$1 host did not check its index"
  [ -f "$run/WALLS.DBF" ] && [ -f "$run/WALLS.NDX" ] || fail "$1 host left no WALLS.DBF and WALLS.NDX"
}

# Through the CMake package.
if cmake -S "$src/examples/package_host" -B "$tmp/host" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
  >"$tmp/host.log" 2>&1 && cmake --build "$tmp/host" >>"$tmp/host.log" 2>&1; then
  expect_host_output cmake "$tmp/host/package_host"
else
  fail "the example host did not build against the CMake package"
  cat "$tmp/host.log"
fi

# Through pkg-config.
if command -v pkg-config >/dev/null; then
  export PKG_CONFIG_PATH="$libdir/pkgconfig"
  [ "$(pkg-config --modversion tabula32)" = "$(sed -n 's/^Version: //p' "$libdir/pkgconfig/tabula32.pc")" ] ||
    fail "pkg-config does not read tabula32.pc"
  # shellcheck disable=SC2046,SC2086
  if "$cc" $flags "$src/examples/package_host/package_host.c" $(pkg-config --cflags --libs tabula32) \
    -Wl,-rpath,"$libdir" -o "$tmp/pc_host" 2>"$tmp/pc.log"; then
    expect_host_output pkg-config "$tmp/pc_host"
  else
    fail "the example host did not build with pkg-config"
    cat "$tmp/pc.log"
  fi
else
  echo "pkg-config is not installed: the pkg-config build is not tried"
fi

[ "$failures" -eq 0 ] && echo "package: all checks passed"
exit $((failures > 0))
