#!/usr/bin/env bash
# The shared library exports exactly the functions its public header declares,
# under their plain names, plus the members of the exported classes.
set -euo pipefail
header=$1
library=$2

declared=$(grep -oE 'KELMORA_API [^(]*[ *]([a-zA-Z_0-9]+)\(' "$header" | sed -E 's/.*[ *]([a-zA-Z_0-9]+)\($/\1/' | sort -u)
exported=$(nm -D --defined-only "$library" | awk '$2 == "T" || $2 == "W" || $2 == "V" {print $3}' | sort -u)
plain=$(grep -v '^_Z' <<<"$exported" || true)
members=$(grep '^_Z' <<<"$exported" | c++filt | sort -u || true)

status=0
missing=$(comm -23 <(echo "$declared") <(echo "$plain"))
extra=$(comm -13 <(echo "$declared") <(echo "$plain"))
if [ -n "$missing" ]; then echo "declared but not exported:"; echo "$missing"; status=1; fi
if [ -n "$extra" ]; then echo "exported but not declared:"; echo "$extra"; status=1; fi

expected_members="GET_DATA_STRUCT::GET_DATA_STRUCT()
GET_DATA_STRUCT::~GET_DATA_STRUCT()
bcdint8::operator unsigned char() const
bcdint8::operator=(unsigned char)
beuint16::operator unsigned short() const
beuint16::operator=(unsigned short)
beuint32::operator unsigned int() const
beuint32::operator=(unsigned int)"
unexpected=$(comm -13 <(echo "$expected_members" | sort -u) <(echo "$members"))
absent=$(comm -23 <(echo "$expected_members" | sort -u) <(echo "$members"))
if [ -n "$absent" ]; then echo "class members not exported:"; echo "$absent"; status=1; fi
if [ -n "$unexpected" ]; then echo "C++ symbols exported by mistake:"; echo "$unexpected"; status=1; fi
[ $status -eq 0 ] && echo "$(wc -l <<<"$declared") functions and $(wc -l <<<"$members") class members exported"
exit $status
