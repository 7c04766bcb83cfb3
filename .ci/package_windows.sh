#!/usr/bin/env bash
# The Windows zips: for each architecture, `cpack -G ZIP` in the build folder
# that .ci/windows.sh made; the zip unpacked, the outside program cross-built
# against it with pkg-config and with the CMake package, and run under wine
# with the demo drives' layer beside it; the unpacked tool's --simulate.
# The zips stay in the build folders, where .ci/wine_guest takes them.
#   .ci/package_windows.sh [WORK]     WORK defaults to build-package-windows
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
work=$(realpath -m "${1:-build-package-windows}")
version=$(sed -n 's/^project(kelmora VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
rm -rf "$work"
mkdir -p "$work"

fail() { echo "Windows packages: $*" >&2; exit 1; }

# wine's own WNASPI32.DLL must not stand in for the demo drives' layer.
source .ci/wine_prefix.sh "$work/wine"

for arch in i686 x86_64; do
    build=build-windows-$arch
    [ -f "$build/CMakeCache.txt" ] || fail "$build is missing: run .ci/windows.sh first"
    echo "== Windows $arch: zip"
    cmake --build "$build" -j"$(nproc)" >/dev/null
    rm -f "$build"/kelmora-*.zip
    (cd "$build" && cpack -G ZIP >"$work/cpack-$arch.log") || { cat "$work/cpack-$arch.log"; fail "cpack failed"; }
    zip_file=$build/kelmora-$version-windows-$arch.zip
    unzip -q "$zip_file" -d "$work/$arch"
    root=$work/$arch/kelmora-$version-windows-$arch
    for file in README-windows.txt LICENSE.txt NOTICE-sense-names.txt bin/kelmora.dll bin/kelmora_spti.dll bin/kelmora.exe bin/libkelmora_sim.dll lib/libkelmora.dll.a \
        lib/kelmora.def include/kelmora.h include/kelmora_aspi.h lib/kelmora/FROGASPI.DLL \
        lib/kelmora/demo/FROGASPI.DLL lib/kelmora/demo/libkelmora_sim.dll python/kelmora/__init__.py \
        python/kelmora/_api.py python/kelmora/_native.py; do
        [ -f "$root/$file" ] || fail "$file is not in $zip_file"
    done
    # The licence as in the sources, with Windows line ends.
    cmp -s <(tr -d '\r' <"$root/LICENSE.txt") LICENSE || fail "LICENSE.txt in $zip_file is not the licence of the sources"
    grep -q $'\r$' "$root/LICENSE.txt" || fail "LICENSE.txt in $zip_file has no Windows line ends"
    for name in FROGASPI.DLL WNASPI32.DLL; do
        [ ! -e "$root/bin/$name" ] || fail "bin/$name would shadow a real layer"
    done
    for export in init_kelmora release_kelmora kelmora_free plextor_get_TLA; do
        grep -qE "^ +$export( |$)" "$root/lib/kelmora.def" || fail "kelmora.def lacks $export"
    done
    if grep -rIl -e "$source_dir" "$root" >"$work/absolute-paths"; then
        fail "files of the zip name the build machine's folders: $(cat "$work/absolute-paths")"
    fi

    # The outside program runs with kelmora.dll and the demo drives' layer
    # beside it, as a Windows user would put them.
    run=$work/$arch/run
    mkdir -p "$run/pkg-config" "$run/find_package"
    flags=$(PKG_CONFIG_LIBDIR="$root/lib/pkgconfig" pkg-config --cflags --libs kelmora)
    # shellcheck disable=SC2086
    "$arch-w64-mingw32-gcc" -std=c99 -pedantic-errors -Wall -Wextra -Werror tests/consumer/list_drives.c $flags \
        -o "$run/pkg-config/list_drives.exe"
    cmake -S tests/consumer -B "$work/$arch/cmake" -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/toolchain-$arch-w64-mingw32.cmake" \
        -DCMAKE_PREFIX_PATH="$root" -DCMAKE_C_FLAGS="-std=c99 -pedantic-errors -Wall -Wextra -Werror" \
        >"$work/$arch/cmake.log" || { cat "$work/$arch/cmake.log"; fail "configure failed"; }
    cmake --build "$work/$arch/cmake" >"$work/$arch/build.log" || { cat "$work/$arch/build.log"; fail "build failed"; }
    cp "$work/$arch/cmake/list_drives.exe" "$run/find_package/"
    for how in pkg-config find_package; do
        cp "$root/bin/kelmora.dll" "$root"/lib/kelmora/demo/* "$run/$how/"
        wine "$run/$how/list_drives.exe" </dev/null 2>"$run/$how.err" | tr -d '\r' >"$run/$how.out" ||
            fail "list_drives built with $how failed under wine: $(cat "$run/$how.err")"
        diff -u tests/consumer/expected_drives.txt "$run/$how.out" || fail "list_drives built with $how printed other drives"
        echo "Windows $arch: list_drives built with $how: $(wc -l <"$run/$how.out") demo drives, as expected"
    done

    wine "$root/bin/kelmora.exe" --simulate list </dev/null 2>"$run/tool.err" | tr -d '\r' >"$run/tool.out" ||
        fail "kelmora.exe --simulate list failed under wine: $(cat "$run/tool.err")"
    for product in PX-SIM716 SIM4167 ND-S3550A S1640 SD-1610; do
        grep -q "$product" "$run/tool.out" || fail "kelmora.exe --simulate list does not show the drive $product"
    done
    echo "Windows $arch: the unpacked kelmora.exe --simulate list shows the five demo drives"
done
