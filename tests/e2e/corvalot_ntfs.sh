#!/usr/bin/env bash
# CORVALOT on a disk holding an NTFS 1.2 and an NTFS 3.1 partition (fixture
# volumes filled by ntfs-3g): the partition table, the NTFS information page
# with the check's figures, the check screen and the label change of the 1.2
# volume, judged by ntfsinfo, ntfsfix -n and ntfsresize; the 3.1 volume says
# "Wrong version of NTFS" for every operation chosen on it and is never
# written.
source "$(dirname "$0")/corvalot_fs.bash"

FIX="$BUILD/ntfs-fixtures"
if [ -f "$FIX/UNAVAILABLE" ] || [ ! -s "$FIX/v12.img" ] || [ ! -s "$FIX/v31.img" ]; then
  echo "skipped: the NTFS fixtures are not there: $(cat "$FIX/UNAVAILABLE" 2>/dev/null)"
  exit 77
fi

# 3 heads x 32 sectors: a 128 MiB volume from the second track ends on a
# cylinder, so its partition is exactly the volume.
HEADS=3 SECTS=32 CYL3=96
D="$WORK/ntfs.img"
V12="$FIX/v12.img" V31="$FIX/v31.img"
S1=$SECTS N1=$(( $(stat -c %s "$V12") / 512 ))
S2=$((S1 + N1)) N2=$(( ($(stat -c %s "$V31") / 512 + CYL3 - 1) / CYL3 * CYL3 ))
truncate -s $(( (S2 + N2 + 10 * CYL3) * 512 )) "$D"
printf 'start=%d, size=%d, type=7\nstart=%d, size=%d, type=7\n' $S1 $N1 $S2 $N2 | sfdisk -q "$D"
# The entries' CHS values at the geometry the program is told.
python3 - "$D" $HEADS $SECTS $S1 $N1 $S2 $N2 <<'PY'
import sys
path, h, s = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
parts = [(int(sys.argv[4]), int(sys.argv[5])), (int(sys.argv[6]), int(sys.argv[7]))]
with open(path, 'r+b') as f:
    mbr = bytearray(f.read(512))
    def chs(lba):
        c, hd, sc = lba // (h * s), lba // s % h, lba % s + 1
        if c > 1023: c, hd, sc = 1023, h - 1, s
        return bytes([hd, sc | ((c >> 8) << 6), c & 0xFF])
    for i, (start, size) in enumerate(parts):
        e = 0x1BE + 16 * i
        mbr[e + 1:e + 4] = chs(start)
        mbr[e + 5:e + 8] = chs(start + size - 1)
    f.seek(0)
    f.write(mbr)
PY
dd if="$V12" of="$D" bs=1M seek=$((S1 * 512)) oflag=seek_bytes conv=notrunc,sparse status=none
dd if="$V31" of="$D" bs=1M seek=$((S2 * 512)) oflag=seek_bytes conv=notrunc,sparse status=none
export CORVALE_DISKS="$D@$HEADS/$SECTS"
part12() { dd if="$D" of="$WORK/p12.img" bs=1M iflag=skip_bytes,count_bytes skip=$((S1 * 512)) count=$((N1 * 512)) status=none; }
sum31() { dd if="$D" bs=1M iflag=skip_bytes,count_bytes skip=$((S2 * 512)) count=$((N2 * 512)) status=none | md5sum; }
before31=$(sum31)
judged() {   # ntfs-3g's tools accept the 1.2 volume
  part12
  ntfsinfo -m "$WORK/p12.img" >/dev/null 2>&1 && ntfsfix -n "$WORK/p12.img" >/dev/null 2>&1 &&
    ntfsresize --info --force --no-progress-bar "$WORK/p12.img" >/dev/null 2>&1
}

# ---- The partition table: both NTFS partitions.
run 'x\n'
check "table: two NTFS rows" [ "$(grep -cE '^ +[12] .*NTFS' "$OUT")" -eq 2 ]
check "table: the 1.2 volume's label" has "FIXTURE12"

# ---- The NTFS information page of the 1.2 volume, with the check's figures.
run '1\no\ni\nn\n\nx\n'
check "info: title" has "NTFS Info"
check "info: the version as ntfsinfo" has "$(ntfsinfo -m "$V12" | sed -n 's/.*Volume Version: //p')"
cs=$(ntfsinfo -m "$V12" | sed -n 's/.*Cluster Size: //p')
check "info: the cluster size as ntfsinfo" grep -qE "Cluster size: +$cs bytes" "$OUT"
rs=$(ntfsinfo -m "$V12" | sed -n 's/.*MFT Record Size: //p')
check "info: the record size as ntfsinfo" grep -qE "File Record Size: +${rs%???},${rs: -3} bytes" "$OUT"
files=$(grep -c $'^file\t' "$V12.manifest")
check "info: the check's file count" grep -qF "$(printf "%'d" "$files" 2>/dev/null || echo "$files")" "$OUT"
check "info: no error" bash -c "! grep -q 'ERROR #' '$OUT'"

# ---- The check screen.
run '1\no\nh\nx\n'
check "check: title" has "--- Check Partition ---"
check "check: no error listed" bash -c "! grep -q 'Error #\|ERROR #' '$OUT'"
check "check: the volume as the tools judge it" judged

# ---- The label change.
run '1\no\nl\nNEWNAME\nx\n'
part12
check "label: ntfsinfo shows it" bash -c "ntfsinfo -m '$WORK/p12.img' | grep -q 'Volume Name: NEWNAME'"
check "label: the mirror and the volume as the tools judge them" judged
run 'x\n'
check "label: the table shows it" has "NEWNAME"

# ---- The 3.1 volume: the operations offered on it say so; its usage could
# not be counted.
check "3.1: the table cannot count it" grep -qE '^ +2 - .*NTFS .*Check Failed' "$OUT"
for op in 'i\nn\n\n' 'h\n'; do
  run "2\no\n$op\nx\n"
  check "3.1: '${op%%\\n*}' gives Wrong version of NTFS" has "Wrong version of NTFS"
done
check "3.1: never written" [ "$(sum31)" = "$before31" ]
finish
