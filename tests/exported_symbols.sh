#!/usr/bin/env bash
# The shared library (an ELF object or a Windows DLL) exports exactly the
# functions its public header declares, under their plain names, plus the
# members of the exported classes; a DLL imports system DLLs only.
set -euo pipefail
header=$1
library=$2

status=0
declared=$(grep -oE 'KELMORA_API [^(]*[ *]([a-zA-Z_0-9]+)\(' "$header" | sed -E 's/.*[ *]([a-zA-Z_0-9]+)\($/\1/' | sort -u)
headers=$(objdump -p "$library")
if grep -q '^\[Ordinal/Name Pointer\] Table' <<<"$headers"; then
  exported=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" | awk 'NR > 1 && NF {print $NF}' | sort -u)
  imported=$(awk '/DLL Name:/ {print tolower($3)}' <<<"$headers" | sort -u)
  echo "imports: $(echo $imported)"
  foreign=$(grep -vxE 'kernel32\.dll|msvcrt\.dll|user32\.dll|advapi32\.dll' <<<"$imported" || true)
  if [ -z "$imported" ]; then echo "no import table found"; status=1; fi
  if [ -n "$foreign" ]; then echo "imports DLLs that are not part of Windows:"; echo "$foreign"; status=1; fi
else
  exported=$(nm -D --defined-only "$library" | awk '$2 == "T" || $2 == "W" || $2 == "V" {print $3}' | sort -u)
fi
plain=$(grep -v '^_Z' <<<"$exported" || true)
members=$(grep '^_Z' <<<"$exported" | c++filt | sort -u || true)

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
