#!/usr/bin/env bash
# The boot manager booting under QEMU (software emulation). An image in DOS
# cylinder layout holds a primary and a logical partition whose boot sectors
# print a tag on the first serial port; the engine installs the boot manager,
# puts both on its menu and makes the primary the default. The menu must come
# up on the serial port, the time-out must boot the default, and keys sent
# through QEMU's monitor must boot the other. Then a disk made by sfdisk,
# whose MBR holds no boot code: CORVALOT installs the boot manager and puts
# the primary on its menu; the disk must start into the menu.
set -euo pipefail

BUILD=${CORVALE_BUILD_DIR:?CORVALE_BUILD_DIR must name the build directory}
SRC=${CORVALE_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
DRIVER="$BUILD/corvale-engine-driver"
[ -x "$DRIVER" ] || { echo "no $DRIVER"; exit 1; }
CORVALOT="$BUILD/corvalot"
[ -x "$CORVALOT" ] || { echo "no $CORVALOT"; exit 1; }
QEMU=$(command -v qemu-system-i386 || command -v qemu-system-x86_64 || true)
[ -n "$QEMU" ] || { echo "qemu-system-x86 is missing (make deps-test installs it)"; exit 1; }
command -v nasm >/dev/null || { echo "nasm is missing (make deps-build installs it)"; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/bootmanager-e2e.XXXXXX")
QPID=
cleanup() {
  if [ -n "$QPID" ]; then kill "$QPID" 2>/dev/null || true; wait "$QPID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT
export XDG_CONFIG_HOME="$WORK/config" XDG_RUNTIME_DIR="$WORK/run"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

FAILURES=0
fail() { echo "FAIL: $*"; FAILURES=$((FAILURES + 1)); }
check() {   # description, then a command that must succeed
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else fail "$what"; fi
}

HEADS=16 SECTS=63 CYLS=100
CYL=$((HEADS * SECTS))
PRIMARY=63                      # cylinders 1-20
LOGICAL=$((20 * CYL + 63))      # cylinders 21-40 of the extended partition 21-60
BM=$((60 * CYL))                # the free space from cylinder 61
IMG="$WORK/disk.img"

# A boot sector that writes "TAG-<tag> booted, DL=<drive>" to COM1 and stops.
cat > "$WORK/tag.asm" <<'EOF'
bits 16
org 0x7C00
        xor     ax, ax
        mov     ds, ax
        mov     bl, dl
        mov     si, text
.next:  lodsb
        test    al, al
        jz      .drive
        call    put
        jmp     .next
.drive: mov     al, bl
        shr     al, 4
        call    digit
        mov     al, bl
        and     al, 15
        call    digit
        mov     al, 10
        call    put
.halt:  cli
        hlt
        jmp     .halt
digit:  add     al, '0'
        cmp     al, '9'
        jbe     put
        add     al, 7
put:    mov     ah, al
        mov     dx, 0x3FD
.wait:  in      al, dx
        test    al, 0x20
        jz      .wait
        mov     al, ah
        mov     dx, 0x3F8
        out     dx, al
        ret
text:   db 'TAG-', TAG, ' booted, DL=', 0
        times 510 - ($ - $$) db 0
        dw 0xAA55
EOF
nasm -f bin -DTAG="'A'" -o "$WORK/tagA.bin" "$WORK/tag.asm"
nasm -f bin -DTAG="'B'" -o "$WORK/tagB.bin" "$WORK/tag.asm"
nasm -f bin -DTAG="'C'" -o "$WORK/tagC.bin" "$WORK/tag.asm"
nasm -f bin -o "$WORK/mbr.bin" "$SRC/tools/mbrloader.asm"

truncate -s $((CYLS * CYL * 512)) "$IMG"
printf 'n\np\n1\n1\n20\nn\ne\n2\n21\n60\nn\nl\n21\n40\nt\n1\n6\nt\n5\n6\nw\n' |
  fdisk -c=dos -u=cylinders -H $HEADS -S $SECTS "$IMG" >/dev/null 2>&1
dd if="$WORK/mbr.bin" of="$IMG" bs=446 count=1 conv=notrunc status=none
dd if="$WORK/tagA.bin" of="$IMG" bs=512 seek=$PRIMARY conv=notrunc status=none
dd if="$WORK/tagB.bin" of="$IMG" bs=512 seek=$LOGICAL conv=notrunc status=none

export CORVALE_DISKS="$IMG@$HEADS/$SECTS"
engine() { "$DRIVER" "$@" > "$WORK/driver.txt" 2>&1; }
check "install, add a primary and a logical, default, time-out of 1 s" \
  engine +bm-install=1,$BM,B +bm-add=1,$PRIMARY,SYSTEM +bm-add=1,$LOGICAL,LOGICAL +bm-default=1,$PRIMARY \
    +bm-prefs=0,1,1
check "the table stays valid" sfdisk -V "$IMG"
check "the boot manager is the active partition" \
  bash -c "sfdisk -d '$IMG' | grep -q 'start= *$BM, size= *$CYL, type=a, bootable'"

# Starts QEMU on the image; the serial port goes to $WORK/$1.serial, the
# monitor to the pipes $WORK/$1.mon.in and .out (QEMU opens both for reading
# and writing, so nothing blocks while nobody reads its answers). The disk
# has the geometry of the image's table ($2, default "cyls=...,heads=...,
# secs=...,bios-chs-trans=none").
boot() {
  local name=$1 geometry=${2:-cyls=$CYLS,heads=$HEADS,secs=$SECTS,bios-chs-trans=none}
  SERIAL="$WORK/$name.serial"
  MON="$WORK/$name.mon"
  : > "$SERIAL"
  mkfifo "$MON.in" "$MON.out"
  timeout 25 "$QEMU" -nodefaults -display none -no-reboot -m 16 -boot c \
    -serial "file:$SERIAL" -monitor "pipe:$MON" \
    -drive "file=$IMG,format=raw,if=none,id=d0" \
    -device "ide-hd,drive=d0,$geometry" &
  QPID=$!
}
halt_qemu() {
  kill "$QPID" 2>/dev/null || true
  wait "$QPID" 2>/dev/null || true
  QPID=
}
# Waits until the serial output holds the text; false after the seconds.
wait_for() {   # text seconds
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    grep -qF -- "$1" "$SERIAL" && return 0
    kill -0 "$QPID" 2>/dev/null || break
    sleep 0.1
  done
  grep -qF -- "$1" "$SERIAL"
}
has() { grep -qF -- "$1" "$SERIAL"; }
monitor() { timeout 5 bash -c 'echo "$1" > "$2"' _ "$1" "$MON.in"; }

# ---- the time-out boots the default
boot timeout
check "time-out: the menu comes up" wait_for "Choose with the arrow keys" 15
check "time-out: the primary is the default" has "> 1. SYSTEM    Disk 1  Primary  type 06  (default)"
check "time-out: the logical partition is on the menu" has "  2. LOGICAL   Disk 1  Logical  type 06"
check "time-out: one second" has "Time-out: 1 s, then the default starts."
check "time-out: the default boots with the drive in DL" wait_for "TAG-A booted, DL=80" 10
check "time-out: it said so" has "Booting SYSTEM"
halt_qemu
cat "$SERIAL"

# ---- a key boots the other
check "wait without time-out, normal mode" engine +bm-prefs=1,0,0
boot keys
check "keys: the menu comes up" wait_for "Choose with the arrow keys" 15
check "keys: normal mode shows names only" has "> 1. SYSTEM    (default)"
check "keys: no time-out line" bash -c "! grep -q 'Time-out' '$SERIAL'"
sleep 1.5
check "keys: nothing boots without a key" bash -c "! grep -q 'TAG-' '$SERIAL'"
monitor "sendkey down"
check "keys: down selects the logical partition" wait_for "> 2. LOGICAL" 5
monitor "sendkey ret"
check "keys: Enter boots it" wait_for "TAG-B booted, DL=80" 10
check "keys: it said so" has "Booting LOGICAL"
check "keys: the default did not boot" bash -c "! grep -q 'TAG-A' '$SERIAL'"
halt_qemu
cat "$SERIAL"

# ---- a disk made by sfdisk: no boot code in its MBR. Its entries are for
# 255 heads; at 600 cylinders the BIOS's LBA translation gives the same.
SCYL=$((255 * 63))
IMG="$WORK/sfdisk.img"
truncate -s $((600 * SCYL * 512)) "$IMG"
printf 'label: dos\nstart=63, size=%d, type=6\n' $((20 * SCYL - 63)) | sfdisk -q "$IMG"
dd if="$WORK/tagC.bin" of="$IMG" bs=512 seek=63 conv=notrunc status=none
check "sfdisk: the MBR holds no boot code" [ -z "$(head -c 440 "$IMG" | tr -d '\0')" ]
unset CORVALE_DISKS
export CORVALE_DISKS="$IMG"
tty() { printf "$1" | timeout 20 "$CORVALOT" /NRB > "$WORK/tty.txt" 2>&1 || true; }
# Partition 2 is the free space: Boot Manager, Install, at its beginning.
tty '2\nb\ni\n\nx\n'
check "sfdisk: CORVALOT installed the boot manager" \
  bash -c "sfdisk -d '$IMG' | grep -q 'start= *$((20 * SCYL)), size= *$SCYL, type=a, bootable'"
check "sfdisk: the MBR got the loader" [ -n "$(head -c 440 "$IMG" | tr -d '\0')" ]
tty '1\nb\na\nsystem\nx\n'
check "sfdisk: CORVALOT put the primary on the menu" grep -qF "Add to Boot Manager" "$WORK/tty.txt"
check "sfdisk: the table stays valid" sfdisk -V "$IMG"
boot sfdisk "bios-chs-trans=lba"
check "sfdisk: the menu comes up" wait_for "Choose with the arrow keys" 15
check "sfdisk: the primary is on it" has "1. SYSTEM"
monitor "sendkey ret"
check "sfdisk: Enter boots it" wait_for "TAG-C booted, DL=80" 10
halt_qemu
cat "$SERIAL"

if [ "$FAILURES" -ne 0 ]; then
  echo "$FAILURES failed"
  exit 1
fi
echo "all passed"
