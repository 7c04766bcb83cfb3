#!/usr/bin/env bash
# Every function the public header exports has its comment right above it.
set -euo pipefail
header=$1
undocumented=$(awk '
    /^KELMORA_API / {
        if (previous !~ /\*\/[[:space:]]*$/) {
            name = $0
            sub(/\(.*/, "", name)
            n = split(name, words, /[ *]+/)
            print words[n]
        }
    }
    { previous = $0 }' "$header")
if [ -n "$undocumented" ]; then
    echo "exports without a comment in $header:"
    echo "$undocumented"
    exit 1
fi
echo "every export of $header is documented"
