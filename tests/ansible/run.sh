#!/usr/bin/env bash
# Runs the Ansible role of deploy/ansible against three hosts reached
# through the local connection, each with its own tree of old files:
#   h1: good files only;  h2: good files and one the password cannot open;
#   h3: a good file and one with an RSA user (to be added back).
# The password comes from a test vault.  Checks: the syntax check and
# ansible-lint; check mode changes nothing and brings back three plans; the
# real run converts every good file, fails h2 after fetching its report, and
# the summary lists exactly the failed file and the user to add back; a
# second run changes nothing; the secret is in no process's arguments, in
# no output and in no file of the hosts.
#
#   tests/ansible/run.sh <package .deb> <build directory>
#
# It installs the package on this machine (all three hosts are this
# machine) and purges it at the end, so it refuses to run where kalshift is
# installed already.  Needs root, ansible-core and ansible-lint.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
package=$(realpath "$1")
build=$(realpath "$2")
role_dir="$here/deploy/ansible"

# On a failure the output of the playbook run that was checked is shown.
current_log=""
fail() {
  [ -z "$current_log" ] || [ ! -f "$current_log" ] || cat "$current_log" >&2
  echo "ansible test: FAILED: $*" >&2
  exit 1
}
step() { echo "== $*"; }

[ "$(id -u)" = 0 ] || fail "needs root (it installs the package)"
if dpkg-query -W -f='${Status}' kalshift 2>/dev/null | grep -q 'installed'; then
  fail "kalshift is installed on this machine; the test would purge it"
fi
for tool in ansible-playbook ansible-vault ansible-lint; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done

work=$(mktemp -d /tmp/kalshift-ansible.XXXXXX)
sampler=""
cleanup() {
  [ -z "$sampler" ] || kill "$sampler" 2>/dev/null || true
  dpkg --purge kalshift >/dev/null 2>&1 || true
  rm -rf /var/cache/kalshift "$work"
}
trap cleanup EXIT

secret="vault-secret-$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')"
printf '%s\n' "$secret" >"$work/password.txt"
printf 'not the password\n' >"$work/other.txt"
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/alice.pem" 2>/dev/null
openssl pkey -in "$work/alice.pem" -pubout -out "$work/alice.pub.pem"
make=("$build/tests/make_v1_file")

step "making the hosts' trees"
mkdir -p "$work/hosts/h1/tree/sub" "$work/hosts/h2/tree" "$work/hosts/h3/tree"
"${make[@]}" "$work/hosts/h1/tree/a.kal" "$work/password.txt"
"${make[@]}" "$work/hosts/h1/tree/b.kal" "$work/password.txt"
"${make[@]}" "$work/hosts/h1/tree/sub/c.kal" "$work/password.txt"
"${make[@]}" "$work/hosts/h2/tree/good.kal" "$work/password.txt"
"${make[@]}" "$work/hosts/h2/tree/bad.kal" "$work/other.txt"
echo "not a kalmor file" >"$work/hosts/h2/tree/notes.txt"
"${make[@]}" "$work/hosts/h3/tree/plain.kal" "$work/password.txt"
"${make[@]}" "$work/hosts/h3/tree/shared.kal" "$work/password.txt" rsa alice "$work/alice.pub.pem"
rm -f "$work/alice.pem"

printf '%s\n' "vault-key-$RANDOM$RANDOM" >"$work/vault-key"
mkdir -p "$work/inventory/group_vars/kalshift_servers"
ansible-vault encrypt_string --vault-password-file "$work/vault-key" --name kalshift_secret "$secret" \
  >"$work/inventory/group_vars/kalshift_servers/vault.yml" 2>/dev/null
python=$(command -v python3)
cat >"$work/inventory/hosts.yml" <<YAML
kalshift_servers:
  vars:
    ansible_connection: local
    ansible_python_interpreter: $python
    ansible_become: false
    kalshift_package: $package
    kalshift_report_dir: $work/reports
  hosts:
    h1:
      kalshift_paths: [$work/hosts/h1/tree]
    h2:
      kalshift_paths: [$work/hosts/h2/tree]
    h3:
      kalshift_paths: [$work/hosts/h3/tree]
YAML

# The three hosts are one machine: one host at a time, so that their
# package installs do not meet at dpkg's lock.
export ANSIBLE_CONFIG="$role_dir/ansible.cfg" ANSIBLE_FORKS=1 ANSIBLE_NOCOLOR=1 ANSIBLE_LOCAL_TEMP="$work/ansible-local"
playbook() {
  local log=$1
  shift
  local status=0
  ansible-playbook -i "$work/inventory" --vault-password-file "$work/vault-key" "$role_dir/site.yml" "$@" \
    >"$log" 2>&1 </dev/null || status=$?
  echo "$status"
}
trees_digest() { (cd "$work/hosts" && find . -type f -print0 | sort -z | xargs -0 sha256sum; find . | sort) | sha256sum; }
recap() { grep -E "^$1 +:" "$2" || fail "no recap line for $1 in $2"; }
summary_section() { sed -n "/^$1/,/^\$/p" "$work/reports/summary.txt" | tail -n +2 | sed '/^$/d'; }

# Samples every process's arguments while the playbooks run.
(
  while :; do
    cat /proc/[0-9]*/cmdline 2>/dev/null | tr '\0' ' ' >>"$work/cmdlines" || true
    sleep 0.05
  done
) &
sampler=$!

step "syntax check and ansible-lint"
(cd "$role_dir" && ansible-playbook -i inventory.example.yml --syntax-check site.yml) >/dev/null ||
  fail "ansible-playbook --syntax-check"
(cd "$role_dir" && ansible-lint --offline -q site.yml roles/kalshift) || fail "ansible-lint"

step "check mode"
before=$(trees_digest)
current_log=$work/check.log
status=$(playbook "$work/check.log" --check)
[ "$status" = 2 ] || { fail "check mode: status $status, not 2 (h2 fails)"; }
[ "$(trees_digest)" = "$before" ] || fail "check mode changed a host's files"
dpkg-query -W kalshift >/dev/null 2>&1 && fail "check mode installed the package"
for h in h1 h2 h3; do
  [ -s "$work/reports/$h/plan.jsonl" ] || fail "no plan report of $h"
done
grep -q '"action":"would convert"' "$work/reports/h1/plan.jsonl" || fail "h1's plan converts nothing"
summary_section "Failed files" | grep -qx "  h2: $work/hosts/h2/tree/bad.kal: cannot_decrypt" ||
  { cat "$work/reports/summary.txt"; fail "the plan's summary does not name h2's bad file"; }

step "conversion"
current_log=$work/run.log
status=$(playbook "$work/run.log")
[ "$status" = 2 ] || { fail "conversion: status $status, not 2 (h2 fails)"; }
grep -q 'failed=1' <(recap h2 "$work/run.log") || fail "h2 did not fail"
for h in h1 h3; do
  grep -q 'failed=0' <(recap $h "$work/run.log") || fail "$h failed"
  grep -q 'changed=[1-9]' <(recap $h "$work/run.log") || fail "$h reports no change"
done
for f in h1/tree/a.kal h1/tree/b.kal h1/tree/sub/c.kal h2/tree/good.kal h3/tree/plain.kal h3/tree/shared.kal; do
  /usr/bin/kalshift --check "$work/hosts/$f" | grep -q ': 2026102 format$' || fail "$f was not converted"
done
/usr/bin/kalshift --check "$work/hosts/h2/tree/bad.kal" | grep -q 'old format' || fail "bad.kal was changed"
for h in h1 h2 h3; do
  [ -s "$work/reports/$h/run.jsonl" ] || fail "no run report of $h"
done
cat "$work/reports/summary.txt"
[ "$(summary_section 'Failed files')" = "  h2: $work/hosts/h2/tree/bad.kal: cannot_decrypt" ] ||
  fail "the summary's failed files are not exactly h2's bad file"
[ "$(summary_section 'Users to add back')" = "  h3: $work/hosts/h3/tree/shared.kal: RSA user alice" ] ||
  fail "the summary's users to add back are not exactly alice of shared.kal"
grep -Eq '^h1 +3 +0 +0$' "$work/reports/summary.txt" || fail "h1's counts"
grep -Eq '^h2 +1 +1 +1$' "$work/reports/summary.txt" || fail "h2's counts"
grep -Eq '^h3 +2 +0 +0$' "$work/reports/summary.txt" || fail "h3's counts"

step "second run"
after_first=$(trees_digest)
current_log=$work/again.log
status=$(playbook "$work/again.log")
[ "$status" = 2 ] || { fail "second run: status $status, not 2 (h2 still fails)"; }
for h in h1 h2 h3; do
  grep -q 'changed=0' <(recap $h "$work/again.log") || fail "second run changed $h"
done
[ "$(trees_digest)" = "$after_first" ] || fail "the second run changed a host's files"

step "the secret"
current_log=""
kill "$sampler" 2>/dev/null || true
wait "$sampler" 2>/dev/null || true
sampler=""
[ -s "$work/cmdlines" ] || fail "no process arguments were sampled"
grep -qF -- "$secret" "$work/cmdlines" && fail "the secret was in a process's arguments"
grep -rqF -- "$secret" "$work/check.log" "$work/run.log" "$work/again.log" "$work/reports" &&
  fail "the secret was in Ansible's output or a report"
grep -rqF -- "$secret" "$work/hosts" /var/cache/kalshift "$HOME/.ansible" 2>/dev/null &&
  fail "the secret was in a file of the hosts"
echo "ansible test: every check passed"
