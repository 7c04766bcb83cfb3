#!/bin/sh
# Builds the binding's wheel offline from a copy of the package's folder, as
# Debian's python3-build does without a network, and checks what it holds.
#   build_wheel.sh PYTHON SOURCE_FOLDER OUTPUT_FOLDER VERSION
set -eu
python=$1 source=$2 output=$3 version=$4
rm -rf "$output"
mkdir -p "$output/source"
cp -r "$source/pyproject.toml" "$source/README.md" "$source/kelmora" "$output/source/"
rm -rf "$output/source/kelmora/__pycache__" "$output/source/kelmora/build_tree.json"
"$python" -m build --wheel --no-isolation --outdir "$output" "$output/source" >"$output/build.log" 2>&1 ||
  { cat "$output/build.log"; exit 1; }
wheel="$output/kelmora-$version-py3-none-any.whl"
[ -f "$wheel" ] || { echo "no $wheel: the package's version is not the project's $version"; ls "$output"; exit 1; }
listing=$("$python" -m zipfile -l "$wheel")
for file in kelmora/__init__.py kelmora/_api.py kelmora/_native.py kelmora/py.typed; do
  echo "$listing" | grep -q " *$file " || echo "$listing" | grep -q "^$file" ||
    { echo "the wheel lacks $file:"; echo "$listing"; exit 1; }
done
echo "$wheel holds the package"
