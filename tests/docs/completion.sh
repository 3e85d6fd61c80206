#!/usr/bin/env bash
# The bash completion offers, for a table of command lines, what a user
# should be offered: the long switches with "=" where they take a value
# (the same as "kalshift --help" lists), file names after the switches that
# take files, directories after --outdir= and -R, file names for plain
# words.  The function runs in this (non-interactive) bash with
# bash-completion's helpers, on a command line split into words as bash
# splits it when Tab is pressed.
# Usage: completion.sh <kalshift binary> <completion file>
set -uo pipefail
export LC_ALL=C
binary=${1:?usage: completion.sh <kalshift binary> <completion file>}
script=${2:?usage: completion.sh <kalshift binary> <completion file>}
helpers=/usr/share/bash-completion/bash_completion
[ -r "$helpers" ] || { echo "FAIL: $helpers is missing (Debian package bash-completion)"; exit 1; }
script=$(cd "$(dirname "$script")" && pwd)/$(basename "$script")

# shellcheck source=/dev/null
source "$helpers"
# shellcheck source=/dev/null
source "$script"
if [ "$(complete -p kalshift 2>/dev/null)" != "complete -F _kalshift kalshift" ]; then
  echo "FAIL: sourcing $script does not register _kalshift for kalshift"
  exit 1
fi

# Outside Tab completion compopt refuses to run; here it notes the options
# the function asks for.
options=""
compopt() {
  local IFS=' '
  options+=" $*"
}

trim() {
  local s=$1
  s=${s#"${s%%[![:space:]]*}"}
  printf '%s' "${s%"${s##*[![:space:]]}"}"
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/archive/sub" "$work/arch2" "$work/keys"
: > "$work/alpha.kal"
: > "$work/alpha.key"
: > "$work/ark.txt"
: > "$work/beta.pem"
: > "$work/pw.txt"
cd "$work" || exit 1

# Splits a command line as readline does for completion: at blanks, and
# each "=" a word of its own.  The cursor is at the end of the line.
complete_line() {
  local line=$1
  local -a words=()
  local part
  for part in $line; do
    while [[ $part == *=* ]]; do
      [ -n "${part%%=*}" ] && words+=("${part%%=*}")
      words+=("=")
      part=${part#*=}
    done
    [ -n "$part" ] && words+=("$part")
  done
  [[ $line == *" " ]] && words+=("")
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMP_WORDS=("${words[@]}")
  COMP_CWORD=$((${#words[@]} - 1))
  COMPREPLY=()
  options=""
  local current=${words[COMP_CWORD]}
  local previous=${words[COMP_CWORD - 1]}
  _kalshift kalshift "$current" "$previous"
  printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | tr '\n' ' ' | sed 's/ $//'
}

# The long switches as --help lists them, with "=" where a value follows.
help_switches=$("$binary" --help 2>&1 | sed -n '/^Switches:/,$p' | sed 's/^Switches://' |
  awk '$1 ~ /^--/ { print $1 }' | sed -E 's/=.*/=/; s/[[(].*//' | sort -u | tr '\n' ' ' | sed 's/ $//')
if [ -z "$help_switches" ]; then
  echo "FAIL: no long switches found in the output of $binary --help"
  exit 1
fi
short_switches="-R -d -h -o -v"
all_switches=$(printf '%s\n' $help_switches $short_switches | sort | tr '\n' ' ' | sed 's/ $//')

status=0
# command line | what is offered, sorted | options asked for
while IFS='|' read -r line expected wanted_options; do
  [ -z "$line" ] && continue
  line=$(trim "$line")
  expected=$(trim "$expected")
  wanted_options=$(trim "$wanted_options")
  [ "$expected" = "(help)" ] && expected=$help_switches
  [ "$expected" = "(all switches)" ] && expected=$all_switches
  [ "$expected" = "(nothing)" ] && expected=""
  line=${line//<sp>/ }
  got=$(complete_line "$line"; printf '|%s' "$options")
  got_options=${got#*|}
  got=${got%%|*}
  if [ "$got" != "$expected" ]; then
    echo "FAIL: '$line' offers '$got', expected '$expected'"
    status=1
  elif [ -n "$wanted_options" ] && [[ " $got_options " != *" $wanted_options "* ]]; then
    echo "FAIL: '$line' asks for options '$got_options', expected '$wanted_options'"
    status=1
  else
    echo "ok: '$line' offers '$got'"
  fi
done <<'TABLE'
kalshift --                        | (help)                             |
kalshift -                         | (all switches)                     |
kalshift --ou                      | --outdir=                          | -o nospace
kalshift --rsa-key-p               | --rsa-key-passphrase-fd= --rsa-key-passphrase-file= --rsa-key-passphrase= |
kalshift --chec                    | --check                            |
kalshift --key=                    | alpha.kal alpha.key arch2 archive ark.txt beta.pem keys pw.txt | filenames
kalshift --key=al                  | alpha.kal alpha.key                | filenames
kalshift --KEY=al                  | alpha.kal alpha.key                |
kalshift --rsa-key=b               | beta.pem                           |
kalshift --password-file=p         | pw.txt                             |
kalshift --rsa-key-passphrase-file=p | pw.txt                           |
kalshift --smartcard-pin-file=p    | pw.txt                             |
kalshift --files-from=a            | alpha.kal alpha.key arch2 archive ark.txt |
kalshift --report=b                | beta.pem                           |
kalshift --outdir=                 | arch2 archive keys                 | filenames
kalshift --outdir=ar               | arch2 archive                      |
kalshift --outdir=archive/         | archive/sub                        |
kalshift -R<sp>                    | arch2 archive keys                 |
kalshift -R ar                     | arch2 archive                      |
kalshift --check -R ar             | arch2 archive                      |
kalshift ar                        | arch2 archive ark.txt              |
kalshift --check al                | alpha.kal alpha.key                |
kalshift -R archive al             | alpha.kal alpha.key                |
kalshift --key=pw.txt al           | alpha.kal alpha.key                |
kalshift --jobs=                   | (nothing)                          |
kalshift --password=               | (nothing)                          |
kalshift --password-fd=            | (nothing)                          |
kalshift --rsa-key-username=       | (nothing)                          |
TABLE
exit $status
