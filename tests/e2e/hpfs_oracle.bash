# The HPFS oracle for end-to-end scripts (tools/hpfs-oracle): run it on
# volumes and read its report.
#   hpfs_oracle_ready || exit 77          skip, saying why, where it cannot run
#   hpfs_oracle check a.img disk.img:5    one boot; the report in $HPFS_ORACLE_REPORT
#   hpfs_oracle fill vol.img tree/        copy a tree in, then check
#   hpfs_oracle_clean 1                   job 1's verdict is clean
#   hpfs_oracle_get 2 md5                 the values of a key in job 2
HPFS_ORACLE=${CORVALE_SOURCE_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}/tools/hpfs-oracle/hpfs-oracle
HPFS_ORACLE_REPORT=${HPFS_ORACLE_REPORT:-$(mktemp "${TMPDIR:-/tmp}/hpfs-oracle-report.XXXXXX")}

hpfs_oracle_ready() {
  command -v qemu-system-x86_64 >/dev/null && return 0
  echo "qemu-system-x86_64 is missing (make deps-test installs qemu-system-x86): HPFS oracle checks skipped"
  return 1
}

# Same arguments as the tool; returns its status (0 clean, 1 a fault).
hpfs_oracle() {
  local rc=0
  "$HPFS_ORACLE" "$@" > "$HPFS_ORACLE_REPORT" 2>&1 || rc=$?
  [ $rc -le 1 ] || cat "$HPFS_ORACLE_REPORT"
  return $rc
}

hpfs_oracle_get() {   # job number, key
  awk -v job="$1" -v key="$2: " '
    /^job: / { here = ($2 == job) }
    here && index($0, key) == 1 { print substr($0, length(key) + 1) }' "$HPFS_ORACLE_REPORT"
}

hpfs_oracle_clean() { [ "$(hpfs_oracle_get "$1" verdict)" = clean ]; }
