#!/usr/bin/env bash
# CORVALOT and NTFS at a terminal, typed through tmux: a free space made an
# NTFS partition, ntfs-3g writing files into it, then the resize, the move
# and the copy of the filled volume, the check and the NTFS information page
# of the copy; ntfs-3g's tools judge every volume after each step and every
# file reads back with its checksum. A 3.1 volume on the same disk is offered
# neither resize, move nor copy, and its check says "Wrong version of NTFS".
source "$(dirname "$0")/corvalot_fs.bash"
command -v tmux >/dev/null || { echo "tmux is needed"; exit 1; }

FIX="$BUILD/ntfs-fixtures"
if [ -f "$FIX/UNAVAILABLE" ] || [ ! -s "$FIX/v31.img" ]; then
  echo "skipped: the NTFS fixtures are not there: $(cat "$FIX/UNAVAILABLE" 2>/dev/null)"
  exit 77
fi

# 3 heads x 32 sectors: 1 MB is 2048 sectors, a cylinder 96.
HEADS=3 SECTS=32 CYL3=96
D="$WORK/ntfs.img"
V31="$FIX/v31.img"
S1=$SECTS N1=$(( ($(stat -c %s "$V31") / 512 + SECTS + CYL3 - 1) / CYL3 * CYL3 - SECTS ))
truncate -s $(( (S1 + N1 + 8000 * CYL3) * 512 )) "$D"
printf 'n\np\n1\n%d\n%d\nt\n7\nw\n' $S1 $((S1 + N1 - 1)) | fdisk -c=dos -u=sectors -H $HEADS -S $SECTS "$D" >/dev/null
dd if="$V31" of="$D" bs=1M seek=$((S1 * 512)) oflag=seek_bytes conv=notrunc,sparse status=none
sum31() { dd if="$D" bs=1M iflag=skip_bytes,count_bytes skip=$((S1 * 512)) count=$((N1 * 512)) status=none | md5sum; }
before31=$(sum31)

# The partition in table slot n (as sfdisk numbers them) as "start size".
extent() { sfdisk -d "$D" | sed -n "s/.*img$1 : start= *\([0-9]*\), size= *\([0-9]*\).*/\1 \2/p"; }
part_out() {   # partition number, output image
  local e
  e=$(extent "$1")
  [ -n "$e" ] || return 1
  dd if="$D" of="$2" bs=512 skip="${e% *}" count="${e#* }" conv=sparse status=none
}
# ntfs-3g's tools accept the volume and every file reads back as it was.
judged() {   # partition number
  local p="$WORK/judged.img" f
  part_out "$1" "$p"
  ntfsinfo -m "$p" > "$WORK/ntfsinfo.txt" 2>&1 && ntfsfix -n "$p" >/dev/null 2>&1 &&
    ntfsresize --check --no-progress-bar "$p" >/dev/null 2>&1 &&
    ntfsresize --info --force --no-progress-bar "$p" >/dev/null 2>&1 || return 1
  while IFS=$'\t' read -r sum path; do
    [ "$(ntfscat "$p" "/$path" 2>/dev/null | md5sum | cut -c1-32)" = "$sum" ] || { echo "differs: $path"; return 1; }
  done < "$WORK/sums"
}
info_has() { grep -qF "$1" "$WORK/ntfsinfo.txt"; }
boot32() {   # partition number, offset: the boot sector's 32-bit field
  local e
  e=$(extent "$1")
  [ -n "$e" ] || { echo 0; return; }
  od -An -tu4 -j $(( ${e% *} * 512 + $2 )) -N4 "$D" | tr -d ' '
}

# A long wait: the operations on a volume of hundreds of files take seconds.
wait_long() { local i; for i in $(seq 1 24); do wait_for "$@" >/dev/null 2>&1 && return 0; done; wait_for "$@"; }
wait_done() {   # the progress screen's end, then back at the main menu
  wait_long "Press Any Key to Continue" "$1" && press Space && main_menu_again
}
done_count=0
next_done() { done_count=$((done_count + 1)); wait_done $done_count; }

TMUX_SESSION=ntfs
tmux_trap
start_session() {   # partition to select first
  cat > "$WORK/session.sh" <<EOF2
"$CORVALOT" /NRB
echo "EXITED \$?"
sleep 60
EOF2
  T kill-server 2>/dev/null || true
  T start-server \; set-option -g history-limit 50000 \; \
    new-session -d -s ntfs -x 100 -y 50 \
    "env CORVALE_DISKS='$D@$HEADS/$SECTS' XDG_CONFIG_HOME='$XDG_CONFIG_HOME' XDG_RUNTIME_DIR='$XDG_RUNTIME_DIR' LC_ALL=C.UTF-8 bash '$WORK/session.sh'"
  menus=1 done_count=0 options=0
  wait_for "Enter a partition number for drive 1" >/dev/null
  type_line "$1"
  wait_for "_ Main Menu _" >/dev/null
}
options=0
option() { type_line o; options=$((options + 1)); wait_for "Options Menu" $options >/dev/null; type_line "$1"; }
select_partition() { type_line p; wait_long "Enter a partition number for drive 1" $(( $2 )) >/dev/null; type_line "$1"; main_menu_again; }
end_session() {
  type_line x
  wait_for "EXITED" >/dev/null || { press Space; wait_for "EXITED" >/dev/null; }
  T kill-server 2>/dev/null || true
}

# ---- The free space behind the 3.1 volume made an NTFS partition of 100 MB.
start_session 2
option t
check "create: NTFS offered" wait_for "2 - NTFS"
type_line 2
wait_for "Enter a new label up to 11 characters" >/dev/null
type_line "e2e ntfs"
wait_for "Enter a new partition size" >/dev/null
type_line 100
wait_for "Create at the Beginning or End" >/dev/null
type_line b
check "create: the confirmation" wait_for "Partition Type: NTFS"
type_line b
check "create: done" next_done
check "create: no error" bash -c "! grep -q 'ERROR #' '$SCREEN'"
check "create: the table lists it" wait_for " 2 @ *:E2E NTFS      NTFS            100.0 "
end_session
: > "$WORK/sums"
check "create: ntfs-3g's tools accept it" judged 2
check "create: version 1.2" info_has "Volume Version: 1.2"
check "create: the label" info_has "Volume Name: E2E NTFS"

# ---- ntfs-3g writes a tree into it.
part_out 2 "$WORK/p2.img"
mkdir -p "$WORK/mnt"
fill() {
  ntfs-3g "$WORK/p2.img" "$WORK/mnt" || return 1
  local i s=0
  for i in $(seq 1 40); do
    mkdir -p "$WORK/mnt/dir$((i % 5))/sub" || s=1
    head -c $((i * 7919)) /dev/urandom > "$WORK/mnt/dir$((i % 5))/sub/file$i.bin" || s=1
  done
  head -c 3000000 /dev/urandom > "$WORK/mnt/large.bin" || s=1
  (cd "$WORK/mnt" && find . -type f -printf '%P\n' | while read -r f; do printf '%s\t%s\n' "$(md5sum < "$f" | cut -c1-32)" "$f"; done) > "$WORK/sums"
  umount "$WORK/mnt" || s=1
  return $s
}
if ! fill; then
  echo "skipped: ntfs-3g does not mount read-write here"
  exit 77
fi
e=$(extent 2)
dd if="$WORK/p2.img" of="$D" bs=512 seek="${e% *}" conv=notrunc status=none
check "filled: $(wc -l < "$WORK/sums") files, judged" judged 2

# ---- Resize to 150 MB, move right by 20 MB, copy behind it.
start_session 2
option r
check "resize: the range" wait_for "Valid range: "
type_line 150
wait_for "to Begin the resize" >/dev/null
type_line b
check "resize: done" next_done
check "resize: no error" bash -c "! grep -q 'ERROR #' '$SCREEN'"
check "resize: 150 MB in the table" [ "$(extent 2 | cut -d' ' -f2)" -eq $((150 * 2048)) ]
check "resize: judged" judged 2
check "resize: the volume's clusters" info_has "Volume Size in Clusters: $((150 * 2048 - 1))"
start2=$(extent 2 | cut -d' ' -f1)
option m
check "move: the amount asked for" wait_for "Enter the amount to move (MB) or 'C' to Cancel: "
type_line 20
wait_for "to Begin the move" >/dev/null
type_line b
check "move: done" next_done
check "move: no error" bash -c "! grep -q 'ERROR #' '$SCREEN'"
moved_by() { local d=$(( $(extent 2 | cut -d' ' -f1) - start2 )); [ $d -ge $((20 * 2048)) ] && [ $d -lt $((20 * 2048 + CYL3)) ]; }
check "move: 20 MB to the right, on the cylinder grid" moved_by
check "move: the hidden sectors are the new start" [ "$(boot32 2 28)" -eq "$(extent 2 | cut -d' ' -f1)" ]
check "move: judged" judged 2
serial=$(boot32 2 72)
option y
check "copy: the free space asked for" wait_for "Valid partition numbers for this copy operation"
type_line 4
wait_long "Are you sure you want to do this? (Y/N):" >/dev/null
type_line y
check "copy: done" next_done
check "copy: no error" bash -c "! grep -q 'ERROR #' '$SCREEN'"
check "copy: judged" judged 3
check "copy: a new serial number" [ "$(boot32 3 72)" != "$serial" ]
check "copy: the hidden sectors are its start" [ "$(boot32 3 28)" -eq "$(extent 3 | cut -d' ' -f1)" ]
check "copy: the source still judged" judged 2

# ---- The copy's check and its NTFS information page.
select_partition 4 2
option h
menus=$((menus + 1))
check "check: back at the main menu" wait_long "_ Main Menu _" $menus
check "check: the progress ended" [ "$(grep -c 'Entire Process: 100%' "$SCREEN")" -ge 4 ]
check "check: no error" bash -c "! grep -q 'Error #\|ERROR #' '$SCREEN'"
option i
wait_for "Information Menu" >/dev/null
type_line n
check "info: the page" wait_long "--- NTFS Info ---"
check "info: version 1.2" wait_for "NTFS Version:                 1.2"
check "info: the files" wait_for "bytes in $(wc -l < "$WORK/sums") files"
press Space
main_menu_again

# ---- The 3.1 volume.
select_partition 1 3
capture
backs=$(grep -cF "<Esc> - Back to Main Menu" "$SCREEN" || true)
type_line o
options=$((options + 1))
wait_for "<Esc> - Back to Main Menu" $((backs + 1)) >/dev/null
# The last options menu on the screen.
last_menu() { awk '/Options Menu/ { n = NR } { line[NR] = $0 } END { for (i = n; i <= NR; i++) print line[i] }' "$SCREEN"; }
menu_has() { last_menu | grep -qE "$1"; }
menu_lacks() { ! menu_has "$1"; }
check "3.1: the options menu offers the check" menu_has '^H - Check Selected Partition'
check "3.1: no resize, move or copy offered" menu_lacks '^(R - Resize|M - Move|Y - Copy)'
type_line h
check "3.1: the check says so" wait_long "Wrong version of NTFS"
press Space
check "3.1: back at the main menu" main_menu_again
end_session
check "3.1: never written" [ "$(sum31)" = "$before31" ]
finish
