# Shared by the end-to-end scripts of the resize, FAT, create, format, move
# and copy screens: the program on piped input with a log, images made with
# fdisk, mkfs.fat and mcopy, and the judges: sfdisk -d, fsck.fat -n on the
# extracted partition and the files' checksums through mtools.
source "$(dirname "${BASH_SOURCE[0]}")/corvalot_lib.bash"

OUT="$WORK/out.txt"
LOG="$WORK/session.log"
STATUS=0

run() {   # input, then the program's arguments
  local input=$1
  shift
  STATUS=0
  rm -f "$LOG"
  printf "$input" | timeout 30 "$CORVALOT" /NRB "/LOG=$LOG" "$@" > "$OUT" 2> "$WORK/err.txt" || STATUS=$?
  # A sanitizer build reports on standard error.
  if grep -q "Sanitizer" "$WORK/err.txt"; then
    fail "sanitizer report after: $input"
    head -20 "$WORK/err.txt"
  fi
}

has() { grep -qF -- "$1" "$OUT"; }
lacks() { ! grep -qF -- "$1" "$OUT"; }
count() { grep -cF -- "$1" "$OUT" || true; }
log_has() { grep -qF -- "$1" "$LOG"; }
# The log holds no progress line rewritten with carriage returns.
log_plain() { [ -s "$LOG" ] && ! grep -q $'\r' "$LOG"; }
# The operation ended with its completion text and the key wait after it,
# on the screen and in the log.
completed() {
  local f
  for f in "$OUT" "$LOG"; do
    awk '/^      (The operation completed successfully\.|[0-9,]+ bytes of disk space recovered\.)$/ { at = NR }
         at && NR <= at + 3 && /^Press Any Key to Continue$/ { found = 1 }
         END { exit !found }' "$f" || return 1
  done
}

# The two images are the same but for sectors 1-62: the preferences
# sector that every run stores lies in the first track.
same_disk() {   # image image
  cmp -s -n 512 "$1" "$2" && cmp -s -i $((63 * 512)) "$1" "$2"
}

# Cylinders of 255 heads x 63 sectors (CYL, from the shared library).
P1_START=63

# sfdisk's start and size of the partition with that number, "start size".
part_extent() {   # image number
  sfdisk -d "$1" 2>/dev/null | awk -v n="$2" '
    $1 ~ ("[^0-9]" n "$") && / : start=/ {
      s = $0; sub(/.*start= */, "", s); sub(/,.*/, "", s)
      z = $0; sub(/.*size= */, "", z); sub(/,.*/, "", z)
      print s + 0, z + 0 }'
}
part_type() {   # image number
  sfdisk -d "$1" 2>/dev/null | awk -v n="$2" '
    $1 ~ ("[^0-9]" n "$") && / : start=/ { t = $0; sub(/.*type= */, "", t); sub(/,.*/, "", t); print t }'
}

# The partition taken out of the image into $WORK/part<number>.img (sparse).
extract() {   # image number
  local extent
  extent=$(part_extent "$1" "$2")
  [ -n "$extent" ] || return 1
  set -- "$1" "$2" $extent
  rm -f "$WORK/part$2.img"
  dd if="$1" of="$WORK/part$2.img" bs=1M iflag=skip_bytes,count_bytes skip=$(($3 * 512)) count=$(($4 * 512)) \
    conv=sparse status=none
}

# The mtools name of the partition with that number inside the image.
volume_of() {   # image number
  local extent
  extent=$(part_extent "$1" "$2")
  [ -n "$extent" ] || return 1
  echo "$1@@$((${extent%% *} * 512))"
}

# fsck.fat -n finds nothing on the extracted partition.
fsck_clean() {   # image number
  extract "$1" "$2" || return 1
  fsck.fat -n "$WORK/part$2.img" > "$WORK/fsck.txt" 2>&1
}

# Files of random bytes put on the volume at `start`, their checksums kept
# in $WORK/sums.<start>.
put_files() {   # image start
  local dir="$WORK/files.$2"
  rm -rf "$dir"
  mkdir -p "$dir/SUB"
  head -c 70000 /dev/urandom > "$dir/ONE.BIN"
  head -c 300000 /dev/urandom > "$dir/SUB/TWO.BIN"
  head -c 5000 /dev/urandom > "$dir/A long name.txt"
  seq 1 20000 > "$dir/SUB/NUMBERS.TXT"
  mcopy -s -i "$1@@$(($2 * 512))" "$dir"/* ::/
  (cd "$dir" && find . -type f -print0 | sort -z | xargs -0 md5sum) > "$WORK/sums.$2"
}

# Every file put on the volume that began at `oldStart` reads back the same
# from the partition with that number.
files_same() {   # image number oldStart
  local back="$WORK/back" volume
  rm -rf "$back"
  mkdir -p "$back"
  volume=$(volume_of "$1" "$2") || return 1
  mcopy -s -n -i "$volume" ::/ "$back/" 2>/dev/null || return 1
  (cd "$back" && md5sum -c --quiet "$WORK/sums.$3") >/dev/null 2>&1
}

# The volume label of the partition with that number.
label_of() {   # image number
  local volume
  volume=$(volume_of "$1" "$2") || return 1
  mlabel -s -i "$volume" 2>/dev/null | sed 's/^ *Volume label is *//; s/ *$//'
}

# No error report but the restart notice at the end of a run.
no_error() { ! grep -v "ERROR #33:" "$OUT" | grep -q "ERROR #"; }

# The boot sector's figures of the partition with that number: "spc"
# sectors per cluster, "root" entries, "kind" FAT32 or FAT16.
boot_figure() {   # image number what
  local extent f="$WORK/boot.bin"
  extent=$(part_extent "$1" "$2")
  [ -n "$extent" ] || return 1
  dd if="$1" of="$f" bs=512 skip="${extent%% *}" count=1 status=none
  case $3 in
    spc) od -An -tu1 -j13 -N1 "$f" | tr -d ' ' ;;
    root) od -An -tu2 -j17 -N2 "$f" | tr -d ' ' ;;
    kind) if [ "$(od -An -tu2 -j22 -N2 "$f" | tr -d ' ')" = 0 ]; then echo FAT32; else echo FAT16; fi ;;
  esac
}

# The number the cluster-size question of the last run gave a size ("512",
# "4 K", "32 K").
cluster_choice() {   # size text
  awk -v want="$1" '$0 ~ /^  [0-9]+ - / { n = $1; t = $0; sub(/^  [0-9]+ - +/, "", t); if (t == want) { print n; exit } }' "$OUT"
}

# A FAT volume with files in the image; mkfs.fat picks the layout.
put_fat_files() {   # image start size bits label
  put_fat "$@"
  put_files "$1" "$2"
}

# A disk of `total` cylinders with one active primary on cylinders 1 to
# `end` of type `type` (6 or b) and free space after it.
make_primary_disk() {   # image total end type bits label
  rm -f "$1"
  truncate -s $(($2 * CYL * 512)) "$1"
  printf 'n\np\n1\n1\n%s\nt\n%s\na\nw\n' "$3" "$4" | fdisk -c=dos -u=cylinders "$1" >/dev/null 2>&1
  put_fat_files "$1" "$P1_START" $(($3 * CYL - P1_START)) "$5" "$6"
}

# A system file whose presence on the first disk's primary FAT volume turns
# the FAT32 preference on in its automatic mode.
put_fat32_system() {   # image start
  printf 'system\n' > "$WORK/IO.SYS"
  mcopy -o -i "$1@@$(($2 * 512))" "$WORK/IO.SYS" ::/IO.SYS
}

# ---- A session at a terminal through tmux (the helpers of corvalot_lib).
# Starts the program on the disks of CORVALE_DISKS in a 100 x 50 terminal.
tmux_start() {
  tmux_trap
  T start-server \; set-option -g history-limit 20000 \; new-session -d -s c -x 100 -y 50 \
    "env CORVALE_DISKS='$CORVALE_DISKS' XDG_CONFIG_HOME='$XDG_CONFIG_HOME' XDG_RUNTIME_DIR='$XDG_RUNTIME_DIR' LC_ALL=C.UTF-8 '$CORVALOT' /NRB; echo PROGRAM ENDED; sleep 60"
}
tmux_stop() { T kill-server 2>/dev/null || true; }
