#!/usr/bin/env bash
# CORVALOT's simple operation screens driven by piped input on fdisk images:
# label, delete, hide, unhide, set active, check and bad-sector retest, each
# judged by sfdisk, fsck.fat on the partition and the files through mtools.
source "$(dirname "$0")/corvalot_fs.bash"

D1="$WORK/d1.img"
TREE="$WORK/tree"
make_tree "$TREE"
fresh() {
  make_ops_disk "$D1"
  put_tree "$D1" $DATA_START "$TREE"
  put_tree "$D1" $ARCH_START "$TREE"
}
export CORVALE_DISKS="$D1$GEOMETRY"
fresh

# ---- label: names that begin with C or N, refused texts, cancel
run '3\no\nl\nNEWVOL\nx\n'
check "label NEWVOL set" bash -c "mlabel -s -i '$D1@@$((DATA_START * 512))' :: | grep -q 'Volume label is NEWVOL'"
check "label: the table shows it" has " 3 @   D:NEWVOL "
run '3\no\nl\ncdrom\nx\n'
check "label beginning with C is a label" bash -c "mlabel -s -i '$D1@@$((DATA_START * 512))' :: | grep -q 'Volume label is CDROM'"
run '3\no\nl\n c\nBAD*NAME\nTWELVE_CHARS\nA.B\nO\001K\nx\n'
check "leading blank refused" has "Label has leading spaces. Enter a valid label: "
check "bad characters, too long and a dot refused" [ "$(count "Label too long or has invalid characters. Enter a valid label: ")" -eq 3 ]
check "then the valid label, without the control character" bash -c "mlabel -s -i '$D1@@$((DATA_START * 512))' :: | grep -q 'Volume label is OK'"
before=$(digest "$D1")
run '3\no\nl\nc\n3\no\nl\n\033x\n'
check "C alone cancels" [ "$(count "Label operation cancelled!")" -eq 2 ]
check "cancel changes nothing" [ "$(digest "$D1")" = "$before" ]
run '3\no\nl\nok\n\nx\n'
check "the same label: 952" has "ERROR #952: Value entered is the same as the current value."
check "label: volume clean" fsck_clean "$D1" $DATA_START $DATA_SIZE
check "label: files intact" tree_equal "$D1" $DATA_START "$TREE"
run '3\no\nl\n\nx\n'
check "an empty label removes it" bash -c "mlabel -s -i '$D1@@$((DATA_START * 512))' :: | grep -q 'has no label'"

# ---- delete: the label typed to confirm, the cancel key D for a label
# beginning with C, a wrong label, Esc
fresh
mlabel -i "$D1@@$((DATA_START * 512))" ::CDROM
before=$(digest "$D1")
run '3\no\nd\nWRONG\nd\nx\n'
check "delete: label shown" has "Current volume label is:  CDROM"
check "delete: cancel key D offered" has "or 'D' to Cancel: "
check "delete: wrong label refused" has "Incorrect label - Enter the current volume label or 'D' to Cancel: "
check "delete: D cancels" has "Delete operation cancelled!"
check "delete: cancel changes nothing" [ "$(digest "$D1")" = "$before" ]
# The EPBR that describes the partition cannot be written: the error is
# shown, nothing is deleted.
CORVALE_FAULTS="w:0:$((20 * SCYL))" run '3\no\nd\ncdrom\n\nx\n'
check "delete with its EPBR unwritable: reported" has "ERROR #"
check "delete with its EPBR unwritable: not taken for success" lacks "Partition successfully deleted."
check "delete with its EPBR unwritable: the partition stays" [ -n "$(table_line "$D1" $DATA_START)" ]
check "delete with its EPBR unwritable: its volume clean" fsck_clean "$D1" $DATA_START $DATA_SIZE
check "delete with its EPBR unwritable: its files intact" tree_equal "$D1" $DATA_START "$TREE"
run '3\no\nd\ncdrom\nx\n'
check "delete: typed label confirms" has "Partition successfully deleted."
check "delete: the logical partition is gone" [ -z "$(table_line "$D1" $DATA_START)" ]
check "delete: the other logical stays" [ -n "$(table_line "$D1" $ARCH_START)" ]
table_valid() { sfdisk -V "$1" >/dev/null 2>&1; }
check "delete: sfdisk accepts the table" table_valid "$D1"
check "delete: the other volume clean" fsck_clean "$D1" $ARCH_START $ARCH_SIZE
check "delete: its files intact" tree_equal "$D1" $ARCH_START "$TREE"
check "delete: the free space current" grep -qE '^ 3 @   \*: +Free Space' "$OUT"
# The active partition of the first disk: the engine's warning, answered Cancel.
before=$(digest "$D1")
run '1\no\nd\nsystem\nc\n\nx\n'
check "delete active: the warning" has "This is the active partition."
check "delete active: Cancel is reported" has "ERROR #7: Operation cancelled by user"
check "delete active: nothing changed" [ "$(digest "$D1")" = "$before" ]
# The last logical, then the empty extended partition with its Y/N question.
run '4\no\nd\narchive\np\n2\no\nd\nq\ny\nx\n'
check "delete extended: Y/N question" has "Are you sure you want to delete this partition? (Y/N): "
check "delete extended: a wrong answer asks again" has "Invalid answer - Enter 'Y' for Yes or 'N' for No: "
check "delete extended: gone" bash -c "! sfdisk -d '$D1' | grep -q 'type=5'"
check "delete extended: one partition left" [ "$(sfdisk -d "$D1" | grep -c 'start=')" -eq 1 ]
check "delete extended: C: clean" fsck_clean "$D1" $C_START $C_SIZE

# ---- a disk of two FAT primaries, the first active
D3="$WORK/d3.img"
P2=$((20 * SCYL)) P2_SIZE=$((20 * SCYL))
rm -f "$D3"
truncate -s $((45 * SCYL * 512)) "$D3"
printf 'n\np\n1\n1\n20\nn\np\n2\n21\n40\nt\n1\n6\nt\n2\n6\na\n1\nw\n' |
  fdisk -c=dos -u=cylinders -H 16 -S 63 "$D3" >/dev/null 2>&1
put_fat "$D3" 63 $((20 * SCYL - 63)) 16 FIRST
put_fat "$D3" $P2 $P2_SIZE 16 SECOND
put_tree "$D3" $P2 "$TREE"

# ---- hide and unhide the second primary
D3RUN() { CORVALE_DISKS="$D3$GEOMETRY" run "$@"; }
D3RUN '2\na\nh\nn\n2\na\nh\n\033x\n'
check "hide: No and Esc cancel" [ "$(count "Hide operation cancelled!")" -eq 2 ]
check "hide: cancel keeps the type" table_has "$D3" $P2 'type=6$'
D3RUN '2\na\nh\ny\nx\n'
check "hide: the drive-letter text" has "Hiding this partition may cause drive letters to change."
check "hide: type 16" table_has "$D3" $P2 'type=16$'
check "hide: the table shows it hidden" grep -qE '^ 2 @ \*:SECOND +Hidden FAT .* Hidden ' "$OUT"
D3RUN '2\na\nd\ny\nn\n\nx\n'
check "unhide: question" has "Are you sure you want to unhide this partition? (Y/N): "
check "unhide: the engine warns of two visible primaries" has "do not support multiple visible"
check "unhide: No to the warning is reported" has "ERROR #7: Operation cancelled by user"
check "unhide: still hidden" table_has "$D3" $P2 'type=16$'
D3RUN '2\na\nd\ny\ny\nx\n'
check "unhide: type 6 again" table_has "$D3" $P2 'type=6$'
check "hide and unhide: the volume clean" fsck_clean "$D3" $P2 $P2_SIZE
check "hide and unhide: files intact" tree_equal "$D3" $P2 "$TREE"
D3RUN '2\na\nh\ny\nx\n'

# ---- set active: the hidden second primary becomes active and visible, the
# first is hidden
D3RUN '2\na\ns\nn\nx\n'
check "set active: current and new shown" bash -c "grep -qF 'Currently active partition: C: FIRST (FAT)' '$OUT' &&
  grep -qF 'Change active partition to: SECOND (Hidden FAT)' '$OUT'"
check "set active: No cancels" has "Set Active operation cancelled!"
D3RUN '2\na\ns\ny\nx\n'
check "set active: changed" has "The active partition has been changed."
check "set active: the second is bootable and visible" table_has "$D3" $P2 'type=6, bootable'
check "set active: the first is hidden, not bootable" table_has "$D3" 63 'type=16$'
check "set active: the second clean" fsck_clean "$D3" $P2 $P2_SIZE
check "set active: its files intact" tree_equal "$D3" $P2 "$TREE"

# ---- check: a clean volume, then one with a lost cluster chain
fresh
before=$(digest "$D1")
run '4\no\nh\nx\n'
check "check clean: title" has "--- Check Partition ---"
check "check clean: no error listed" bash -c "! grep -q 'Error #\|ERROR #' '$OUT'"
check "check clean: nothing written" [ "$(digest "$D1")" = "$before" ]
# A lost chain: cluster 1000 marked end-of-chain in both FATs of DATA (FAT16).
reserved=$(od -An -tu2 -j $((DATA_START * 512 + 14)) -N2 "$D1" | tr -d ' ')
perfat=$(od -An -tu2 -j $((DATA_START * 512 + 22)) -N2 "$D1" | tr -d ' ')
for copy in 0 1; do
  printf '\xff\xff' | dd of="$D1" bs=1 seek=$(( (DATA_START + reserved + copy * perfat) * 512 + 1000 * 2 )) conv=notrunc status=none
done
not_clean() { ! fsck_clean "$@"; }
check "damaged: fsck.fat finds it too" not_clean "$D1" $DATA_START $DATA_SIZE
before=$(digest "$D1")
run '3\no\nh\n\nx\n'
check "check damaged: the lost chain listed" has "Error #2005: One or more lost clusters are present"
check "check damaged: nothing written" [ "$(digest "$D1")" = "$before" ]

# ---- bad-sector retest: clusters 200-203 of C: marked bad, one sector of
# cluster 202 unreadable
fresh
put_tree "$D1" $C_START "$TREE"
reserved=$(od -An -tu2 -j $((C_START * 512 + 14)) -N2 "$D1" | tr -d ' ')
perfat=$(od -An -tu2 -j $((C_START * 512 + 22)) -N2 "$D1" | tr -d ' ')
spc=$(od -An -tu1 -j $((C_START * 512 + 13)) -N1 "$D1" | tr -d ' ')
rootents=$(od -An -tu2 -j $((C_START * 512 + 17)) -N2 "$D1" | tr -d ' ')
fat_entry() {   # cluster [copy]
  od -An -tx2 -j $(( (C_START + reserved + ${2:-0} * perfat) * 512 + $1 * 2 )) -N2 "$D1" | tr -d ' '
}
for c in 200 201 202 203; do
  for copy in 0 1; do
    printf '\xf7\xff' | dd of="$D1" bs=1 seek=$(( (C_START + reserved + copy * perfat) * 512 + c * 2 )) conv=notrunc status=none
  done
done
first_data=$((C_START + reserved + 2 * perfat + rootents * 32 / 512))
bad_sector=$((first_data + (202 - 2) * spc + 1))
before=$(digest "$D1")
run '1\na\nb\nn\nx\n'
check "retest: the explanation" has "clusters that are marked bad."
check "retest: No cancels" has "Bad sector retest operation cancelled!"
check "retest: cancel changes nothing" [ "$(digest "$D1")" = "$before" ]
CORVALE_FAULTS="r:0:$bad_sector" run '1\na\nb\ny\n\nx\n'
check "retest: progress title" has "--- Bad Sector Testing Progress ---"
check "retest: good clusters free again" [ "$(fat_entry 200)$(fat_entry 201)$(fat_entry 203)" = "000000000000" ]
check "retest: both FAT copies alike" [ "$(fat_entry 201 1)$(fat_entry 202 1)" = "$(fat_entry 201)$(fat_entry 202)" ]
check "retest: the unreadable cluster stays bad" [ "$(fat_entry 202)" = "fff7" ]
check "retest: volume clean" fsck_clean "$D1" $C_START $C_SIZE
check "retest: files intact" tree_equal "$D1" $C_START "$TREE"

# ---- a session's log: every screen, every answer, every error report, no
# rewritten progress line
fresh
LOG="$WORK/session.log"
run '1\no\nh\n1\no\nd\nsystem\nc\n\n3\no\nl\nLOGGED\nx\n' "/LOG=$LOG"
check "log: no carriage return" bash -c "! grep -q $'\r' '$LOG'"
check "log: no progress line" bash -c "! grep -q 'Entire Process:' '$LOG'"
check "log: the error report twice" [ "$(grep -c 'ERROR #7: Operation cancelled by user' "$LOG")" -eq 2 ]
check "log: typed answers" bash -c "grep -q '^or .C. to Cancel: system$' '$LOG' && grep -q 'or .C. to Cancel: LOGGED$' '$LOG'"
# Every line of the screen but the progress lines is in the log.
tr '\r' '\n' < "$OUT" | grep -v 'Entire Process: [0-9]*%$' | sort -u > "$WORK/screen.lines"
sort -u "$LOG" > "$WORK/log.lines"
check "log: holds every screen line" bash -c "[ -z \"\$(comm -23 '$WORK/screen.lines' '$WORK/log.lines')\" ]"

# ---- the end of input at the screens' questions ends the program at once
fresh
before=$(digest "$D1")
while IFS='|' read -r prompt input; do
  start=$(date +%s%N)
  run "$input"
  ms=$(( ($(date +%s%N) - start) / 1000000 ))
  check "end of input at $prompt: ends in ${ms} ms" [ "$ms" -lt 1000 ]
done <<'EOF2'
the label|3\no\nl\n
a refused label|3\no\nl\nA*B\n
the delete label|3\no\nd\n
a wrong delete label|3\no\nd\nWRONG\n
the retest question|1\na\nb\n
the FAT32 warning|1\nf\nf\n
the FAT32 choice|1\nf\nf\ny\n
the install question|5\nb\ni\n
the bad-sector question|1\nf\ns\n
EOF2
check "end of input: no change to the disk" [ "$(digest "$D1")" = "$before" ]

finish
