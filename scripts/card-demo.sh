#!/usr/bin/env bash
# Sets up the machine (once), builds kalshift and shows a conversion with a
# smart card: a SoftHSM2 token stands in for the card.  In a temporary
# directory it makes the token and an RSA key pair on it, writes an old
# file that the card user alice may open (its secret wrapped under the
# token's public key), converts it with the card and checks the result.
# Reads nothing from standard input; leaves nothing behind.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR="$here/build" bash "$here/scripts/build.sh" >/dev/null
kalshift="$here/build/kalshift"
maker="$here/build/tests/make_v1_example"

module=""
for m in /usr/lib/softhsm/libsofthsm2.so /usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so \
         /usr/lib64/softhsm/libsofthsm2.so; do
  if [ -r "$m" ]; then module=$m; break; fi
done
[ -n "$module" ] || { echo "card-demo: the SoftHSM2 module is not installed (Debian package softhsm2)" >&2; exit 1; }

work=$(mktemp -d /tmp/kalshift-card-demo.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir tokens
printf 'directories.tokendir = %s/tokens\nobjectstore.backend = file\nlog.level = ERROR\n' "$work" >softhsm2.conf
export SOFTHSM2_CONF="$work/softhsm2.conf"
printf '123456\n' >pin.txt

# Prints the command as one would type it (kalshift without its path), then
# runs it.
show() {
  local line="\$" word
  for word in "$@"; do
    [ "$word" = "$kalshift" ] && word=kalshift
    case "$word" in *" "*) word="'$word'" ;; esac
    line="$line $word"
  done
  echo "$line"
  "$@" </dev/null
}

echo "# a token for alice's card, with a key pair made on it (ID 01)"
show softhsm2-util --init-token --free --label "alice card" --so-pin 87654321 --pin 123456
show pkcs11-tool --module "$module" --login --pin 123456 --keypairgen --key-type rsa:2048 --id 01 \
  --label "alice key"
show pkcs11-tool --module "$module" --read-object --type pubkey --id 01 --output-file alice.der
openssl pkey -pubin -inform DER -in alice.der -out alice.pem

echo "# an old file for the card user alice (made with the tests' old-format writer)"
"$maker" report.txt.kal password.txt alice alice.pem
show "$kalshift" --check report.txt.kal

echo "# the conversion: the file's secret is unwrapped on the card"
show "$kalshift" --smartcard-cert --smartcard-username=alice --smartcard-provider="$module" \
  --smartcard-pin-file=pin.txt report.txt.kal
show "$kalshift" --check report.txt.kal
