#!/usr/bin/env bash
# CORVALEO as a user starts it and works it on a real X server (Xvfb, no
# window manager), driven by xdotool, every top-level window pictured by
# `xwd -id`: without a display it says so and fails; an engine that cannot
# start is shown and fails; a click on a block makes it current, button 3
# opens the pop-up menu, the keyboard chooses a drive from the Drives menu,
# the Exit item ends the run with the preferences stored; SIGTERM ends it the
# same way; `cmake --install` puts it beside corvalot with its desktop entry
# and icons. Disks by fdisk, mkfs.fat, mkntfs and mcopy.
set -euo pipefail

SCRATCH_NAME=corvaleo-x11 SHOT_PREFIX=x11-
TOOLS="xwininfo fdisk sfdisk mkfs.fat mcopy mkntfs desktop-file-validate"
source "$(dirname "$0")/corvaleo_lib.bash"

CYL=16065
# ---- Disks: an active FAT16 primary (cylinders 1-30) with a file, an NTFS
# primary (31-60), free space after; the second disk one FAT32 partition.
D1="$WORK/d1.img" D2="$WORK/d2.img"
truncate -s $((200 * CYL * 512)) "$D1"
printf 'o\nn\np\n1\n\n30\nn\np\n2\n\n60\nt\n1\n6\nt\n2\n7\na\n1\nw\n' | fdisk -c=dos -u=cylinders "$D1" >/dev/null 2>&1
mkfs.fat -F 16 -g 255/63 -h 63 -n SYSTEM --offset=63 "$D1" $(((30 * CYL - 63) / 2)) >/dev/null 2>&1
printf 'hello\n' > "$WORK/hello.txt"
mcopy -i "$D1@@$((63 * 512))" "$WORK/hello.txt" ::/
read -r NTFS_START NTFS_SIZE <<< "$(sfdisk -d "$D1" | awk -F'[=,]' '/d1.img2 / {gsub(/ /, "", $2); gsub(/ /, "", $4); print $2, $4}')"
truncate -s $((NTFS_SIZE * 512)) "$WORK/ntfs.part"
mkntfs -q -F -Q -H 255 -S 63 -p $NTFS_START -L WINDOWS "$WORK/ntfs.part" >/dev/null 2>&1
dd if="$WORK/ntfs.part" of="$D1" bs=1M oflag=seek_bytes seek=$((NTFS_START * 512)) conv=notrunc,sparse status=none
rm -f "$WORK/ntfs.part"
truncate -s $((100 * CYL * 512)) "$D2"
printf 'o\nn\np\n1\n\n\nt\nb\nw\n' | fdisk -c=dos -u=cylinders "$D2" >/dev/null 2>&1
mkfs.fat -F 32 -s 1 -g 255/63 -h 63 -n BIGFAT --offset=63 "$D2" $(((100 * CYL - 63) / 2)) >/dev/null 2>&1
DISKS="$D1:$D2"

# ---- Pictures.
cat > "$PIXELS" <<'PY'
import sys
from x11pixels import at, load, longest_run, near

def block(img, colour):
    # The fill's top left corner and its centre.
    length, y, x0 = longest_run(img, colour)
    if length < 16:     # longer than a legend spot
        return None
    top = y
    while top > 0 and near(at(img, x0 + length // 2, top - 1), colour):
        top -= 1
    bottom = y
    while bottom + 1 < img[1] and near(at(img, x0 + length // 2, bottom + 1), colour):
        bottom += 1
    return x0, top, x0 + length // 2, (top + bottom) // 2

COLOURS = {'fat': (0, 255, 0), 'fat32': (0, 128, 128), 'ntfs': (255, 0, 255),
           'black': (0, 0, 0), 'darkgrey': (128, 128, 128)}

cmd, path = sys.argv[1], sys.argv[2]
img = load(path)
if cmd == 'centre':          # centre of a kind's block: "X Y"
    b = block(img, COLOURS[sys.argv[3]])
    print('' if b is None else '%d %d' % (b[2], b[3]))
elif cmd == 'corner':        # the colour name at the block's outer corner
    b = block(img, COLOURS[sys.argv[3]])
    if b is None:
        print('none')
    else:
        c = at(img, b[0] - 2, b[1] - 2)
        print(next((n for n, v in COLOURS.items() if near(c, v)), 'other'))
elif cmd == 'size':
    print('%d %d' % (img[0], img[1]))
PY
# The mapped top-level windows, one id a line.
mapped() { xwininfo -root -children | awk '/^ +0x/ {print $1}' | while read -r w; do
  if xwininfo -id "$w" 2>/dev/null | grep -q 'Map State: IsViewable'; then echo "$w"; fi; done | sort; }
wait_exit() {   # pid, seconds: the status, or 124 when it did not end
  for _ in $(seq $(($2 * 10))); do
    kill -0 "$1" 2>/dev/null || { wait "$1" && return 0 || return $?; }
    sleep 0.1
  done
  return 124
}
stored_flags() {   # the stored preferences record's flags, "none" without one
  python3 - "$D1" <<'PY'
import struct, sys
with open(sys.argv[1], 'rb') as f:
    for sector in range(1, 63):
        f.seek(sector * 512)
        s = f.read(512)
        if s[400:404] == b'CVR2':
            version, flags, mask = struct.unpack('<III', s[408:420])
            print(flags if version == 1 else 'none')
            break
    else:
        print('none')
PY
}

# ---- Without a display.
set +e
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb CORVALE_DISKS="$DISKS" "$CORVALEO" /NSS \
  > "$WORK/nodisplay.out" 2>&1
status=$?
set -e
check "without a display the status is 1" [ $status -eq 1 ]
check "without a display it says so" grep -q "no display" "$WORK/nodisplay.out"

# ---- The X server.
start_x

# ---- An engine that cannot start: its box, then status 1.
CORVALE_DISKS="$WORK/missing.img" "$CORVALEO" /NSS > "$WORK/nostart.out" 2>&1 &
APP_PID=$!
if box=$(window_named Error); then
  shot "$box" error-box
  xdotool windowfocus --sync "$box" key Return
  set +e; wait_exit $APP_PID 10; status=$?; set -e
  check "a failed start ends with status 1" [ $status -eq 1 ]
else
  fail "no error box for a failed start"
  kill $APP_PID
fi
APP_PID=

# ---- A run as a user makes it.
CORVALE_DISKS="$DISKS" "$CORVALEO" /NSS > "$WORK/run.out" 2>&1 &
APP_PID=$!
main=$(window_named Corvale) || { fail "no main window"; exit 1; }
xdotool windowfocus --sync "$main"
sleep 0.3
shot "$main" main
check "the active FAT partition is current" [ "$(px corner "$WORK/main.ppm" fat)" = darkgrey ]
check "the NTFS partition is not" [ "$(px corner "$WORK/main.ppm" ntfs)" = black ]

# A click on the NTFS block makes it current.
read -r x y <<< "$(px centre "$WORK/main.ppm" ntfs)"
xdotool mousemove --window "$main" "$x" "$y" click 1
sleep 0.3
shot "$main" main-ntfs
check "a click on a block makes it current" [ "$(px corner "$WORK/main-ntfs.ppm" ntfs)" = darkgrey ]
check "the one current before is no more" [ "$(px corner "$WORK/main-ntfs.ppm" fat)" = black ]

# Button 3 on the FAT block: that partition current, the pop-up menu there.
before=$(mapped)
read -r x y <<< "$(px centre "$WORK/main.ppm" fat)"
xdotool mousemove --window "$main" "$x" "$y" click 3
popup=
for _ in $(seq 30); do
  popup=$(comm -13 <(echo "$before") <(mapped) | head -1)
  [ -n "$popup" ] && break
  sleep 0.1
done
if [ -n "$popup" ]; then
  shot "$popup" popup
  read -r pw ph <<< "$(px size "$WORK/popup.ppm")"
  check "the pop-up menu holds its ten items" [ "$ph" -gt 150 ]
  xdotool key Escape
else
  fail "button 3 opened no pop-up menu"
fi
sleep 0.3
shot "$main" main-fat
check "button 3 made its partition current" [ "$(px corner "$WORK/main-fat.ppm" fat)" = darkgrey ]

# The second disk from the Drives menu, by the keyboard.
xdotool windowfocus --sync "$main" key alt+d
sleep 0.3
menu=$(comm -13 <(echo "$before") <(mapped) | head -1)
[ -n "$menu" ] && shot "$menu" drives-menu
xdotool key 2
sleep 0.5
shot "$main" second-disk
check "the second disk is shown: its FAT32 block" [ -n "$(px centre "$WORK/second-disk.ppm" fat32)" ]
check "the first disk's NTFS block is gone" [ -z "$(px centre "$WORK/second-disk.ppm" ntfs)" ]

# Preferences, Advanced Context Menus on; then the Exit item.
xdotool key alt+f
sleep 0.2
xdotool key a
sleep 0.2
xdotool key alt+d
sleep 0.2
xdotool key x
set +e; wait_exit $APP_PID 10; status=$?; set -e
APP_PID=
check "the Exit item ends the run with status 0" [ $status -eq 0 ]
flags=$(stored_flags)
check "the preferences were stored, advanced menus on ($flags)" [ "$flags" != none ] && [ $((flags & 1)) -eq 1 ]

# ---- SIGTERM ends it as Exit does: the menus off again, then the signal.
CORVALE_DISKS="$DISKS" "$CORVALEO" /NSS > "$WORK/term.out" 2>&1 &
APP_PID=$!
if main=$(window_named Corvale); then
  xdotool windowfocus --sync "$main" key alt+f
  sleep 0.2
  xdotool key a
  sleep 0.3
  kill -TERM $APP_PID
  set +e; wait_exit $APP_PID 10; status=$?; set -e
  check "SIGTERM ends the run with status 0" [ $status -eq 0 ]
  flags=$(stored_flags)
  check "SIGTERM stored the preferences, advanced menus off ($flags)" [ "$flags" != none ] && [ $((flags & 1)) -eq 0 ]
else
  fail "no main window for the signal"
fi
APP_PID=

# ---- Installed beside corvalot, with its desktop entry and icons.
cmake --install "$BUILD" --prefix "$WORK/inst" > "$WORK/install.out"
check "corvaleo is installed" [ -x "$WORK/inst/bin/corvaleo" ]
check "beside corvalot" [ -x "$WORK/inst/bin/corvalot" ]
check "its desktop entry validates" desktop-file-validate "$WORK/inst/share/applications/corvaleo.desktop"
check "the entry starts it" grep -qx 'Exec=corvaleo' "$WORK/inst/share/applications/corvaleo.desktop"
for size in 16 32 48 256; do
  check "an icon of $size pixels" [ -s "$WORK/inst/share/icons/hicolor/${size}x${size}/apps/corvaleo.png" ]
done

echo "$FAILURES failures"
[ "$FAILURES" -eq 0 ]
