#!/usr/bin/env bash
# CORVALOT's convert screen typed through tmux: a filled FAT16 logical
# partition converted to HPFS, judged by sfdisk and Linux's hpfs driver
# (every file with its checksum); a cancel changes nothing, and a volume
# without room for the HPFS structures is refused with the engine's message.
TMUX_SESSION=convert
source "$(dirname "$0")/corvalot_qemu.bash"

TREE="$WORK/tree"
mkdir -p "$TREE/SUB DIR"
head -c 70000 /dev/urandom > "$TREE/FIRST.BIN"
head -c 1000 /dev/urandom > "$TREE/SUB DIR/A Long Name.txt"
: > "$TREE/EMPTY"
mcopy -s -i "$D1@@$((ARCH_START * 512))" "$TREE"/* ::/
SUMS="$WORK/sums.txt"
(cd "$TREE" && find . -type f | LC_ALL=C sort | xargs -d '\n' md5sum) > "$SUMS"

# ---- Cancel at the confirmation: nothing changes.
BEFORE=$(digest "$D1")
start_session
type_line a
wait_for "Advanced Options Menu" >/dev/null
type_line v
check "cancel: the confirmation page" wait_for "to Begin the conversion"
check "cancel: the warning" grep -q "You must have OS/2 to access files on an HPFS" "$SCREEN"
type_line c
check "cancel: said so" wait_for "Conversion operation cancelled!"
check "cancel: back at the main menu" main_menu_again
end_session
check "cancel: the image is unchanged" [ "$(digest "$D1")" = "$BEFORE" ]

# ---- DATA filled to the last few clusters: refused, nothing written.
FREE=$(mdir -i "$D1@@$((DATA_START * 512))" ::/ | grep 'bytes free' | tr -dc '0-9')
head -c $((FREE - 8192)) /dev/urandom > "$WORK/big.bin"
mcopy -i "$D1@@$((DATA_START * 512))" "$WORK/big.bin" ::/BIG.BIN
BEFORE=$(digest "$D1")
start_session 3
type_line a
wait_for "Advanced Options Menu" >/dev/null
type_line v
check "full: the confirmation page" wait_for "to Begin the conversion"
type_line b
check "full: the engine's message" wait_for "Not enough free space in partition"
press Space
check "full: back at the main menu" main_menu_again
end_session
check "full: the image is unchanged" [ "$(digest "$D1")" = "$BEFORE" ]

# ---- Convert ARCHIVE.
start_session
type_line a
wait_for "Advanced Options Menu" >/dev/null
type_line v
check "convert: the confirmation page" wait_for "to Begin the conversion"
type_line b
check "convert: the progress page" wait_for "Converting from FAT to HPFS"
check "convert: done" wait_for "Press Any Key to Continue"
press Space
check "convert: back at the main menu" main_menu_again
check "convert: no error" bash -c "! grep -q 'ERROR #' '$SCREEN'"
check "convert: the table line lists HPFS" grep -qE '^ 4 .*HPFS' "$SCREEN"
end_session
check "convert: the table says type 7" table_has "$D1" $ARCH_START "type=7"
check "convert: the kernel mounts it" hpfs_oracle check "$D1:6"
check "convert: the kernel finds nothing" hpfs_oracle_clean 1
check "convert: every file as it was" diff <(hpfs_oracle_get 1 md5 | sed 's#  #  ./#' | LC_ALL=C sort -k2) \
  <(LC_ALL=C sort -k2 "$SUMS")
finish
