#!/usr/bin/env bash
# CORVALEO's main road on a real X server (Xvfb, no window manager), driven
# by xdotool as a user works it, every window pictured by `xwd -id`: on a
# FAT32 disk the partition is chosen with the mouse, Resize is opened, the
# grip is dragged to the left, OK; then Resize again and a size typed. After
# the exit fsck.fat -n accepts the volume, every file reads back with its
# checksum, and sfdisk shows each size in turn. Disk by fdisk, mkfs.fat and
# mcopy.
set -euo pipefail

SCRATCH_NAME=corvaleo-resize SHOT_PREFIX=x11-resize-
TOOLS="fdisk sfdisk mkfs.fat fsck.fat mcopy"
source "$(dirname "$0")/corvaleo_lib.bash"

between() { [ -n "$1" ] && [ "$1" -ge "$2" ] && [ "$1" -le "$3" ]; }   # value, low, high

# ---- The disk: one active FAT32 primary on cylinders 1-60 holding files, free
# space to cylinder 100.
CYL=16065
D="$WORK/disk.img"
truncate -s $((100 * CYL * 512)) "$D"
printf 'o\nn\np\n1\n\n60\nt\nb\na\nw\n' | fdisk -c=dos -u=cylinders "$D" >/dev/null 2>&1
mkfs.fat -F 32 -s 1 -g 255/63 -h 63 -n BIGFAT --offset=63 "$D" $(((60 * CYL - 63) / 2)) >/dev/null 2>&1
mkdir -p "$WORK/tree/Sub Folder"
for i in 1 2 3 4 5; do head -c $((i * 37000)) /dev/urandom > "$WORK/tree/FILE$i.BIN"; done
head -c 5000 /dev/urandom > "$WORK/tree/Sub Folder/a long name.dat"
mcopy -s -i "$D@@$((63 * 512))" "$WORK/tree/"* ::/
VOLUME="$D@@$((63 * 512))"
sums() {   # every file of the volume with its checksum
  rm -rf "$WORK/out" && mkdir -p "$WORK/out"
  mcopy -s -n -i "$VOLUME" ::/* "$WORK/out" 2>/dev/null
  (cd "$WORK/out" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum)
}
BEFORE=$(sums)
size() { sfdisk -d "$D" 2>/dev/null | awk -F'size=' '/disk.img1 / {split($2, a, ","); gsub(/ /, "", a[1]); print a[1]}'; }
OLD_SIZE=$(size)

# ---- Pictures.
cat > "$PIXELS" <<'PY'
import sys
from x11pixels import load, longest_run

# FAT32 is cyan; a resize that makes the volume FAT16 turns it light green.
FAT = [(0, 128, 128), (0, 255, 0)]
img = load(sys.argv[2])
length, y, x0 = max(longest_run(img, colour) for colour in FAT)
if sys.argv[1] == 'centre':     # the FAT block's centre
    print('%d %d' % (x0 + length // 2, y) if length >= 16 else '')
elif sys.argv[1] == 'right':    # the last pixel of its fill, and its row
    print('%d %d' % (x0 + length - 1, y) if length >= 16 else '')
PY
gone() {   # whether no visible window is named $1 within five seconds
  for _ in $(seq 50); do
    xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  return 1
}
# Waits for the table to show another size than $1 (sixty seconds), then for
# the progress window's OK, and presses it.
finish_resize() {
  local progress
  progress=$(window_named "Resizing Progress" 20) || { fail "no progress window"; return; }
  shot "$progress" progress
  for _ in $(seq 600); do [ "$(size)" != "$1" ] && break; sleep 0.1; done
  sleep 2
  shot "$progress" progress-done
  # On a loaded machine the check after the change may still run: its OK
  # comes later, and a second Enter takes it.
  for _ in 1 2 3; do
    xdotool windowfocus --sync "$progress" key Return 2>/dev/null || true
    gone "Resizing Progress" && break
  done
  check "the progress window's OK closes it" gone "Resizing Progress"
}

# ---- The X server.
start_x

CORVALE_DISKS="$D" "$CORVALEO" /NSS > "$WORK/run.out" 2>&1 &
APP_PID=$!
main=$(window_named Corvale) || { fail "no main window"; cat "$WORK/run.out"; exit 1; }
xdotool windowfocus --sync "$main"
sleep 0.3
shot "$main" main
read -r x y <<< "$(px centre "$WORK/main.ppm")"
[ -n "$x" ] || { fail "no FAT32 block in the main window"; exit 1; }
xdotool mousemove --window "$main" "$x" "$y" click 1
sleep 0.3

# ---- Resize by dragging the grip forty pixels to the left.
xdotool windowfocus --sync "$main" key alt+r
dialog=$(window_named "Resize Partition") || { fail "Alt+R opened no resize dialog"; exit 1; }
sleep 0.3
shot "$dialog" dialog
read -r right y <<< "$(px right "$WORK/dialog.ppm")"
[ -n "$right" ] || { fail "no block in the resize dialog"; exit 1; }
grip=$((right - 3))
xdotool mousemove --window "$dialog" "$grip" "$y" mousedown 1
for step in 10 20 30 40; do
  xdotool mousemove --window "$dialog" $((grip - step)) "$y"
  sleep 0.05
done
xdotool mouseup 1
sleep 0.3
shot "$dialog" dialog-dragged
read -r after _ <<< "$(px right "$WORK/dialog-dragged.ppm")"
check "the block's edge followed the pointer ($right to $after)" between "$((right - ${after:-0}))" 36 44
xdotool windowfocus --sync "$dialog" key Return
finish_resize "$OLD_SIZE"
DRAGGED=$(size)
check "the drag made the partition smaller ($OLD_SIZE to $DRAGGED)" [ "$DRAGGED" -lt "$OLD_SIZE" ]
check "it ends on a cylinder" [ $(((63 + DRAGGED) % CYL)) -eq 0 ]

# ---- Resize again by typing 300 MB.
xdotool windowfocus --sync "$main" key alt+r
dialog=$(window_named "Resize Partition") || { fail "no second resize dialog"; exit 1; }
sleep 0.3
xdotool windowfocus --sync "$dialog" key ctrl+a type 300
xdotool key Return
finish_resize "$DRAGGED"
TYPED=$(size)
check "the typed size ends on a cylinder ($TYPED)" [ $(((63 + TYPED) % CYL)) -eq 0 ]
check "the typed size is the nearest cylinder's" between "$TYPED" $((300 * 2048 - CYL / 2)) $((300 * 2048 + CYL / 2))

# ---- Exit from the Drives menu, and the restart it asks for.
xdotool windowfocus --sync "$main" key alt+d
sleep 0.2
xdotool key x
# The partition table changed: the program asks for the restart.
if reboot=$(window_named "Reboot Machine" 5); then
  shot "$reboot" reboot
  xdotool windowfocus --sync "$reboot" key Return
else
  fail "no reboot window after the changes"
fi
for _ in $(seq 100); do kill -0 "$APP_PID" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$APP_PID" 2>/dev/null; then fail "the program did not end"; else
  wait "$APP_PID" && status=0 || status=$?
  check "the run ends with status 0" [ "$status" -eq 0 ]
fi
APP_PID=

dd if="$D" of="$WORK/volume" bs=512 skip=63 count="$TYPED" status=none
check "fsck.fat -n accepts the volume" fsck.fat -n "$WORK/volume"
check "every file reads back unchanged" [ "$(sums)" = "$BEFORE" ]

echo "$FAILURES failures"
[ "$FAILURES" -eq 0 ]
