#!/usr/bin/env bash
# CORVALOT's operation screens at a terminal, typed as a person would
# through tmux: set a label, look at the disk usage, check the volume,
# delete a partition by typing its label; the screen text read back.
source "$(dirname "$0")/corvalot_fs.bash"
command -v tmux >/dev/null || { echo "tmux is needed"; exit 1; }

D1="$WORK/d1.img"
TREE="$WORK/tree"
make_tree "$TREE"
make_ops_disk "$D1"
put_tree "$D1" $ARCH_START "$TREE"

TMUX_SESSION=ops
tmux_trap

cat > "$WORK/session.sh" <<EOF2
"$CORVALOT" /NRB
echo "EXITED \$?"
sleep 60
EOF2
T start-server \; set-option -g history-limit 20000 \; \
  new-session -d -s ops -x 100 -y 50 \
  "env CORVALE_DISKS='$D1$GEOMETRY' XDG_CONFIG_HOME='$XDG_CONFIG_HOME' XDG_RUNTIME_DIR='$XDG_RUNTIME_DIR' LC_ALL=C.UTF-8 bash '$WORK/session.sh'"


check "partition question" wait_for "Enter a partition number for drive 1 (1-5): "
type_line 4
check "main menu" wait_for "_ Main Menu _"

# A label that begins with N, typed with a mistake corrected by Backspace.
type_line o
check "options" wait_for "Options Menu"
type_line l
check "label screen" wait_for "Enter a new volume label or 'C' to Cancel: "
T send-keys -t ops -l "NEWVOX"
press BSpace
type_line L
check "label: back at the main menu" main_menu_again
check "label: the table shows it" grep -qE '^ 4 @   E:NEWVOL ' "$SCREEN"
check "label: the volume says so" bash -c "mlabel -s -i '$D1@@$((ARCH_START * 512))' :: | grep -q 'Volume label is NEWVOL'"

# Disk usage through the information menu.
type_line o
wait_for "Options Menu" 2 >/dev/null
type_line i
check "information menu" wait_for "Information Menu"
type_line d
check "disk usage page" wait_for "Press Any Key to Continue"
check "disk usage: total line" grep -qE '^  Total: .* 100 %$' "$SCREEN"
press Space
check "back from the page" main_menu_again

# Check: the progress line ends at 100 %, no error.
type_line o
wait_for "Options Menu" 3 >/dev/null
type_line h
check "check: back at the main menu" main_menu_again
check "check: the progress line ended" grep -q 'Entire Process: 100%' "$SCREEN"
check "check: no error" bash -c "! grep -q 'Error #\|ERROR #' '$SCREEN'"

# Delete, confirmed by typing the label in lower case.
type_line o
wait_for "Options Menu" 4 >/dev/null
type_line d
check "delete: the label asked for" wait_for "or 'C' to Cancel: "
type_line newvol
check "delete: done" wait_for "Partition successfully deleted."
check "delete: back at the main menu" main_menu_again
check "delete: the partition is gone" [ -z "$(table_line "$D1" $ARCH_START)" ]
check "delete: the other volume clean" fsck_clean "$D1" $DATA_START $DATA_SIZE

# A deleted lettered partition needs a restart: the stop says so, then the
# program ends.
type_line x
check "exit: the restart is asked for" wait_for "The machine must be rebooted now"
press Space
check "exit: the program ends" wait_for "EXITED"
finish
