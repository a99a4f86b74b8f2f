#!/usr/bin/env bash
# CORVALOT on FAT volumes the engine refuses to change: a damaged boot
# sector, FAT copies that differ, writes that fail, a volume with no room for
# any other layout, 4096-byte sectors, and an image shorter than its table.
# Each refusal prints its message, and a refused operation changes nothing.
source "$(dirname "$0")/corvalot_sizes.bash"

D="$WORK/d.img"
export CORVALE_DISKS="$D"

# One byte string written at a byte offset of the image.
patch() {   # image offset bytes (printf escapes)
  printf "$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
# The first byte of FAT copy `n` (0 first) of the volume at sector 63.
fat_offset() {   # image n
  local reserved spf
  reserved=$(od -An -tu2 -j$((63 * 512 + 14)) -N2 "$1" | tr -d ' ')
  spf=$(od -An -tu2 -j$((63 * 512 + 22)) -N2 "$1" | tr -d ' ')
  echo $(((63 + reserved + $2 * spf) * 512))
}

# ---- a reserved-sector count of 0xFFFF: the FAT is not where it says
make_primary_disk "$D" 30 13 6 16 DAMAGED
patch "$D" $((63 * 512 + 14)) '\377\377'
cp "$D" "$WORK/before.img"
run '1\no\nh\n\nx\n'
check "reserved: the table shows the check failed" grep -q '^ 1 @ C:DAMAGED .* Check Failed ' "$OUT"
check "reserved: the check names the fault" has "ERROR #2013: A component of FAT geometry is bad"
check "reserved: no resize offered" lacks "R - Resize Selected Partition"
check "reserved: no move offered" lacks "M - Move Selected Partition"
check "reserved: no cluster analyser offered" lacks "C - Cluster Analyzer"
run '1\na\na\nx\n'
check "reserved: FAT properties refused with it" has "ERROR #2013: A component of FAT geometry is bad"
check "reserved: nothing written" same_disk "$D" "$WORK/before.img"

# ---- FAT copies that differ: the check warns, a resize refuses
make_primary_disk "$D" 30 13 6 16 COPIES
patch "$D" $(($(fat_offset "$D" 1) + 40)) '\064\022'
cp "$D" "$WORK/before.img"
run '1\no\nh\n\nx\n'
check "copies: the check reports them" has "Warning #2001: FAT copies are not identical"
run '1\no\nr\n80\n\nb\n\nx\n'
check "copies: resize refused" has "ERROR #2001: FAT copies are not identical"
check "copies: no resize progress past the check" lacks "Changing structures"
check "copies: nothing written" same_disk "$D" "$WORK/before.img"

# ---- sectors of the data area that cannot be written: the cluster-size
# change stops with the write fault, and says so
make_primary_disk "$D" 30 13 6 16 FAULTS
run '1\no\nc\nc\nx\n'
larger=$(cluster_choice "4 K")
export CORVALE_FAULTS="w:0:1000:300000"
run "1\no\nc\n$larger\nb\n\nx\n"
unset CORVALE_FAULTS
check "write fault: the failure shown" has "ERROR #49: Write fault"
check "write fault: no completion text" lacks "successfully"

# ---- a full FAT12 logical partition with free space after it: no layout
# fits, and every layout screen says so
rm -f "$D"
truncate -s $((10 * CYL * 512)) "$D"
printf 'n\np\n1\n1\n3\nn\ne\n2\n4\n10\nn\nl\n4\n6\nt\n1\n6\nt\n5\n1\nw\n' | fdisk -c=dos -u=cylinders "$D" >/dev/null 2>&1
put_fat "$D" 63 $((3 * CYL - 63)) 16 PRIMARY
L=$((3 * CYL + 63))
put_fat "$D" "$L" $((3 * CYL - 63)) 12 LOGIC12
free=$(mdir -i "$D@@$((L * 512))" ::/ | sed -n 's/ *\([0-9 ]*\) bytes free/\1/p' | tr -d ' ')
head -c "$free" /dev/urandom > "$WORK/FILL.BIN"
mcopy -i "$D@@$((L * 512))" "$WORK/FILL.BIN" ::/
cp "$D" "$WORK/before.img"
run '3\no\nr\nx\n'
check "full FAT12: resize says why" has "ERROR #511: Not enough free space on partition to resize"
run '3\no\nc\nx\n'
check "full FAT12: cluster analyser says why" has "ERROR #512: Not enough free space on partition to change cluster size"
run '3\na\na\nx\n'
check "full FAT12: FAT properties say why" has "ERROR #513: Not enough free space on partition to make changes"
run '3\na\no\n1024\nb\n\nx\n'
check "full FAT12: root resize says why" has "ERROR #2008: Not enough free space in partition"
check "full FAT12: nothing written" same_disk "$D" "$WORK/before.img"

# ---- 4096-byte sectors: no layout change offered, the properties refuse
rm -f "$D"
truncate -s $((30 * CYL * 512)) "$D"
printf 'n\np\n1\n1\n13\nt\n6\na\nw\n' | fdisk -c=dos -u=cylinders "$D" >/dev/null 2>&1
rm -f "$WORK/part.img"
truncate -s $(((13 * CYL - 63) * 512)) "$WORK/part.img"
mkfs.fat -F 16 -S 4096 -h 63 -n BIGSECT "$WORK/part.img" >/dev/null
dd if="$WORK/part.img" of="$D" bs=512 seek=63 conv=notrunc,sparse status=none
cp "$D" "$WORK/before.img"
run '1\no\n\033x\n'
check "4K sectors: check offered" has "H - Check Selected Partition"
check "4K sectors: no resize offered" lacks "R - Resize Selected Partition"
check "4K sectors: no cluster analyser offered" lacks "C - Cluster Analyzer"
run '1\na\na\nx\n'
check "4K sectors: properties refused" has "ERROR #507: File system not supported (yet)"
run '1\no\nh\n\nx\n'
check "4K sectors: the check finds nothing" no_error
check "4K sectors: nothing written" same_disk "$D" "$WORK/before.img"

# ---- a disk laid out by sfdisk on 1 MiB boundaries, FAT16 of the large-drive
# type, started with /IPE: the logical partition's drive letter is known, so
# a resize runs; a move, which needs its EPBR one track in front, is not
# offered
rm -f "$D"
truncate -s $((26 * CYL * 512)) "$D"
printf 'label: dos\n,20M,6\n,,E\n,30M,e\n' | sfdisk -q "$D"
L=$(sfdisk -d "$D" | awk -F'[=,]' '/type=e/ { gsub(/ /, "", $2); print $2 }')
put_fat "$D" 2048 40960 16 PRIMARY
put_fat_files "$D" "$L" 61440 16 LOGIC16
run '3\no\nr\n50\n\nb\n\nx\n' /IPE
check "/IPE: the logical partition listed with its letter" grep -q '^ 3 .* D:LOGIC16 ' "$OUT"
check "/IPE: no move offered" lacks "M - Move Selected Partition"
check "/IPE: resize runs" has "Resizing partition from 30.0 MB to "
check "/IPE: no error" no_error
check "/IPE: fsck clean" fsck_clean "$D" 5
check "/IPE: files unchanged" files_same "$D" 5 "$L"

# ---- an image shorter than its partition table: the table error says so
rm -f "$D"
truncate -s $((30 * CYL * 512)) "$D"
printf 'n\np\n1\n1\n30\nt\n6\nw\n' | fdisk -c=dos -u=cylinders "$D" >/dev/null 2>&1
put_fat "$D" 63 $((30 * CYL - 63)) 16 BIG
truncate -s $((6 * CYL * 512)) "$D"
run '1\no\nh\n\nx\n'
check "short image: the drive names the error" has "Partition table error #109 found"
check "short image: the check reports it" has "Critical Error #109: Partition ends after end of disk"

finish
