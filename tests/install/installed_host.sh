#!/usr/bin/env bash
# Installs the build into a scratch prefix, then builds a C host against the
# installed files only (pkg-config, and the CMake package), sets up a
# database with the installed dictionary tool and runs the host on it.
#   installed_host.sh BUILD_DIR SCRATCH CC "EXTRA_CFLAGS"
set -euo pipefail
build=$1 scratch=$2 cc=$3 extra=$4
here=$(cd "$(dirname "$0")" && pwd)
# Mutexes and segments of its own, removed at the end: the hosts of another
# suite may run beside these.
export QELDB_IPC_PREFIX=qeltest$$_installed_
trap 'rm -f /dev/shm/"$QELDB_IPC_PREFIX"*' EXIT
rm -rf "$scratch"
mkdir -p "$scratch"
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log"

# Nothing of the source or build tree is on the host's paths: the flags come
# from the installed qeldb.pc alone.
export PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name qeldb.pc)")
cflags=$(pkg-config --cflags qeldb)
libs=$(pkg-config --libs qeldb)
libdir=$(pkg-config --variable=libdir qeldb)
# shellcheck disable=SC2086
"$cc" -std=c99 -Wall -Wextra -Werror $extra $cflags "$here/host.c" -o "$scratch/host" $libs -Wl,-rpath,"$libdir"

# The library the host loads is the installed one.
loaded=$(ldd "$scratch/host" | awk '/libqeldb/ {print $3}')
case "$loaded" in
  "$prefix"/*) ;;
  *) echo "the host loads libqeldb from $loaded, not from $prefix"; exit 1 ;;
esac
# The soname link and the versioned file are installed.
[ -L "$libdir/libqeldb.so" ] && ls "$libdir"/libqeldb.so.0 >/dev/null
# The installed library exports exactly what the installed header declares.
exported=$(nm -D --defined-only "$libdir/libqeldb.so" | awk '{print $3}' | sort -u)
declared=$(grep -o '^QELDB_PUBLIC [^(]*(' "$prefix/include/qeldb.h" | sed 's/.*[ *]\([A-Za-z_0-9]*\)($/\1/' | sort -u)
if [ "$exported" != "$declared" ]; then
  echo "exports (>) against the header's declarations (<):"
  diff <(echo "$declared") <(echo "$exported") || true
  exit 1
fi

# A home folder with qelsrv.xml serving SHOP, made by the installed tool.
make_home() {
  local home=$1
  mkdir -p "$home/shop"
  "$prefix/bin/qeldb_dict" "$here/shop.qdd" "$home/shop"
  cat >"$home/qelsrv.xml" <<XML
<serverparams>
  <qelsrv synctimeout="5000"/>
  <databases><shop regdbpath="$home/shop/" reglmgrname="SHOPLM"/></databases>
</serverparams>
XML
}
make_home "$scratch/home"
QELDB_HOME=$scratch/home "$scratch/host"

# The same host found through find_package(qeldb).
cmake -S "$here" -B "$scratch/package" -DCMAKE_C_COMPILER="$cc" "-DCMAKE_C_FLAGS=$extra" \
  -DCMAKE_PREFIX_PATH="$prefix" -DHOST_SOURCE="$here/host.c" >"$scratch/package.log"
cmake --build "$scratch/package" >>"$scratch/package.log"
make_home "$scratch/home2"
QELDB_HOME=$scratch/home2 "$scratch/package/package_host"
echo "installed host: ok"
