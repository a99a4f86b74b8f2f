#!/usr/bin/env bash
# CORVALOT driven by piped input on two disks: the drive and partition
# choice, the partition tables against sfdisk, the main menu and the
# sub-menus, the log of a session, and the end of input at every prompt.
source "$(dirname "$0")/corvalot_lib.bash"

D1="$WORK/d1.img"
D2="$WORK/d2.img"
make_disk1 "$D1"
make_disk2 "$D2"
export CORVALE_DISKS="$D1:$D2"
OUT="$WORK/out.txt"
STATUS=0

run() {   # input, then the program's arguments
  local input=$1
  shift
  STATUS=0
  printf "$input" | timeout 10 "$CORVALOT" "$@" > "$OUT" 2> "$WORK/err.txt" || STATUS=$?
}

has() { grep -qF -- "$1" "$OUT"; }
count() { grep -cF -- "$1" "$OUT" || true; }

# ---- the drive list and the tables
run '1\n'
check "drive lines" bash -c "grep -q '^Drive  1 -   468 MB  C:, E:$' '$OUT' && grep -q '^Drive  2 -    93 MB  D:$' '$OUT'"
check "drive question" has "Enter a physical drive number (1-2): "
shown_rows "$OUT" > "$WORK/shown1"
expected_rows "$D1" > "$WORK/expected1"
check "disk 1 table equals sfdisk" cmp -s "$WORK/shown1" "$WORK/expected1"
check "rows: letters and labels" bash -c "grep -q ' 1 - C:SYSTEM ' '$OUT' && grep -q ' 3 -   E:DATA ' '$OUT' &&
  grep -q ' 4 -   \*:ARCHIVE ' '$OUT' && grep -q ' 2 - \*:  ' '$OUT'"
check "numbered header indented" grep -q '^     Volume          Type         Size MB  Used MB  Free MB  Status     Pri/Log$' "$OUT"
check "active primary" grep -q '^ 1 - C:SYSTEM .* Active     Primary$' "$OUT"

run '2\n'
shown_rows "$OUT" > "$WORK/shown2"
expected_rows "$D2" > "$WORK/expected2"
check "disk 2 table equals sfdisk" cmp -s "$WORK/shown2" "$WORK/expected2"

# ---- letters and refused answers at the questions
run 'd\n'
check "the letter D: chooses disk 2" has " 1 - D:SECOND "
run '12\n0\nx1\n1\ne:\nx\n'
check "12 of two drives refused" has "Invalid Entry - Enter a drive number (1-2): "
check "E: chooses partition 3" has "Drive 1, Partition 3"
run '1\n9\n3x\n2\nx\n'
check "9 of five partitions refused" [ "$(count "Invalid Entry - Enter a partition number for drive 1 (1-5): ")" -eq 2 ]
check "partition 2 chosen" has "Drive 1, Partition 2"

# ---- the main menu
run '1\n1\n\nzz\n12\nx\n'
check "main menu items" bash -c "grep -q '^D - Select a new Drive$' '$OUT' && grep -q '^X - Exit Corvale$' '$OUT'"
check "an empty line shows the menu again" [ "$(count "_ Main Menu _")" -eq 2 ]
check "two-letter answers refused" [ "$(count "Invalid Entry - Enter a selection: ")" -eq 2 ]
check "exit: status 0" [ "$STATUS" -eq 0 ]
check "current partition flagged" grep -q '^ 1 @ C:SYSTEM ' "$OUT"

# P and D from the main menu, Esc at the choice keeps the current one
run '1\n3\np\n4\nd\n2\n1\np\n\033x\n'
check "P chooses partition 4" has "Drive 1, Partition 4"
check "D chooses disk 2" has "Drive 2, Partition 1"
check "Esc at P keeps the partition" grep -q '(1-2):  1$' "$OUT"
run '1\n3\nd\n\033x\n'
check "Esc at D keeps the disk" [ "$(count "Drive 1, Partition 3")" -eq 2 ]

# ---- the sub-menus
run '1\n1\no\n\033a\n\033f\n\033b\n\033x\n'
check "options of a FAT partition" bash -c "grep -q '^H - Check Selected Partition$' '$OUT' &&
  grep -q '^F - Format Partition$' '$OUT' && grep -q '^L - Set Volume Label$' '$OUT' &&
  grep -q '^I - Information on Selected Partition$' '$OUT'"
check "options titled" has "Options Menu"
check "advanced options of a FAT partition" has "A - Advanced FAT Properties"
check "preferences" bash -c "grep -q '^I - Disable OS/2 EA Errors on FAT$' '$OUT' &&
  grep -q '^N - Enable NT 64K Clusters$' '$OUT' && grep -q '^S - Skip Bad Sector Checks$' '$OUT'"
check "boot manager menu" has "Boot Manager Menu"
check "back to main menu line" [ "$(count "<Esc> - Back to Main Menu")" -eq 4 ]
check "every sub-menu returns" [ "$(count "_ Main Menu _")" -eq 5 ]

run '1\n2\na\nq\n\033x\n'
check "extended: no advanced options" has "There are no Advanced Options for this Partition."
check "extended: only Esc" has "Invalid Entry - Enter a selection: "

run '1\n5\no\n\033a\n\033x\n'
check "free space: create offered" has "T - Create New Partition"
check "free space: no label" bash -c "! grep -q 'L - Set Volume Label' '$OUT'"

run '1\n1\no\ni\n\033x\n'
check "I on a FAT partition opens the information menu" bash -c "grep -q 'Information Menu' '$OUT' &&
  grep -q '^D - Disk Usage Information$' '$OUT' && grep -q '^W - Cluster Waste Information$' '$OUT' &&
  grep -q '^F - FAT Information$' '$OUT'"

run '1\n1\no\nh\nx\n'
check "a screen runs from its key" has "--- Check Partition ---"
check "and the main menu follows" [ "$(count "_ Main Menu _")" -eq 2 ]

# ---- a session's log: everything the screen got (no Esc, no error)
LOG="$WORK/session.log"
run '1\n3\n\nzz\np\n4\nd\n2\n1\nx\n' "/LOG=$LOG"
check "log equals the screen" cmp -s "$LOG" "$OUT"

# ---- leaving
run '\033'
check "Esc at the first drive choice ends: status 0" [ "$STATUS" -eq 0 ]
check "Esc at the first drive choice ends: no partition table" bash -c "! grep -q 'Volume' '$OUT'"
run '1\n\033'
check "Esc at the partition choice goes back to the drives" [ "$(count "Enter a physical drive number (1-2): ")" -eq 2 ]
CORVALE_DISKS="$D1" run '\033'
check "one disk: no drive question" bash -c "! grep -q 'Enter a physical drive number' '$OUT'"
check "one disk: Esc at the partition choice ends" [ "$STATUS" -eq 0 ]
check "one disk: no menu" bash -c "! grep -q '_ Main Menu _' '$OUT'"
CORVALE_DISKS="$D1" run '1\nd\n\033x\n'
check "one disk: D, then Esc, back at the main menu" [ "$(count "_ Main Menu _")" -eq 2 ]
check "one disk: D, then Esc: status 0" [ "$STATUS" -eq 0 ]

# ---- the end of input at every kind of prompt ends the program within a second
while IFS='|' read -r prompt input; do
  start=$(date +%s%N)
  run "$input"
  ms=$(( ($(date +%s%N) - start) / 1000000 ))
  check "end of input at $prompt: ends in ${ms} ms" [ "$ms" -lt 1000 ]
  check "end of input at $prompt: status 0" [ "$STATUS" -eq 0 ]
done <<'EOF'
the drive question|
a refused drive|12\n
the partition question|1\n
a refused partition|1\n9\n
the main menu|1\n1\n
a refused selection|1\n1\nzz\n
a half-typed selection|1\n1\no
a sub-menu|1\n1\no\n
a refused sub-menu key|1\n1\no\nq\n
a key wait|1\n1\no\nh\n
the drive question from the menu|1\n1\nd\n
the partition question from the menu|1\n1\np\n
EOF

finish
