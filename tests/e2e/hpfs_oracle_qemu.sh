#!/usr/bin/env bash
# The oracle's helpers for end-to-end scripts, in one boot on volumes the
# kernel also writes (vfat): a fill is judged clean with every checksum, a
# blank image does not mount.
set -euo pipefail
WORK=$(mktemp -d "${TMPDIR:-/tmp}/hpfs-oracle-e2e.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
export HPFS_ORACLE_REPORT="$WORK/report"
. "$(dirname "$0")/hpfs_oracle.bash"
hpfs_oracle_ready || exit 77

mkdir -p "$WORK/tree/A Dir"
echo first > "$WORK/tree/A Dir/First File.txt"
head -c 100000 /dev/urandom > "$WORK/tree/random.bin"
truncate -s 8M "$WORK/fat.img" "$WORK/blank.img"
mkfs.fat "$WORK/fat.img" >/dev/null

rc=0
hpfs_oracle --fs vfat fill "$WORK/fat.img" "$WORK/tree" check "$WORK/blank.img" || rc=$?
FAILURES=0
fail() { echo "FAIL: $*"; FAILURES=$((FAILURES + 1)); }
[ $rc = 1 ] || fail "status $rc, want 1 (a fault in job 2)"
hpfs_oracle_clean 1 || fail "the fill is not clean"
want=$(md5sum < "$WORK/tree/random.bin" | cut -c1-32)
hpfs_oracle_get 1 md5 | grep -qx "$want  random.bin" || fail "no checksum of random.bin"
[ "$(hpfs_oracle_get 1 files)" = 2 ] || fail "files: $(hpfs_oracle_get 1 files), want 2"
hpfs_oracle_clean 2 && fail "a blank image judged clean"
hpfs_oracle_get 2 mount | grep -q '^FAILED' || fail "a blank image mounted"
[ $FAILURES = 0 ] || { cat "$HPFS_ORACLE_REPORT"; exit 1; }
echo "ok: the oracle's helpers"
