#!/usr/bin/env bash
# The manual page and the program agree on the switches: every switch that
# "kalshift --help" lists is described in the page, and the page names no
# switch that the help does not list.  The page therefore names only this
# program's switches (none of another command's).  Each switch has an entry
# of its own under OPTIONS, and a default the help states is in that entry.
# Usage: switches.sh <kalshift binary> <page>
set -uo pipefail
export LC_ALL=C
binary=${1:?usage: switches.sh <kalshift binary> <page>}
page=${2:?usage: switches.sh <kalshift binary> <page>}

# The help lists one switch at the start of each line from "Switches:" on:
# "-R  Convert ...", "--outdir=dir (...)", "--debug (...)".
help_text=$("$binary" --help 2>&1)
from_help=$(printf '%s\n' "$help_text" |
  sed -n '/^Switches:/,$p' | sed 's/^Switches://' |
  awk '$1 ~ /^-/ { print $1 }' | sed 's/[=[(].*//' | sort -u)

# The page as a reader sees it: plain text, no hyphenation, lines long
# enough that nothing is broken.
rendered=$(groff -man -Tascii -rHY=0 -rLL=2000n -P-cbou "$page" 2>/dev/null)
long_in_page=$(printf '%s\n' "$rendered" | grep -oE -- '--[A-Za-z0-9][A-Za-z0-9-]*[A-Za-z0-9]' | sort -u)
short_in_page=$(printf '%s\n' "$rendered" |
  grep -oE -- '(^|[^A-Za-z0-9_./-])-[A-Za-z?]([^A-Za-z0-9_-]|$)' |
  sed -E 's/^[^-]*//; s/^(-[A-Za-z?]).*/\1/' | sort -u)
from_page=$(printf '%s\n%s\n' "$long_in_page" "$short_in_page" | sed '/^$/d' | sort -u)

status=0
if [ -z "$from_help" ]; then
  echo "FAIL: no switches found in the output of $binary --help:"
  printf '%s\n' "$help_text"
  exit 1
fi
missing=$(comm -23 <(printf '%s\n' "$from_help") <(printf '%s\n' "$from_page"))
unknown=$(comm -13 <(printf '%s\n' "$from_help") <(printf '%s\n' "$from_page"))
if [ -n "$missing" ]; then
  echo "FAIL: switches of --help that the page does not describe:"
  printf '  %s\n' $missing
  status=1
fi
if [ -n "$unknown" ]; then
  echo "FAIL: switches the page names that --help does not list:"
  printf '  %s\n' $unknown
  status=1
fi
# Every switch has an entry of its own in OPTIONS (a tagged paragraph whose
# tag begins with it), not only a mention in passing.
options=$(printf '%s\n' "$rendered" | sed -n '/^OPTIONS/,/^[A-Z]/p')
for s in $from_help; do
  if ! grep -qE -- "^ {7}(-[^ ]*, )*${s//\?/\\?}([=[, ]|$)" <<<"$options"; then
    echo "FAIL: $s has no entry of its own under OPTIONS"
    status=1
  fi
done
# A default that the help states is the default the page states.
while read -r s value; do
  entry=$(printf '%s\n' "$options" |
    awk -v s="$s" 'index($0, "       " s) == 1 { on = 1; next } /^ {7}-/ { on = 0 } on')
  if ! grep -q "default $value" <<<"$entry"; then
    echo "FAIL: the help gives $s the default $value, the page's entry does not"
    status=1
  fi
done < <(printf '%s\n' "$help_text" | sed -nE 's/^ +(--[a-z-]+)=[^ ]+ \(.*default ([0-9]+)\)$/\1 \2/p')
[ "$status" = 0 ] && echo "ok: $(printf '%s\n' "$from_help" | wc -l) switches, in the help and in the page alike"
exit $status
