#!/usr/bin/env bash
# Makes a demo disk image with a few FAT partitions and runs Corvale on it.
set -euo pipefail
build=${1:-build}
demo="$build/demo"
mkdir -p "$demo"
img="$demo/disk.img"
cyl=16065   # sectors per cylinder at 255 heads x 63 sectors

if [ ! -f "$img" ]; then
  echo "Making $img"
  rm -f "$img"
  truncate -s $((130 * cyl * 512)) "$img"
  # An active FAT16 primary of 40 cylinders, an extended partition holding two
  # logical FAT partitions, and free space at the end; DOS cylinder layout.
  printf 'n\np\n1\n1\n40\nn\ne\n2\n41\n100\nn\nl\n41\n70\nn\nl\n71\n100\nt\n1\n6\nt\n5\n6\nt\n6\nb\na\n1\nw\n' |
    fdisk -c=dos -u=cylinders "$img" >/dev/null 2>&1
  put() {   # start size fat label
    local part="$demo/part.img"
    rm -f "$part"; truncate -s $(($2 * 512)) "$part"
    mkfs.fat -F "$3" -h "$1" -n "$4" "$part" >/dev/null
    printf 'Corvale demo volume %s\n' "$4" > "$demo/README.TXT"
    mcopy -i "$part" "$demo/README.TXT" ::/README.TXT
    mmd -i "$part" ::/DOCS
    seq 1 2000 | mcopy -i "$part" - ::/DOCS/NUMBERS.TXT
    dd if="$part" of="$img" bs=512 seek="$1" conv=notrunc status=none
    rm -f "$part" "$demo/README.TXT"
  }
  put 63 $((40 * cyl - 63)) 16 SYSTEM
  put $((40 * cyl + 63)) $((30 * cyl - 63)) 16 DATA
  put $((70 * cyl + 63)) $((30 * cyl - 63)) 32 ARCHIVE
fi

export CORVALE_DISKS="$img"
echo "CORVALE_DISKS=$CORVALE_DISKS"
if [ -x "$build/corvalot" ]; then
  exec "$build/corvalot" "${@:2}"
else
  exec "$build/corvale-engine-driver" "${@:2}"
fi
