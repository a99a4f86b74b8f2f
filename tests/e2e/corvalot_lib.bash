# Shared by the corvalot_*.sh end-to-end scripts: the program, a private
# scratch directory, and disk images made with fdisk and mkfs.fat in the
# DOS cylinder layout (each logical partition one track after its record).
set -euo pipefail

BUILD=${CORVALE_BUILD_DIR:?CORVALE_BUILD_DIR must name the build directory}
CORVALOT="$BUILD/corvalot"
[ -x "$CORVALOT" ] || { echo "no $CORVALOT"; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/corvalot-e2e.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
# The preferences file and the trace FIFO stay inside the scratch directory.
export XDG_CONFIG_HOME="$WORK/config" XDG_RUNTIME_DIR="$WORK/run"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export LC_ALL=C.UTF-8

CYL=16065   # sectors per cylinder at 255 heads x 63 sectors
FAILURES=0

fail() {
  echo "FAIL: $*"
  FAILURES=$((FAILURES + 1))
}

check() {   # description, then a command that must succeed
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else fail "$what"; fi
}

# ---- A session at a terminal through tmux, typed as a person would. A
# script starts its session, named $TMUX_SESSION, on the server T talks to;
# tmux_trap ends the server with the script.
TMUX_SOCK="corvalot-e2e-$$"
TMUX_SESSION=c
SCREEN="$WORK/screen.txt"
T() { tmux -L "$TMUX_SOCK" -f /dev/null "$@"; }
tmux_trap() {
  trap 'T kill-server 2>/dev/null || true; rm -rf "$WORK"' EXIT
  export TERM=${TERM:-xterm}
  [ "$TERM" = dumb ] && export TERM=xterm
  true
}
capture() { T capture-pane -p -J -S - -E - -t "$TMUX_SESSION" > "$SCREEN"; }
# Waits until the screen holds `text` at least `n` times (default once), at
# most five seconds.
wait_for() {   # text [n]
  local text=$1 n=${2:-1} i
  for i in $(seq 1 100); do
    capture
    [ "$(grep -cF -- "$text" "$SCREEN" || true)" -ge "$n" ] && return 0
    sleep 0.05
  done
  echo "--- screen while waiting for: $text"
  tail -30 "$SCREEN"
  return 1
}
type_line() { T send-keys -t "$TMUX_SESSION" -l "$1"; T send-keys -t "$TMUX_SESSION" Enter; }
press() { T send-keys -t "$TMUX_SESSION" "$1"; }
# The main menu shown once more than before.
menus=1
main_menu_again() { menus=$((menus + 1)); wait_for "_ Main Menu _" "$menus"; }

finish() {
  if [ "$FAILURES" -ne 0 ]; then
    echo "$FAILURES failed"
    exit 1
  fi
  echo "all passed"
}

# A FAT volume of `size` sectors at sector `start` of the image.
put_fat() {   # image start size bits label
  local part="$WORK/part.img"
  rm -f "$part"
  truncate -s $(($3 * 512)) "$part"
  mkfs.fat -F "$4" -h "$2" -n "$5" "$part" >/dev/null
  dd if="$part" of="$1" bs=1M seek=$(($2 * 512)) oflag=seek_bytes conv=notrunc,sparse status=none
  rm -f "$part"
}

# Disk one: an active FAT16 primary (cylinders 1-20), an extended partition
# (21-50) holding a FAT16 and a FAT32 logical partition, free space 51-60.
make_disk1() {   # image
  rm -f "$1"
  truncate -s $((60 * CYL * 512)) "$1"
  printf 'n\np\n1\n1\n20\nn\ne\n2\n21\n50\nn\nl\n21\n35\nn\nl\n36\n50\nt\n1\n6\nt\n5\n6\nt\n6\nb\na\n1\nw\n' |
    fdisk -c=dos -u=cylinders "$1" >/dev/null 2>&1
  put_fat "$1" 63 $((20 * CYL - 63)) 16 SYSTEM
  put_fat "$1" $((20 * CYL + 63)) $((15 * CYL - 63)) 16 DATA
  put_fat "$1" $((35 * CYL + 63)) $((15 * CYL - 63)) 32 ARCHIVE
}

# Disk two: one FAT16 primary (cylinders 1-8) and free space 9-12.
make_disk2() {   # image
  rm -f "$1"
  truncate -s $((12 * CYL * 512)) "$1"
  printf 'n\np\n1\n1\n8\nt\n6\nw\n' | fdisk -c=dos -u=cylinders "$1" >/dev/null 2>&1
  put_fat "$1" 63 $((8 * CYL - 63)) 16 SECOND
}

# A small disk of 16 heads and 63 sectors per track (name it with "@16/63"):
# one active FAT16 primary (cylinders 1-30) and free space 31-40.
make_small_disk() {   # image
  rm -f "$1"
  truncate -s $((40 * 1008 * 512)) "$1"
  printf 'n\np\n1\n1\n30\nt\n6\na\nw\n' | fdisk -c=dos -u=cylinders -H 16 -S 63 "$1" >/dev/null 2>&1
  put_fat "$1" 63 $((30 * 1008 - 63)) 16 SMALL
}

# The rows a partition table of the image must show, one a line:
# "TYPE SIZE" with the type text and the size in MB with one decimal, in
# start order, from `sfdisk -d`, with the free space after the last one.
expected_rows() {   # image
  local img=$1 total
  total=$(($(stat -c %s "$img") / 512))
  sfdisk -d "$img" | awk -v total="$total" -v cyl="$CYL" '
    / : start=/ {
      start = $0; sub(/.*start= */, "", start); sub(/,.*/, "", start)
      size = $0; sub(/.*size= */, "", size); sub(/,.*/, "", size)
      type = $0; sub(/.*type= */, "", type); sub(/,.*/, "", type)
      n++; starts[n] = start + 0; sizes[n] = size + 0; types[n] = type
    }
    END {
      # start order: the extended partition comes before its logical ones
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (starts[j] < starts[i]) {
        t = starts[i]; starts[i] = starts[j]; starts[j] = t
        t = sizes[i]; sizes[i] = sizes[j]; sizes[j] = t
        t = types[i]; types[i] = types[j]; types[j] = t
      }
      end = 0
      for (i = 1; i <= n; i++) {
        name = types[i] == "5" ? "Extended" : types[i] == "b" ? "FAT32" : "FAT"
        printf "%s %.1f\n", name, sizes[i] / 2048
        if (starts[i] + sizes[i] > end) end = starts[i] + sizes[i]
      }
      if (end < total) printf "Free Space %.1f\n", (total - end) / 2048
    }'
}

# The rows of the first numbered partition table in a screen text, in the
# same "TYPE SIZE" form.
shown_rows() {   # file with the screen text
  awk '
    /^     Volume / { inside = 1; next }
    inside && /^     ---/ { next }
    inside && /^ *[0-9]+ [-@] / {
      line = substr($0, 6)
      # the volume column: 15 characters (13 after two blanks for a logical one)
      rest = substr(line, 17)
      type = substr(rest, 1, 12); sub(/ +$/, "", type)
      size = substr(rest, 14, 8); gsub(/[ ,]/, "", size)
      print type " " size
      next
    }
    inside { exit }' "$1"
}
