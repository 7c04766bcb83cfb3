#!/usr/bin/env bash
# Install, package and consume: a build with cmake and the compiler alone (no
# GoogleTest, no Google Benchmark), Debian's build flags and prefix /usr;
# `cmake --install` into a temporary prefix and the outside program built
# against it both ways; the Debian packages, lintian-clean, installed with dpkg
# into a scratch root and the outside program built against them.
#   .ci/package.sh [WORK]        WORK defaults to build-package-work
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
build=$source_dir/build-package
work=$(realpath -m "${1:-build-package-work}")
jobs=$(nproc)
rm -rf "$work"
mkdir -p "$work"
# What the stage writes goes to the build folders only.
untracked() { git -C "$source_dir" status --porcelain --untracked-files=all 2>/dev/null | grep '^??' || true; }
untracked_before=$(untracked)

fail() { echo "package stage: $*" >&2; exit 1; }

echo "== configure without GoogleTest and Google Benchmark"
# Debian's build flags, hardening included, as a package build uses them.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
export CFLAGS="$(dpkg-buildflags --get CFLAGS)" CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS)"
export LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" CPPFLAGS="$(dpkg-buildflags --get CPPFLAGS)"
CXXFLAGS="$CXXFLAGS $CPPFLAGS"
CFLAGS="$CFLAGS $CPPFLAGS"
without=(-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)
rm -rf "$build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr "${without[@]}" | tee "$work/configure.log"
for part in "the tests" "the benchmarks"; do
    grep -q "kelmora: leaving out $part: " "$work/configure.log" || fail "configure did not say that it leaves out $part"
done
# CI's own configuration asks for every part and must refuse to go without one.
if cmake -S . -B "$work/require-all" -DKELMORA_REQUIRE_ALL=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
    >"$work/require-all.log" 2>&1; then
    fail "KELMORA_REQUIRE_ALL=ON configured without Google Benchmark"
fi
grep -q "kelmora: the benchmarks cannot be built" "$work/require-all.log" ||
    fail "KELMORA_REQUIRE_ALL=ON failed for another reason: $(tail -5 "$work/require-all.log")"

echo "== build"
cmake --build "$build" -j"$jobs"

echo "== cmake --install into a temporary prefix, and the outside program against it"
cmake --install "$build" --prefix "$work/prefix" >"$work/install.log"
bash tests/consumer/run.sh "" "$work/prefix" "$work/consumer-prefix"

echo "== Debian packages"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >"$work/cpack.log") || { cat "$work/cpack.log"; fail "cpack failed"; }
debs=("$build"/*.deb)
[ "${#debs[@]}" -eq 3 ] || fail "cpack made ${#debs[@]} packages, not 3"
for deb in "${debs[@]}"; do
    dpkg-deb -f "$deb" Package Version Depends
done
# Errors and warnings fail the stage; informational tags are listed.
lintian --fail-on error,warning "${debs[@]}"
lintian --display-info "${debs[@]}" 2>/dev/null | grep "^I:" || true

echo "== dpkg -i into a scratch root"
# The root knows only the packages ours depend on, taken from this machine's
# database, so dpkg checks every Depends line as on a clean system.
make_root() {
    local root=$1 name
    mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
    : >"$root/var/lib/dpkg/status"
    for name in $(dpkg-deb -f "${debs[@]}" Depends | sed 's/^Depends: //' | tr ',' '\n' |
        sed -E 's/\(.*\)//; s/ //g' | grep -v -e '^$' -e kelmora | sort -u); do
        name=$(dpkg-query -W -f '${binary:Package}' "$name:$(dpkg --print-architecture)" 2>/dev/null ||
            dpkg-query -W -f '${binary:Package}' "$name")
        dpkg-query -s "$name" >>"$root/var/lib/dpkg/status"
        echo >>"$root/var/lib/dpkg/status"
        : >"$root/var/lib/dpkg/info/$name.list"
    done
}
make_root "$work/root-tool-only"
if dpkg --root="$work/root-tool-only" -i "$build"/kelmora_*.deb >"$work/tool-only.log" 2>&1; then
    fail "the tool's package installed without the library's"
fi
grep -q "depends on libkelmora" "$work/tool-only.log" || fail "the tool's package failed for another reason: $(cat "$work/tool-only.log")"

make_root "$work/root"
dpkg --root="$work/root" -i "${debs[@]}"
dpkg --root="$work/root" -l | grep kelmora
bash tests/consumer/run.sh "$work/root" /usr "$work/consumer-deb"

[ "$(untracked)" == "$untracked_before" ] || fail "the stage left files in the sources: $(untracked)"
