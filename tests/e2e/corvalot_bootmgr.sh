#!/usr/bin/env bash
# CORVALOT's Boot Manager screens on an fdisk image, piped input: install,
# add a primary and a logical partition, rename, set the default, the
# start-up delay and mode, remove; each judged by the bytes of the boot
# manager partition and of the extended boot records, and by sfdisk.
source "$(dirname "$0")/corvalot_fs.bash"
command -v python3 >/dev/null || { echo "python3 is needed"; exit 1; }

D1="$WORK/d1.img"
make_ops_disk "$D1"
export CORVALE_DISKS="$D1$GEOMETRY"
FREE_START=$((60 * SCYL))

# A field of the image: bytes at an absolute sector and offset, as text
# (printable bytes kept, others as \xNN).
field() {   # sector offset length
  python3 - "$D1" "$1" "$2" "$3" <<'PY'
import sys
path, sector, offset, length = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
with open(path, 'rb') as f:
    f.seek(sector * 512 + offset)
    data = f.read(length)
print(''.join(chr(b) if 32 <= b < 127 else '\\x%02x' % b for b in data))
PY
}
u16() { od -An -tu2 -j $(( $1 * 512 + $2 )) -N2 "$D1" | tr -d ' '; }
# The CHS bytes of an entry for a start sector on 16 heads x 63 sectors.
chs() {   # sector
  local c=$(( $1 / SCYL )) h=$(( $1 % SCYL / 63 )) s=$(( $1 % 63 + 1 ))
  printf '\\x%02x\\x%02x\\x%02x' $h $(( s | (c >> 8) << 6 )) $(( c & 255 ))
}
# The menu table entry of disk 0 that names a start sector, as text.
entry_of() {   # start
  local want i e
  want=$(chs "$1")
  for i in 0 1 2 3; do
    e=$(field $((BM + 3)) $((i * 16)) 13)
    [ "${e:4:12}" = "$want" ] && { echo "$e"; return; }
  done
}
epbr_name() { field $(( $1 - 63 )) 394 9; }   # logical start: flag and name in its EPBR

# ---- install where the free space cannot be written: the error is shown,
# no boot manager partition is made
CORVALE_FAULTS="w:0:$FREE_START:$SCYL" run '5\nb\ni\n\n\nx\n'
check "install with the free space unwritable: reported" has "ERROR #"
check "install with the free space unwritable: no partition" bash -c "! sfdisk -d '$D1' | grep -q 'type=a'"

# ---- install: a refused answer, then Enter for the beginning of the free space
run '5\nb\ni\nq\n\nx\n'
check "install: where" has "Install at the Beginning or End of the free space (B/E): "
check "install: a wrong answer asks again" has "Invalid entry - Enter 'B' for Beginning or 'E' for End: "
BM=$(sfdisk -d "$D1" | sed -n 's/.*start= *\([0-9]*\), size= *\([0-9]*\), type=a.*/\1/p')
check "install: a type 0x0A partition" [ -n "$BM" ]
check "install: at the beginning of the free space" [ "$BM" = "$FREE_START" ]
check "install: active" table_has "$D1" "$BM" 'type=a, bootable'
check "install: the loader's mark" [ "$(field "$BM" 3 6)" = "APJ&WN" ]
check "install: 30 seconds, advanced mode" [ "$(u16 $((BM + 1)) 6)" = 540 ] && [ "$(field $((BM + 1)) 9 1)" = '\x01' ]
check "install: the boot manager row" grep -qE '^ 5 @ \*: +Boot Manager .* Active ' "$OUT"

# ---- add: the primary C: under a typed name, the logical DATA under its label
run '1\nb\na\ndos\nx\n'
check "add primary: the entry" [ "$(entry_of 63)" = "\\x00$(chs 63)\\x01DOS     " ]
# 971 and its key wait, then the question again: Enter takes the label
run '3\nb\na\nNINECHARS\n\n\nx\n'
check "add: nine characters refused" has "Label too long or has invalid characters. Enter a valid label: "
check "add: nine characters give 971" has "ERROR #971: The label entered was too long."
check "add logical: the label's name in its EPBR" [ "$(epbr_name $DATA_START)" = '\x01DATA    ' ]
check "add: the table is valid" bash -c "sfdisk -V '$D1' >/dev/null 2>&1"
run '1\nb\n\033x\n'
check "on the menu: rename, default and remove offered" bash -c "grep -q '^C - Change Name on Menu' '$OUT' &&
  grep -q '^S - Set as Default Menu Item' '$OUT' && grep -q '^R - Remove from Boot Manager Menu' '$OUT'"
check "on the menu: the table says bootable" grep -qE '^ 1 @ C:SYSTEM .* Bootable +Primary' "$OUT"

# ---- rename; an empty answer keeps the name
run '1\nb\nc\nsystem1\nx\n'
check "rename: current name shown" has "Current Name: DOS"
check "rename: the entry" [ "$(entry_of 63)" = "\\x00$(chs 63)\\x01SYSTEM1 " ]
run '3\nb\nc\n\nx\n'
check "rename: empty keeps the name" [ "$(epbr_name $DATA_START)" = '\x01DATA    ' ]
run '3\nb\nc\nstore\nx\n'
check "rename logical: its EPBR" [ "$(epbr_name $DATA_START)" = '\x01STORE   ' ]

# ---- the default entry
run '3\nb\ns\nx\n'
check "default: the preference sector names it" [ "$(field $((BM + 1)) 20 8)" = "STORE   " ]
run '3\no\ni\np\n\nx\n'
check "default: the partition page says so" grep -qE 'Boot Manager Name: +STORE  \(Current Default\)' "$OUT"

# ---- preferences: time-out and mode
run '1\nb\np\ny\nt\n1000\n12.7\nn\ny\nx\n'
check "prefs: the current ones" bash -c "grep -qF 'Startup Menu Delay - Timed: 30 seconds' '$OUT' && grep -qF 'Mode: Advanced' '$OUT' &&
  grep -qF 'Default Partition:   STORE' '$OUT'"
check "prefs: 1000 refused" has "Invalid delay. Enter a delay from 0 to 999 or 'C' to Cancel: "
check "prefs: 12.7 gives 12 seconds" has "Startup Menu Delay - Timed: 12 seconds"
check "prefs: 12 seconds stored" [ "$(u16 $((BM + 1)) 6)" = $((12 * 18)) ]
check "prefs: normal mode stored" [ "$(field $((BM + 1)) 9 1)" = '\x00' ]
run '1\nb\np\ny\n\na\ny\nx\n'
check "prefs: an empty answer keeps the delay" [ "$(u16 $((BM + 1)) 6)" = $((12 * 18)) ]
check "prefs: advanced stored" [ "$(field $((BM + 1)) 9 1)" = '\x01' ]
run '1\nb\np\ny\ni\nn\ny\nx\n'
check "prefs: indefinite" [ "$(u16 $((BM + 1)) 6)" = 65535 ]
run '1\nb\np\ny\nn\nn\nn\nx\n'
check "prefs: not saved after No" [ "$(u16 $((BM + 1)) 6)" = 65535 ]
run '1\nb\np\ny\nn\nn\ny\nx\n'
check "prefs: no delay" [ "$(u16 $((BM + 1)) 6)" = 0 ]
check "prefs: the confirmation page" has "--- Preference Change Confirmation ---"

# ---- a failed write is reported, not taken for success
CORVALE_FAULTS="w:0:$((BM + 3))" run '1\nb\nr\n\nx\n'
check "remove with the table unwritable: reported" has "ERROR #"
check "remove with the table unwritable: entry kept" [ "$(entry_of 63)" = "\\x00$(chs 63)\\x01SYSTEM1 " ]

# ---- remove both
run '1\nb\nr\nx\n'
check "remove primary: off the menu" [ "$(entry_of 63)" = "\\x00$(chs 63)\\x00        " ]
run '3\nb\nr\nx\n'
check "remove logical: flag 0 and its start in hexadecimal" [ "$(epbr_name $DATA_START)" = "\\x00$(printf '%08x' $DATA_START)" ]
run '1\nb\n\033x\n'
check "removed: add offered again" grep -q '^A - Add to Boot Manager Menu' "$OUT"
fsck_clean "$D1" $C_START $C_SIZE && fsck_clean "$D1" $DATA_START $DATA_SIZE
check "the volumes stay clean" [ $? -eq 0 ]

# ---- install at the end of a free space
make_ops_disk "$D1"
run '5\nb\ni\ne\nx\n'
BM=$(sfdisk -d "$D1" | sed -n 's/.*start= *\([0-9]*\), size= *\([0-9]*\), type=a.*/\1 \2/p')
check "install at the end: it ends with the disk" [ "$(( ${BM% *} + ${BM#* } ))" = $((70 * SCYL)) ]

finish
