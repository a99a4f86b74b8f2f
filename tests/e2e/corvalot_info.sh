#!/usr/bin/env bash
# CORVALOT's information pages on fdisk images, piped input: every page of a
# FAT16 volume and the FAT32 root line, each figure held against what
# fsck.fat -n -v, minfo and mdir report; the error page and notice of a
# damaged volume; the partition page of a record without a file system.
source "$(dirname "$0")/corvalot_fs.bash"

D1="$WORK/d1.img"
TREE="$WORK/tree"
make_tree "$TREE"
# C: FAT16 (cylinders 1-20), a FAT32 primary (21-90) of 512-byte clusters,
# free space 91-100.
F32_START=$((20 * SCYL)) F32_SIZE=$((70 * SCYL))
rm -f "$D1"
truncate -s $((100 * SCYL * 512)) "$D1"
printf 'n\np\n1\n1\n20\nn\np\n2\n21\n90\nt\n1\n6\nt\n2\nb\na\n1\nw\n' |
  fdisk -c=dos -u=cylinders -H 16 -S 63 "$D1" >/dev/null 2>&1
put_fat "$D1" $C_START $C_SIZE 16 SYSTEM
rm -f "$WORK/p32.img"
truncate -s $((F32_SIZE * 512)) "$WORK/p32.img"
mkfs.fat -F 32 -s 1 -h $F32_START -n BIG "$WORK/p32.img" >/dev/null
dd if="$WORK/p32.img" of="$D1" bs=512 seek=$F32_START conv=notrunc,sparse status=none
rm -f "$WORK/p32.img"
put_tree "$D1" $C_START "$TREE"
export CORVALE_DISKS="$D1$GEOMETRY"
IMG="$D1@@$((C_START * 512))"

# What the tools say of C:.
fsck_clean "$D1" $C_START $C_SIZE
FSCK="$WORK/fsck.v"
fsck.fat -n -v "$WORK/fsck.img" > "$FSCK" 2>&1
cb=$(awk '/bytes per cluster/ {print $1}' "$FSCK")
reserved=$(awk '/reserved sectors/ {print $1}' "$FSCK")
nfats=$(awk '/FATs, / {print $1}' "$FSCK")
perfat=$(sed -n 's/.*bytes per FAT (= \([0-9]*\) sectors).*/\1/p' "$FSCK")
rootents=$(awk '/root directory entries/ {print $1}' "$FSCK")
firstfat=$(sed -n 's/^First FAT starts at byte [0-9]* (sector \([0-9]*\)).*/\1/p' "$FSCK")
firstdata=$(sed -n 's/^Data area starts at byte [0-9]* (sector \([0-9]*\)).*/\1/p' "$FSCK")
used=$(sed -n 's/.*files, \([0-9]*\)\/[0-9]* clusters.*/\1/p' "$FSCK")
total=$(sed -n 's/.*files, [0-9]*\/\([0-9]*\) clusters.*/\1/p' "$FSCK")
serial=$(minfo -i "$IMG" | sed -n 's/^serial number: \(....\)\(....\)/\1:\2/p')
free_bytes=$(mdir -i "$IMG" ::/ | sed -n 's/^ *\([0-9 ]*\) bytes free.*/\1/p' | tr -d ' ')
# The files as mdir lists them (full names, directories ending in '/').
mdir -/ -b -a -i "$IMG" ::/ > "$WORK/names"
files=0 hidden=1 dirs=0 file_bytes=0 slack=0 sizes=0 lfn=0
while IFS= read -r name; do
  base=${name##*/}
  case $name in */) dirs=$((dirs + 1)); base=${name%/}; base=${base##*/} ;; esac
  if [ "${name: -1}" != / ]; then
    size=$(stat -c %s "$TREE/${name#::/}")
    clusters=$(( (size + cb - 1) / cb ))
    files=$((files + 1)) sizes=$((sizes + size))
    file_bytes=$((file_bytes + clusters * cb)) slack=$((slack + clusters * cb - size))
  fi
  # A name that is not a plain upper-case 8.3 name takes long-name entries.
  if ! [[ $base =~ ^[A-Z0-9_]{1,8}(\.[A-Z0-9_]{1,3})?$ ]]; then lfn=$((lfn + (${#base} + 12) / 13)); fi
done < "$WORK/names"
dir_bytes=$(( used * cb - file_bytes ))
th() { printf "%'d" "$1"; }   # thousands separators as the pages show them
export LC_NUMERIC=en_US.UTF-8
locale -a 2>/dev/null | grep -qi '^en_US.utf8$' || th() { echo "$1" | sed ':a;s/\B[0-9]\{3\}\>/,&/;ta'; }

page() {   # menu key of the information page, extra keys
  run "1\no\ni\n$1\n${2:-}\nx\n"
}

# ---- Partition Info
page p
check "partition: title and heading" bash -c "grep -qF -- '--- Partition Info ---' '$OUT' && grep -qF 'Partition Information - C: SYSTEM (FAT)' '$OUT'"
check "partition: type as sfdisk" has "Partition type:                6 (Hex)  FAT"
check "partition: serial as minfo" has "Serial Number:                 $serial"
check "partition: first sector" grep -qE "First physical sector: +63    \(Cyl 0, Hd 1, Sect 1\)" "$OUT"
check "partition: last sector" grep -qE "Last physical sector: +$(th $((C_START + C_SIZE - 1)))    \(Cyl 19, Hd 15, Sect 63\)" "$OUT"
check "partition: total sectors" grep -qE "Total physical sectors: +$(th $C_SIZE)    \($(awk -v s=$C_SIZE 'BEGIN{printf "%.1f", s/2048}') MB\)" "$OUT"
check "partition: geometry" has "Physical Geometry:             100 Cyls, 16 Hds, 63 Sects"
check "partition: no statistics run" lacks "Entire Process:"

# ---- Disk Usage
page d
usage_line() {   # label bytes
  grep -qE "^  $1 +$(th $2) bytes +[0-9.]+ MB +[0-9]+ %$" "$OUT"
}
check "usage: used as fsck.fat" usage_line "Used:" $((used * cb))
check "usage: free as mdir" usage_line "Free:" "$free_bytes"
check "usage: bad" usage_line "Bad:" 0
check "usage: total as fsck.fat" usage_line "Total:" $((total * cb))
pct=$(( used * 100 / total ))
check "usage: percentages add to 100" bash -c "grep -qE '^  Used: .* +$pct %$' '$OUT' && grep -qE '^  Free: .* +$((100 - pct)) %$' '$OUT' &&
  grep -qE '^  Total: .* 100 %$' '$OUT'"

# ---- Cluster Waste
page w
check "waste: cluster size as fsck.fat" has "Current Cluster Size: $((cb / 1024)) K"
check "waste: data" grep -qE "^  Data: +$(th $((sizes + dir_bytes))) bytes" "$OUT"
check "waste: wasted" grep -qE "^  Wasted: +$(th $slack) bytes" "$OUT"
check "waste: total used" grep -qE "^  Total Used: +$(th $((used * cb))) bytes" "$OUT"
check "waste: the statistics ran" has "Entire Process: 100%"

# ---- FAT Info
page f
check "fat: sectors per FAT" grep -qE "Sectors per FAT: +$perfat in each of $nfats FATs" "$OUT"
check "fat: root capacity" grep -qE "Root directory capacity: +$rootents entries in $((rootents * 32 / 512)) sectors" "$OUT"
check "fat: first FAT sector" grep -qE "First FAT sector: +$firstfat$" "$OUT"
check "fat: first data sector" grep -qE "First Data sector: +$firstdata$" "$OUT"
check "fat: files" grep -qE "^ +$(th $file_bytes)  bytes in $files files \($hidden hidden files\)$" "$OUT"
check "fat: directories" grep -qE "^ +$(th $dir_bytes)  bytes in $dirs directories \(0 hidden directories\)$" "$OUT"
check "fat: long names" grep -qE "^ +$((lfn * 32))  bytes in VFAT LFNs \($lfn files, 0 directories\)$" "$OUT"
check "fat: reserved sectors agree" [ "$firstfat" = "$reserved" ]
run "2\no\ni\nf\n\nx\n"
check "fat32: root unlimited" grep -qE "Root directory capacity: +Unlimited" "$OUT"
run "2\no\ni\np\n\nx\n"
check "fat32: type line" has "B (Hex)  FAT32"

# ---- Error Information, clean
page e
check "errors clean: title" has "--- Errors ---"
check "errors clean: none listed" bash -c "! grep -q 'Error #' '$OUT'"

# ---- a record without a file system: the partition page at once
run "3\no\ni\n\nx\n"
check "free space: partition page from the options" has "--- Partition Info ---"
check "free space: its type line" grep -qE "Partition type: +Free Space" "$OUT"
check "free space: first sector" grep -qE "First physical sector: +$(th $((90 * SCYL)))" "$OUT"

# ---- a damaged volume: the notice on the other pages, the list on the error page
for copy in 0 1; do
  printf '\xff\xff' | dd of="$D1" bs=1 seek=$(( (C_START + reserved + copy * perfat) * 512 + 3000 * 2 )) conv=notrunc status=none
done
page f '\n'
check "damaged: the notice" has "Errors were found while the information for this partition was gathered."
check "damaged: the FAT page follows" has "--- FAT Info ---"
check "damaged: the engine's result joins the list" bash -c "! grep -q 'ERROR #' '$OUT'"
page e
check "damaged: the lost chain listed" has "Error #2005: One or more lost clusters are present"
check "damaged: no notice on the error page" lacks "Errors were found while"

# ---- Byte figures past 32 bits: 65,536 one-byte files in 64 KB clusters
# take 4 GiB; the FAT page and the waste page show "--" where the check's
# word cannot hold the figure, as CORVALEO does.
D2="$WORK/big.img"
BIG_SIZE=$((540 * CYL - 63))
truncate -s $((540 * CYL * 512)) "$D2"
echo "start=63, size=$BIG_SIZE, type=c" | sfdisk -q "$D2"
mkfs.fat -F 32 -s 128 -n BIG -g 255/63 -h 63 --offset=63 "$D2" $((BIG_SIZE / 2)) >/dev/null
BIG="$D2@@$((63 * 512))"
mkdir -p "$WORK/ones"
for i in $(seq 1024); do printf x > "$WORK/ones/F$i"; done
for d in $(seq 64); do mmd -i "$BIG" "::/D$d" && mcopy -Q -i "$BIG" "$WORK/ones/"* "::/D$d/"; done
check "big: fsck.fat -n finds it clean" fsck_clean "$D2" 63 "$BIG_SIZE"
fsck.fat -n -v "$WORK/fsck.img" > "$FSCK" 2>&1
big_cb=$(awk '/bytes per cluster/ {print $1}' "$FSCK")
big_used=$(sed -n 's/.*files, \([0-9]*\)\/[0-9]* clusters.*/\1/p' "$FSCK")
check "big: the files' clusters pass 32 bits" [ $((65536 * big_cb)) -gt 4294967295 ]
CORVALE_DISKS="$D2" run "1\no\ni\nf\n\nx\n"
check "big fat: no figure for the files' bytes" grep -qE "^ +--  bytes in 65,536 files \(0 hidden files\)$" "$OUT"
check "big fat: the directories' bytes still a figure" grep -qE "^ +[0-9,]+  bytes in 65 directories" "$OUT"
check "big fat: no wrapped figure" lacks "4,294,967,295"
CORVALE_DISKS="$D2" run "1\no\ni\nw\n\nx\n"
check "big waste: no figure for the data" grep -qE "^  Data: +-- bytes +-- MB$" "$OUT"
check "big waste: wasted" grep -qE "^  Wasted: +$(th $((65536 * (big_cb - 1)))) bytes" "$OUT"
check "big waste: total used as fsck.fat" grep -qE "^  Total Used: +$(th $((big_used * big_cb))) bytes" "$OUT"
check "big waste: no wrapped figure" lacks "4,294,967,295"

[ -n "${KEEP_OUT:-}" ] && cp "$OUT" "$KEEP_OUT"
finish
