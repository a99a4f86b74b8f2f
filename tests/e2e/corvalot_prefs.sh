#!/usr/bin/env bash
# CORVALOT's preference screens, piped input: each toggle, and that what it
# changed is there after a restart of the program (the preferences record
# in the first disk's first track, "KVDATA.002" when that has no room).
source "$(dirname "$0")/corvalot_fs.bash"

D1="$WORK/d1.img"
D2="$WORK/d2.img"
make_ops_disk "$D1"
make_ops_disk "$D2"
export CORVALE_DISKS="$D1$GEOMETRY:$D2$GEOMETRY"
prefs() { run "1\n1\nf\n$1\nx\n"; }   # the Preferences sub-menu, then the keys given
menu() { run '1\n1\nf\n\033x\n'; }

# The stored record: the 12 bytes after the marked sector's offset 408.
record_flags() {
  local s
  for s in $(seq 1 62); do
    if [ "$(od -An -tx4 -j $((s * 512 + 400)) -N4 "$D1" | tr -d ' ')" != 00000000 ]; then
      od -An -tu4 -j $((s * 512 + 412)) -N4 "$D1" | tr -d ' '
      return
    fi
  done
}

menu
check "defaults: EA errors checked" grep -q '^I - Disable OS/2 EA Errors on FAT$' "$OUT"
check "defaults: FAT32 not detected" grep -q '^F - FAT32 Options (Disabled)$' "$OUT"
check "defaults: NT 64K off" grep -q '^N - Enable NT 64K Clusters$' "$OUT"

# ---- OS/2 EA error checking
prefs 'i\nn\n'
check "EA: the state" has "OS/2 EA Error Checking on FAT is currently enabled."
check "EA: the question" has "Do you want to disable OS/2 EA error checking on FAT (Y/N): "
menu
check "EA: No changes nothing" grep -q '^I - Disable OS/2 EA Errors on FAT$' "$OUT"
prefs 'i\ny\n'
menu
check "EA: off after a restart" grep -q '^I - Enable OS/2 EA Errors on FAT$' "$OUT"
check "EA: the record's flag" bash -c "[ \$(( $(record_flags) & 2 )) -eq 2 ]"
prefs 'i\ny\n'
menu
check "EA: on again after a restart" grep -q '^I - Disable OS/2 EA Errors on FAT$' "$OUT"

# ---- NT 64K clusters: the toggle holds for the run; the setting is never
# stored, so a restart turns it off
prefs 'n\ny\nf\n\033'
check "NT 64K: the question" has "Do you want to enable NT 64K FAT clusters (Y/N): "
check "NT 64K: on for the run" grep -q '^N - Disable NT 64K Clusters$' "$OUT"
menu
check "NT 64K: off after a restart" grep -q '^N - Enable NT 64K Clusters$' "$OUT"

# ---- FAT32: the warning and Y before the choice, then each mode
prefs 'f\nn\n'
check "FAT32: the warning page" bash -c "grep -qF -- '--- Enabling FAT32 Options ---' '$OUT' &&
  grep -qF 'Are you sure you wish to enable FAT32 support?' '$OUT'"
check "FAT32: N ends the screen" lacks "Enable, Autodetect, Cancel"
prefs 'f\ny\nq\ne\n'
check "FAT32: autodetected at first" has "FAT32 Options are currently autodetected."
check "FAT32: a wrong key asks again" has "Invalid answer - Enter 'E' to Enable, 'A' to Autodetect or 'C' to Cancel: "
menu
check "FAT32: enabled after a restart" grep -q '^F - FAT32 Options (Enabled)$' "$OUT"
prefs 'f\nc\n'
check "FAT32: the disabling page" has "--- Disabling FAT32 Options ---"
check "FAT32: currently enabled" has "FAT32 Options are currently enabled."
menu
check "FAT32: C changes nothing" grep -q '^F - FAT32 Options (Enabled)$' "$OUT"
prefs 'f\nd\n'
menu
check "FAT32: disabled after a restart" grep -q '^F - FAT32 Options (Disabled)$' "$OUT"
prefs 'f\ny\n\033'
check "FAT32: disabled, not autodetected" has "FAT32 Options are currently disabled."
prefs 'f\ny\na\n'
prefs 'f\ny\n\033'
check "FAT32: autodetect after a restart" has "FAT32 Options are currently autodetected."

# ---- bad-sector checking per drive
prefs 's\n2\nn\n'
check "bad sectors: the drive list with the states" bash -c "grep -q '^Drive  1 - Bad Sector Checking ON ' '$OUT' &&
  grep -q '^Drive  2 - Bad Sector Checking ON ' '$OUT'"
check "bad sectors: the question" has "Do you want to turn bad sector checking OFF for Drive 2 (Y/N): "
prefs 's\n2\ny\n'
prefs 's\n\033'
check "bad sectors: drive 2 off after a restart" bash -c "grep -q '^Drive  1 - Bad Sector Checking ON ' '$OUT' &&
  grep -q '^Drive  2 - Bad Sector Checking OFF ' '$OUT'"
prefs 's\n2\ny\n'
check "bad sectors: the question to turn it on" has "Do you want to turn bad sector checking ON for Drive 2 (Y/N): "
prefs 's\n\033'
check "bad sectors: drive 2 on again after a restart" grep -q '^Drive  2 - Bad Sector Checking ON ' "$OUT"

# ---- a refused run stores nothing
before=$(od -An -tx1 -j 0 -N $((63 * 512)) "$D1" | sha256sum)
printf '1\n1\nf\ni\ny\nx\n' | "$CORVALOT" /NRB /BOGUS > /dev/null 2>&1 || true
check "a run with a bad switch changes no preference" [ "$(od -An -tx1 -j 0 -N $((63 * 512)) "$D1" | sha256sum)" = "$before" ]

finish
