#!/usr/bin/env bash
# The bash completion offers every command, subcommand and option that the
# tool's help texts name, in its place on the line, and the values of the
# settings after them; and the parser takes every option it offers, with its
# value.
#   completion_test.sh <kelmora> <kelmora.bash-completion>
set -euo pipefail
tool=$(realpath "$1")
# The completion asks the tool on the line, found as a user's shell finds it.
PATH=$(dirname "$tool"):$PATH
# shellcheck source=../kelmora.bash-completion
source "$2"

failures=0

# What the completion offers for the line given, the last word being the one completed.
offered() {
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=()
    _kelmora
    printf '%s\n' "${COMPREPLY[@]}"
}

# expect WORDS LINE...: completing LINE offers each of the WORDS, one a line,
# written as the completion writes them (DVD+R\ DL).
expect() {
    local wanted=$1 word list
    shift
    list=$(offered "$@")
    while IFS= read -r word; do
        [ -n "$word" ] || continue
        if ! grep -qxF -- "$word" <<<"$list"; then
            echo "completing '$*' does not offer $word"
            failures=$((failures + 1))
        fi
    done <<<"$wanted"
}

# refuse WORDS LINE...: completing LINE offers none of the WORDS.
refuse() {
    local unwanted=$1 word list
    shift
    list=$(offered "$@")
    while IFS= read -r word; do
        [ -n "$word" ] || continue
        if grep -qxF -- "$word" <<<"$list"; then
            echo "completing '$*' offers $word, which does not belong there"
            failures=$((failures + 1))
        fi
    done
}

# The options of a help text: those on its Usage lines and its indented lines,
# not those that its prose mentions.
options_in() {
    grep -E '^(Usage:| )' | grep -oE '(^|[] [(|,])--?[a-z][a-z0-9-]*' | sed -E 's/^[] [(|,]//' | sort -u
}
# The first word of each line of the block that starts with a line matching $1.
block_words() { sed -n "/$1/,/^\$/p" | awk 'NR > 1 && /^  [a-z]/ {print $1}' | sort -u; }
# The words a Usage line takes right after "kelmora COMMAND": [show], get, cx|pi|...
subcommands_in() {
    sed -n '/^Usage:/,/^$/p' | grep -oE "kelmora $1 [^ ]+" | awk '{print $3}' |
        tr -d '[]' | tr '|' '\n' | grep -E '^[a-z][a-z0-9-]*$' | sort -u || true
}

overview=$("$tool" --help)
commands=$(block_words '^Commands:' <<<"$overview")
globals=$(options_in <<<"$overview")
[ -n "$commands" ] && [ -n "$globals" ] || { echo "no commands or options found in kelmora --help"; exit 1; }

expect "$commands" kelmora ''
expect "$commands" kelmora help ''
expect "$globals" kelmora -
for command in $commands; do
    help=$("$tool" "$command" --help)
    expect "$(options_in <<<"$help")"$'\n'"$globals" kelmora "$command" -
    expect "$(subcommands_in "$command" <<<"$help")" kelmora "$command" ''
    refuse "$commands" kelmora "$command" ''
done

# The settings of the maker commands, named in their help texts.
plextor_settings=$("$tool" plextor --help | block_words '^OPTION')
benq_settings=$("$tool" benq --help | block_words '^OPTION')
[ -n "$plextor_settings" ] && [ -n "$benq_settings" ] || { echo "no settings found in the help texts"; exit 1; }
for verb in get set; do
    expect "$plextor_settings" kelmora plextor "$verb" ''
    expect "$benq_settings" kelmora --simulate benq -d 3 "$verb" ''
done
refuse "$plextor_settings" kelmora plextor show ''

# Values, by where they stand on the line.
words() { printf '%s\n' "$@"; }
expect "$(words on off)" kelmora benq set wopc ''
expect "$(words on off)" kelmora plextor set hidecdr ''
expect "$(words 0.6x off 1.4x)" kelmora plextor set gigarec ''
expect "$(words 0 15)" kelmora plextor set autostrategy ''
expect "$(words DVD-ROM DVD+R 'DVD+R\ DL' default unchanged)" kelmora booktype set --plus-r-dl ''
expect "$(words DVD+RW DVD+R 'DVD+R\ DL')" kelmora booktype set -d 1 --plus-rw DVD+R
refuse "$(words DVD-ROM DVD-R)" kelmora booktype set --plus-rw DVD+R
expect "$(words -4 off +4)" kelmora plextor set varirec-cd on --power ''
expect "$(words '40x\ P-CAV' '4x\ CLV')" kelmora plextor set silentmode on --cd-read '48x/52x CAV' --cd-write ''
expect "$(words cx jb-cd)" kelmora --json scan ''
refuse "$(words cx list)" kelmora scan cx ''

# The parser takes each option offered. A global one, with a value where it
# takes one, before "help tur": the tool shows that help (or its version)
# and exits 0. A command's own, with --simulate: the first word left over is
# the made-up option after it, so the option and its value were both taken.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# The table, read in this shell as well (offered reads it in a subshell).
_kelmora_load kelmora
takes_value() { [[ -n $(_kelmora_kind "$1") ]]; }
with_value() { if takes_value "$1"; then printf '%s\n' "$1" 1; else printf '%s\n' "$1"; fi; }
for option in $(offered kelmora -); do
    mapfile -t words < <(with_value "$option")
    (cd "$scratch" && "$tool" "${words[@]}" help tur >/dev/null 2>&1) || {
        echo "the parser does not take the global option ${words[*]} that the completion offers"
        failures=$((failures + 1))
    }
done
for command in $commands; do
    globals_offered=$(offered kelmora -)
    for option in $(offered kelmora "$command" -); do
        grep -qxF -- "$option" <<<"$globals_offered" && continue
        mapfile -t words < <(with_value "$option")
        said=$(cd "$scratch" && "$tool" --simulate "$command" "${words[@]}" --made-up 2>&1 >/dev/null || true)
        grep -qF "unknown option '--made-up'" <<<"$said" || {
            echo "kelmora $command does not take ${words[*]}, which the completion offers: $said"
            failures=$((failures + 1))
        }
    done
done

if [ "$failures" -ne 0 ]; then
    echo "$failures words missing or misplaced"
    exit 1
fi
echo "the completion offers every command, subcommand and option of the help texts"
