# Shared by the corvaleo_*_x11.sh scripts: the program, the tools a script
# names (it skips without one), a private scratch directory, the checks,
# pictures of windows and the X server. A script sets SCRATCH_NAME (the
# scratch directory's prefix), SHOT_PREFIX (of its pictures in the build's
# tests/pm-screenshots) and TOOLS before it sources this.
set -euo pipefail

BUILD=${CORVALE_BUILD_DIR:?CORVALE_BUILD_DIR must name the build directory}
CORVALEO="$BUILD/corvaleo"
[ -x "$CORVALEO" ] || { echo "no $CORVALEO"; exit 1; }
for tool in Xvfb xdotool xwd xwdtopnm pnmtopng python3 $TOOLS; do
  command -v "$tool" >/dev/null || { echo "skip: no $tool"; exit 77; }
done
E2E_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# Images in memory where there is some: large sparse images go slowly on
# the build's file system.
SCRATCH=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && SCRATCH=/dev/shm
WORK=$(mktemp -d "$SCRATCH/$SCRATCH_NAME.XXXXXX")
SHOTS="$BUILD/tests/pm-screenshots"
mkdir -p "$SHOTS"
export XDG_CONFIG_HOME="$WORK/config" XDG_RUNTIME_DIR="$WORK/run"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
XVFB_PID=
APP_PID=
cleanup() {
  [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null || true
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

FAILURES=0
fail() { echo "FAIL: $*"; FAILURES=$((FAILURES + 1)); }
check() { local what=$1; shift; if "$@"; then echo "ok: $what"; else fail "$what"; fi; }

# The script's picture reader $PIXELS (it imports x11pixels) with its arguments.
PIXELS="$WORK/pixels.py"
px() { PYTHONPATH="$E2E_DIR" python3 "$PIXELS" "$@"; }

# Pictures window $1 as $SHOTS/$SHOT_PREFIX$2.png and $WORK/$2.ppm.
shot() {
  xwd -silent -id "$1" -out "$WORK/$2.xwd"
  xwdtopnm "$WORK/$2.xwd" 2>/dev/null > "$WORK/$2.ppm"
  pnmtopng "$WORK/$2.ppm" > "$SHOTS/$SHOT_PREFIX$2.png" 2>/dev/null
}
# The first visible window whose name is exactly $1, within $2 seconds (10).
window_named() {
  local id
  for _ in $(seq $((${2:-10} * 10))); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

# An X server of its own, 1024 x 768, no window manager; DISPLAY names it.
start_x() {
  exec 3> "$WORK/display"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp > "$WORK/xvfb.log" 2>&1 &
  XVFB_PID=$!
  exec 3>&-
  for _ in $(seq 50); do [ -s "$WORK/display" ] && break; sleep 0.1; done
  export DISPLAY=":$(head -1 "$WORK/display")"
  unset QT_QPA_PLATFORM QT_SCALE_FACTOR
}
