# Shared by the end-to-end scripts of the operation, information, boot
# manager and preference screens: running the program on piped input, and
# judging volumes with the FAT tools (fsck.fat, mtools).
source "$(dirname "${BASH_SOURCE[0]}")/corvalot_lib.bash"

OUT="$WORK/out.txt"
STATUS=0

run() {   # input, then the program's arguments
  local input=$1
  shift
  STATUS=0
  printf "$input" | timeout 20 "$CORVALOT" /NRB "$@" > "$OUT" 2> "$WORK/err.txt" || STATUS=$?
  # A sanitizer build reports here.
  if grep -qE 'AddressSanitizer|LeakSanitizer|runtime error:' "$WORK/err.txt"; then
    fail "sanitizer report for input '$input'"
    head -20 "$WORK/err.txt"
  fi
}

has() { grep -qF -- "$1" "$OUT"; }
lacks() { ! grep -qF -- "$1" "$OUT"; }
count() { grep -cF -- "$1" "$OUT" || true; }

# A small tree: 8.3 names in two directories, one long name, one hidden file.
make_tree() {   # directory
  mkdir -p "$1/SUB/DEEP"
  head -c 3000 /dev/urandom > "$1/ONE.BIN"
  head -c 6000 /dev/urandom > "$1/SUB/TWO.BIN"
  head -c 9000 /dev/urandom > "$1/SUB/DEEP/THREE.BIN"
  head -c 10000 /dev/urandom > "$1/A long file name.txt"
  printf 'hidden\n' > "$1/HIDDEN.TXT"
}

put_tree() {   # image start tree
  mcopy -s -i "$1@@$(($2 * 512))" "$3"/* ::/
  mattrib -i "$1@@$(($2 * 512))" +h ::/HIDDEN.TXT
}

# Every file of the tree as it was.
tree_equal() {   # image start tree
  local back="$WORK/back"
  rm -rf "$back"
  mkdir -p "$back"
  mcopy -s -n -i "$1@@$(($2 * 512))" ::/ "$back/" 2>/dev/null && diff -r "$3" "$back/" >/dev/null
}

# fsck.fat -n on the partition taken out of the image.
fsck_clean() {   # image start size
  local part="$WORK/fsck.img"
  dd if="$1" of="$part" bs=1M iflag=skip_bytes,count_bytes skip=$(($2 * 512)) count=$(($3 * 512)) conv=sparse status=none
  fsck.fat -n "$part" > "$WORK/fsck.txt" 2>&1
}

# One line of sfdisk -d for the partition starting at `start`, or nothing.
table_line() {   # image start
  sfdisk -d "$1" 2>/dev/null | grep -E "start= *$2," || true
}

# Whether the table line of the partition at `start` matches a pattern.
table_has() {   # image start pattern
  table_line "$1" "$2" | grep -qE -- "$3"
}

# The image's digest, the first track but the MBR left out: the preferences
# sector that every run stores lies there.
digest() {   # image
  { dd if="$1" bs=512 count=1 status=none; dd if="$1" bs=512 skip=63 status=none; } | sha256sum | cut -d' ' -f1
}

# Small disks of 16 heads and 63 sectors per track (name them with
# "@16/63"): cylinders of 1008 sectors.
SCYL=1008
GEOMETRY="@16/63"

# The layout of the first test disk on 70 small cylinders: an active FAT16
# primary C: SYSTEM (cylinders 1-20), an extended partition (21-60) with the
# FAT16 logical partitions DATA (21-40) and ARCHIVE (41-60), free 61-70.
C_START=63 C_SIZE=$((20 * SCYL - 63))
DATA_START=$((20 * SCYL + 63)) DATA_SIZE=$((20 * SCYL - 63))
ARCH_START=$((40 * SCYL + 63)) ARCH_SIZE=$((20 * SCYL - 63))
make_ops_disk() {   # image
  rm -f "$1"
  truncate -s $((70 * SCYL * 512)) "$1"
  printf 'n\np\n1\n1\n20\nn\ne\n2\n21\n60\nn\nl\n21\n40\nn\nl\n41\n60\nt\n1\n6\nt\n5\n6\nt\n6\n6\na\n1\nw\n' |
    fdisk -c=dos -u=cylinders -H 16 -S 63 "$1" >/dev/null 2>&1
  put_fat "$1" $C_START $C_SIZE 16 SYSTEM
  put_fat "$1" $DATA_START $DATA_SIZE 16 DATA
  put_fat "$1" $ARCH_START $ARCH_SIZE 16 ARCHIVE
}
