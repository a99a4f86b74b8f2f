#!/usr/bin/env bash
# CORVALOT at a terminal, typed as a person would through tmux: choose a
# drive and a partition, open each sub-menu, leave.
source "$(dirname "$0")/corvalot_lib.bash"
command -v tmux >/dev/null || { echo "tmux is needed"; exit 1; }

D1="$WORK/d1.img"
D2="$WORK/d2.img"
make_disk1 "$D1"
make_disk2 "$D2"

TMUX_SESSION=corvalot
tmux_trap
# The program's run, and whether the terminal settings came back.
cat > "$WORK/session.sh" <<EOF
before=\$(stty -g)
"$CORVALOT"
status=\$?
[ "\$(stty -g)" = "\$before" ] && echo "TERMINAL RESTORED"
echo "EXITED \$status"
sleep 60
EOF
T start-server \; set-option -g history-limit 20000 \; \
  new-session -d -s corvalot -x 100 -y 50 \
  "env CORVALE_DISKS='$D1:$D2' XDG_CONFIG_HOME='$XDG_CONFIG_HOME' XDG_RUNTIME_DIR='$XDG_RUNTIME_DIR' LC_ALL=C.UTF-8 bash '$WORK/session.sh'"


check "drive question" wait_for "Enter a physical drive number (1-2): "
check "both drives listed" bash -c "grep -q '^Drive  1 -   468 MB  C:, E:' '$SCREEN' && grep -q '^Drive  2 -    93 MB  D:' '$SCREEN'"
type_line 1
check "partition question" wait_for "Enter a partition number for drive 1 (1-5): "
shown_rows "$SCREEN" > "$WORK/shown"
expected_rows "$D1" > "$WORK/expected"
check "the table equals sfdisk" cmp -s "$WORK/shown" "$WORK/expected"
type_line 3
check "main menu" wait_for "_ Main Menu _"
check "partition 3 current" grep -q "Drive 1, Partition 3" "$SCREEN"
check "partition 3 flagged" grep -q '^ 3 @   E:DATA ' "$SCREEN"

type_line o
check "options" wait_for "Options Menu"
check "options: check item" grep -q '^H - Check Selected Partition' "$SCREEN"
press Escape
check "back from options" main_menu_again

type_line a
check "advanced options" wait_for "Advanced Options Menu"
check "advanced: FAT properties" grep -q '^A - Advanced FAT Properties' "$SCREEN"
press Escape
check "back from advanced options" main_menu_again

type_line f
check "preferences" wait_for "Preferences Menu"
check "preferences: bad sector item" grep -q '^S - Skip Bad Sector Checks' "$SCREEN"
press Escape
check "back from preferences" main_menu_again

type_line b
check "boot manager" wait_for "Boot Manager Menu"
press Escape
check "back from boot manager" main_menu_again

# A function key at a question inserts nothing; the line typed after it counts.
type_line o
wait_for "Options Menu" 2 >/dev/null
press F5
type_line i
check "F5 then I: the information menu" wait_for "Information Menu"
press Escape
check "back from information" main_menu_again

type_line x
check "exits with status 0" wait_for "EXITED 0"
check "terminal restored" grep -q "TERMINAL RESTORED" "$SCREEN"

[ -n "${KEEP_SCREEN:-}" ] && cp "$SCREEN" "$KEEP_SCREEN"
finish
