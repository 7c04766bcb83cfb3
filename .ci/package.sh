#!/usr/bin/env bash
# Install, package and consume: a build with cmake and the compiler alone (no
# GoogleTest, no Google Benchmark), Debian's build flags and prefix /usr;
# `cmake --install` into a temporary prefix and the outside program built
# against it both ways; the Debian packages, lintian-clean, installed with dpkg
# into a scratch root: their licence, READMEs and man page checked, and the
# outside program built against them; then the README's two commands, each
# run alone as root without sudo, and their install part as another user.
#   .ci/package.sh [WORK]        WORK defaults to build-package-work (run as root)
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
[ "${#debs[@]}" -eq 4 ] || fail "cpack made ${#debs[@]} packages, not 4"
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
    for name in $(for deb in "${debs[@]}"; do dpkg-deb -f "$deb" Depends; done | tr ',' '\n' |
        sed -E 's/\(.*\)//; s/:any//; s/ //g' | grep -v -e '^$' -e kelmora | sort -u); do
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

echo "== the Python package from the packages, by an outside program"
python_deb=$(ls "$build"/python3-kelmora_*_all.deb)
[ "$(dpkg-deb -f "$python_deb" Depends)" == "python3:any, libkelmora5 (>= $(sed -n 's/^project(kelmora VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt))" ] ||
    fail "python3-kelmora depends on \"$(dpkg-deb -f "$python_deb" Depends)\""
listed=$(env PYTHONPATH="$work/root/usr/lib/python3/dist-packages" PYTHONDONTWRITEBYTECODE=1 \
    KELMORA_LIBRARY="$(ls "$work"/root/usr/lib/*/libkelmora.so.5)" /usr/bin/python3 python/tests/list_simulated_drives.py) ||
    fail "the outside Python program failed against the packages"
echo "$listed"
[ "$(grep -c . <<<"$listed")" -eq 5 ] && grep -q "^0:0:0 PLEXTOR DVDR   PX-SIM716 DVD_PLUS_R " <<<"$listed" ||
    fail "the outside Python program did not list the five demo drives"

echo "== the licence, the READMEs and the demo drives in the packages"
version=$(sed -n 's/^project(kelmora VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
doc=$work/root/usr/share/doc
# The licence text in each copyright file is LICENSE's, below its copyright line.
sed -n '/^Permission is hereby granted/,$p' LICENSE >"$work/licence-text"
for package in $(for deb in "${debs[@]}"; do dpkg-deb -f "$deb" Package; done); do
    copyright=$doc/$package/copyright
    grep -qx "Copyright: $(sed -n 's/^Copyright (c) //p' LICENSE)" "$copyright" ||
        fail "$copyright lacks the copyright line of LICENSE"
    grep -qx "License: Expat" "$copyright" || fail "$copyright does not name the MIT (Expat) licence"
    sed -n '/^License: Expat$/,$p' "$copyright" | tail -n +2 | sed 's/^ //; s/^\.$//' |
        cmp -s - "$work/licence-text" || fail "$copyright does not hold the text of LICENSE"
done
for file in include/kelmora.h include/kelmora_aspi.h; do
    head -1 "$work/root/usr/$file" | grep -q "SPDX-License-Identifier: MIT" || fail "$file has no SPDX line"
done
for file in "$work"/root/usr/lib/*/pkgconfig/kelmora.pc "$work"/root/usr/lib/*/cmake/kelmora/kelmora-config.cmake; do
    grep -q "^# SPDX-License-Identifier: MIT$" "$file" || fail "$file has no SPDX line"
done
cmp -s tools/kelmora/README.md "$doc/kelmora/README.md" || fail "the tool's package lacks the tool's README"
cmp -s README.md "$doc/kelmora/README.project.md" || fail "the tool's package lacks the project's README"
cmp -s README.md "$doc/libkelmora-dev/README.md" || fail "the development package lacks the project's README"
# The development package points at the package with the demo drives' layer.
dev_deb=$(ls "$build"/libkelmora-dev_*.deb)
suggested=$(dpkg-deb -f "$dev_deb" Suggests)
[ "$suggested" == "kelmora (= $version)" ] || fail "libkelmora-dev suggests \"$suggested\", not kelmora (= $version)"
tool_files=$(dpkg-deb -c "$build"/kelmora_*.deb)
grep -q '/kelmora/demo/libfrogaspi\.so$' <<<"$tool_files" || fail "the package kelmora does not hold the demo drives' layer"

echo "== the man page, as man shows it at 80 columns"
tool=$work/root/usr/bin/kelmora
MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$work/root/usr/share/man/man1/kelmora.1.gz" \
    >"$work/man.txt" 2>"$work/man.err"
[ ! -s "$work/man.err" ] || fail "man warns of the man page: $(cat "$work/man.err")"
wide=$(awk 'length > 80' "$work/man.txt")
[ -z "$wide" ] || fail "$(wc -l <<<"$wide") lines of the man page run past 80 columns: $wide"
for section in "COMMANDS IN DETAIL" PERMISSIONS ENVIRONMENT FILES COPYRIGHT "SEE ALSO"; do
    grep -qx "$section" "$work/man.txt" || fail "the man page has no section $section"
done
sed -n '/^ENVIRONMENT$/,/^[A-Z]/p' "$work/man.txt" | grep -q KELMORA_SGIO_NODE ||
    fail "the man page's ENVIRONMENT does not name KELMORA_SGIO_NODE"
# Every file the page names is in the packages.
for file in $(grep -oE '/usr/[^ ]*[^ .,:;)]' "$work/man.txt" | sort -u); do
    [ -e "$work/root$file" ] || fail "the man page names $file, which no package ships"
done
awk 'BEGIN { RS = "" } { gsub(/[[:space:]]+/, " "); print }' "$work/man.txt" >"$work/man-paragraphs"
# The folder the page says a copied tool looks in, from its own, is where the
# packages put the simulated layer.
relative=$(grep -o "Looked for as [^ ]* from the tool's folder" "$work/man-paragraphs" | cut -d' ' -f4)
[ -n "$relative" ] && [ -f "$work/root/usr/bin/$relative/libfrogaspi.so" ] ||
    fail "the man page says the layers are looked for in \"$relative\" from the tool's folder, which holds none"
# Each paragraph and table entry of the help texts stays one paragraph on
# the page: its words, blanks aside, stand within one paragraph there.
help_pieces() {
    awk '
        function flush() { if (piece != "") print piece; piece = "" }
        /^$/ || /^Usage: / || /^ +kelmora / { flush(); usage = /^Usage: / || (usage && /^ /); next }
        usage && /^ / { next }
        { usage = 0 }
        /^[^ ]/ { if (indented) flush(); indented = 0; piece = piece " " $0; next }
        /^  [^ ]/ { flush(); indented = 1; line = $0
                    if (match(line, /^  [^ ]+( [^ ]+)*  +/)) { piece = substr(line, RLENGTH + 1) } ; next }
        { line = $0; sub(/^ +/, "", line); piece = piece " " line }
        END { flush() }' | sed -E 's/[[:space:]]+/ /g; s/^ //; s/ $//' | grep -v '^$'
}
{
    "$tool" --help | help_pieces
    for command in $("$tool" --help | sed -n '/^Commands:/,/^$/s/^  \([a-z]*\) .*/\1/p'); do
        "$tool" "$command" --help | help_pieces
    done
} >"$work/help-pieces"
[ "$(wc -l <"$work/help-pieces")" -gt 50 ] || fail "too few help texts read: $(wc -l <"$work/help-pieces")"
while IFS= read -r piece; do
    grep -qF -- "$piece" "$work/man-paragraphs" || fail "the man page breaks up or lacks the help text \"$piece\""
done <"$work/help-pieces"
echo "man page: $(wc -l <"$work/man.txt") lines within 80 columns, $(wc -l <"$work/help-pieces") help paragraphs whole"

bash tests/consumer/run.sh "$work/root" /usr "$work/consumer-deb"

echo "== the README's two commands, each pasted alone into a fresh shell"
# The sh blocks under "Two commands". As root, where a fresh Debian has no
# sudo, each runs whole (the build folder of the test stage makes it quick);
# as another user, each installs through sudo.
readme_commands=$(awk '/^## / { section = $0 } inside && /^```$/ { inside = 0 } inside
    section == "## Two commands" && /^```sh$/ { inside = 1 }' README.md)
[ "$(wc -l <<<"$readme_commands")" -eq 2 ] || fail "README.md's Two commands are not two one-line commands: $readme_commands"
[ "$(id -u)" -eq 0 ] || fail "the README's commands are tried as root and as another user: run this stage as root"
# A folder every user reaches, first on the path: its sudo is missing for
# root, and for a user it logs what it is asked to run.
fake=$(mktemp -d /tmp/kelmora-sudo.XXXXXX)
chmod 755 "$fake"
missing_sudo() { printf '#!/bin/sh\necho "sudo: command not found" >&2\nexit 127\n' >"$fake/sudo"; }
logging_sudo() { printf '#!/bin/sh\necho "$*" >>%s/sudo.log\n' "$fake" >"$fake/sudo"; }
fresh_shell=(env -i HOME=/root TERM=dumb PATH="$fake:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin")
while IFS= read -r command; do
    missing_sudo
    chmod 755 "$fake/sudo"
    "${fresh_shell[@]}" bash -c "$command" >"$work/readme-command.log" 2>&1 ||
        fail "a README command failed as root: $command: $(tail -20 "$work/readme-command.log")"
    echo "as root: ${command:0:70}... passed"
    logging_sudo
    : >"$fake/sudo.log"
    chmod 666 "$fake/sudo.log"
    install_part=${command%% && cmake *}
    "${fresh_shell[@]}" setpriv --reuid=nobody --regid=nogroup --clear-groups bash -c "$install_part" ||
        fail "the install part of a README command failed as a user: $install_part"
    grep -qx "apt-get update" "$fake/sudo.log" && grep -q "^apt-get install -y .*help2man" "$fake/sudo.log" ||
        fail "as a user, a README command did not install through sudo: $(cat "$fake/sudo.log")"
    echo "as nobody: its install part asked sudo for: $(tr '\n' ';' <"$fake/sudo.log")"
done <<<"$readme_commands"
rm -rf "$fake"

[ "$(untracked)" == "$untracked_before" ] || fail "the stage left files in the sources: $(untracked)"
