#!/usr/bin/env bash
# Installs the build into a scratch prefix, then builds the README's example
# host (installed in share/qeldb/examples/) against the installed files only
# (pkg-config, and the CMake package) and runs it: it creates its database
# through the library and works on it. A second host revises the database's
# dictionary through the installed dbrev.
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
examples=$prefix/share/qeldb/examples
# The README shows the example as it is installed.
diff <(sed -n '/^```c$/,/^```$/p' "$here/../../README.md" | sed '1d;$d') "$examples/host.c" ||
  { echo "the README's example differs from $examples/host.c"; exit 1; }
# The rpath the README's build line gives: the host finds the library where
# it was installed.
# shellcheck disable=SC2086
"$cc" -std=c99 -Wall -Wextra -Werror $extra $cflags "$examples/host.c" -o "$scratch/host" $libs -Wl,-rpath,"$libdir"
# shellcheck disable=SC2086
"$cc" -std=c99 -Wall -Wextra -Werror $extra $cflags "$here/revise.c" -o "$scratch/revise" $libs -Wl,-rpath,"$libdir"

# The library the host loads is the installed one.
loaded=$(ldd "$scratch/host" | awk '/libqeldb/ {print $3}')
case "$loaded" in
  "$prefix"/*) ;;
  *) echo "the host loads libqeldb from $loaded, not from $prefix"; exit 1 ;;
esac
# The soname is the header's major version; the link and the versioned file
# are installed.
major=$(sed -n 's/^#define QELDB_VERSION_MAJOR \([0-9]*\)$/\1/p' "$prefix/include/qeldb.h")
soname=$(readelf -d "$libdir/libqeldb.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "libqeldb.so.$major" ] || { echo "soname $soname, header major $major"; exit 1; }
[ -L "$libdir/libqeldb.so" ] && ls "$libdir/libqeldb.so.$major" >/dev/null
# The tool SrvRestructure runs lies beside the library; the data-link
# stand-in of the tests is not installed.
[ -x "$libdir/dbrev" ] || { echo "dbrev is not installed in $libdir"; exit 1; }
if find "$prefix" -name 'QelDbLink*' | grep -q .; then echo "QelDbLink is installed"; exit 1; fi
# The installed library exports exactly what the installed header declares.
exported=$(nm -D --defined-only "$libdir/libqeldb.so" | awk '{print $3}' | sort -u)
declared=$(grep -o '^QELDB_PUBLIC [^(]*(' "$prefix/include/qeldb.h" | sed 's/.*[ *]\([A-Za-z_0-9]*\)($/\1/' | sort -u)
if [ "$exported" != "$declared" ]; then
  echo "exports (>) against the header's declarations (<):"
  diff <(echo "$declared") <(echo "$exported") || true
  exit 1
fi

# A home folder whose qelsrv.xml serves no database yet: the host creates
# SHOP below dbhome. Its dictionaries are written by the installed tool.
make_home() {
  local home=$1
  mkdir -p "$home/dictionary" "$home/revised"
  "$prefix/bin/qeldb_dict" "$examples/shop.qdd" "$home/dictionary"
  "$prefix/bin/qeldb_dict" "$here/shop_revised.qdd" "$home/revised"
  cat >"$home/qelsrv.xml" <<XML
<serverparams>
  <qelsrv synctimeout="5000" dbhome="$home/" archivehome="$home/archives/" initadminpsw="Admin_pw1"/>
  <databases/>
</serverparams>
XML
}
make_home "$scratch/home"
QELDB_HOME=$scratch/home "$scratch/host" "$scratch/home/dictionary/SHOP.dbd"
QELDB_HOME=$scratch/home "$scratch/revise" "$scratch/home/revised/SHOP.dbd"
# A clean exit leaves no line of an error in the logs.
if grep -h '^\[E\]' "$scratch/home/qedbsrv.rdm" "$scratch/home/SHOP/qedbsrv.rdm" 2>/dev/null; then
  echo "error lines in the server logs"; exit 1
fi

# The same host found through find_package(qeldb).
cmake -S "$here" -B "$scratch/package" -DCMAKE_C_COMPILER="$cc" "-DCMAKE_C_FLAGS=$extra" \
  -DCMAKE_PREFIX_PATH="$prefix" -DHOST_SOURCE="$examples/host.c" >"$scratch/package.log"
cmake --build "$scratch/package" >>"$scratch/package.log"
make_home "$scratch/home2"
QELDB_HOME=$scratch/home2 "$scratch/package/package_host" "$scratch/home2/dictionary/SHOP.dbd"
echo "installed host: ok"
