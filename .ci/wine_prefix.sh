# A fresh wine prefix for one run, removed when the sourcing script ends:
#   source .ci/wine_prefix.sh DIR
export WINEPREFIX=$1 WINEDEBUG=-all
# wine has a WNASPI32.DLL of its own: the native one, the project's, is
# loaded instead; no Mono or Gecko installer is offered to a fresh prefix.
export WINEDLLOVERRIDES="wnaspi32,frogaspi=n;mscoree,mshtml="
mkdir -p "$WINEPREFIX"
trap 'wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
# One wineserver for the whole run, and wine's own services started here, so
# that no program's start waits for them or holds its output pipes open.
wineserver -p </dev/null >/dev/null 2>&1
wineboot --init </dev/null >/dev/null 2>&1
wine cmd /c exit </dev/null >/dev/null 2>&1
