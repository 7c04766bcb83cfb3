#!/usr/bin/env bash
# Builds list_drives.c outside the kelmora tree against an installed kelmora,
# once with pkg-config and a plain compiler call and once with the CMake
# package, runs both against the demo drives, then runs the installed tool.
#   tests/consumer/run.sh ROOT PREFIX WORK
# The installed files are under ROOT/PREFIX: ROOT is empty for an install made
# with `cmake --install --prefix PREFIX`, or the scratch root that the Debian
# packages were installed into (PREFIX /usr). WORK is a scratch folder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
sources=$(cd "$here/../.." && pwd)
root=$1
prefix=$2
work=$3
installed=$root$prefix
rm -rf "$work"
mkdir -p "$work"

fail() { echo "consumer test: $*" >&2; exit 1; }

pc=$(find "$installed" -path '*/pkgconfig/kelmora.pc' -print -quit)
[ -n "$pc" ] || fail "no kelmora.pc under $installed"
libdir=$(dirname "$(dirname "$pc")")
for file in include/kelmora.h bin/kelmora share/man/man1/kelmora.1.gz share/bash-completion/completions/kelmora; do
    [ -f "$installed/$file" ] || fail "$file is not installed"
done
[ -f "$libdir/kelmora/libfrogaspi.so" ] || fail "the simulated layer is not in $libdir/kelmora"
for file in "$libdir"/libfrogaspi.so* "$libdir"/libkelmora_sim.so*; do
    [ ! -e "$file" ] || fail "$file is on the loader's path and would shadow a real layer"
done
# Relocatable: no text file names the folders the library was built from
# (the install prefix aside, which may lie among them).
{ grep -rIl -e "$sources" "$installed" || true; } | while read -r file; do
    if sed "s|$installed||g" "$file" | grep -q -e "$sources"; then
        fail "$file names the build machine's folders"
    fi
done

# The outside program runs against the demo drives' own layer, found by the
# library's normal lookup through LD_LIBRARY_PATH, and prints what it found.
check_program() {
    local program=$1 how=$2
    LD_LIBRARY_PATH="$libdir:$libdir/kelmora/demo" "$program" >"$work/$how.out" ||
        fail "list_drives built with $how failed"
    diff -u "$here/expected_drives.txt" "$work/$how.out" || fail "list_drives built with $how printed other drives"
    echo "list_drives built with $how: $(wc -l <"$work/$how.out") drives, as expected"
}

# pkg-config: the .pc names its prefix, so a scratch root is its sysroot.
flags=$(PKG_CONFIG_LIBDIR="$(dirname "$pc")" PKG_CONFIG_SYSROOT_DIR="$root" pkg-config --cflags --libs kelmora)
echo "pkg-config --cflags --libs kelmora: $flags"
# shellcheck disable=SC2086
cc -std=c99 -pedantic-errors -Wall -Wextra -Werror "$here/list_drives.c" $flags -o "$work/list_drives"
check_program "$work/list_drives" pkg-config

# find_package, with the package found under the installed tree and nowhere else.
cmake -S "$here" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$installed" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
    -DCMAKE_C_FLAGS="-std=c99 -pedantic-errors -Wall -Wextra -Werror" >"$work/cmake.log" || { cat "$work/cmake.log"; fail "configure failed"; }
found=$(sed -n 's/^kelmora_DIR:PATH=//p' "$work/cmake/CMakeCache.txt")
[[ $found == "$libdir/cmake/kelmora" ]] || fail "find_package took kelmora from $found, not from $libdir/cmake/kelmora"
cmake --build "$work/cmake" >"$work/build.log" || { cat "$work/build.log"; fail "build failed"; }
check_program "$work/cmake/list_drives" find_package

# The installed tool finds its library and its simulated drives by itself.
"$installed/bin/kelmora" --simulate info >"$work/info.out" || fail "kelmora --simulate info failed"
for product in PX-SIM716 SIM4167 ND-S3550A S1640 SD-1610; do
    grep -q "$product" "$work/info.out" || fail "kelmora --simulate info does not show the drive $product"
done
echo "the installed kelmora --simulate info shows the five demo drives"

# Without --simulate, the library's lookup finds the installed SG_IO layer:
# the tool's, the outside program's with the library folder on its path, and
# the outside program's that finds the library by its RUNPATH, where only the
# library's own lookup beside itself meets the layer.
sgio_layer=$(realpath "$libdir/libwnaspi32.so")
expect_sgio_layer() {
    local how=$1
    shift
    LD_DEBUG=files "$@" >"$work/sgio.out" 2>"$work/sgio.err" || true
    grep -q 'no ASPI layer' "$work/sgio.out" "$work/sgio.err" && fail "$how found no ASPI layer"
    local path
    path=$(sed -n 's/.*calling init: \(.*libwnaspi32\.so\)$/\1/p' "$work/sgio.err" | head -1)
    [ -n "$path" ] && [ "$(realpath "$path")" == "$sgio_layer" ] ||
        fail "$how did not load the installed SG_IO layer $sgio_layer (loaded: ${path:-none})"
    echo "$how loads the installed SG_IO layer"
}
expect_sgio_layer "the installed kelmora list" "$installed/bin/kelmora" list
expect_sgio_layer "list_drives" env LD_LIBRARY_PATH="$libdir" "$work/list_drives"
# shellcheck disable=SC2086
cc -std=c99 "$here/list_drives.c" $flags -Wl,-rpath,"$libdir" -o "$work/list_drives_runpath"
expect_sgio_layer "list_drives with the library by its RUNPATH" "$work/list_drives_runpath"
