#!/usr/bin/env bash
# CORVALOT's command-line switches, its log file and its error-code file,
# driven on a real image with no input (every key wait answers at once).
source "$(dirname "$0")/corvalot_lib.bash"

IMG="$WORK/small.img"
make_small_disk "$IMG"
export CORVALE_DISKS="$IMG@16/63"

NRF_PRESENT="$WORK/norun"
NRF_ABSENT="$WORK/missing"
: > "$NRF_PRESENT"
OUT="$WORK/out.txt"
STATUS=0

run() {   # arguments of the program
  STATUS=0
  "$CORVALOT" "$@" < /dev/null > "$OUT" 2> "$WORK/err.txt" || STATUS=$?
}

errors_shown() { grep -o 'ERROR #[0-9]*' "$OUT" | sed 's/ERROR #//' | tr '\n' ' ' | sed 's/ $//'; }
menus_ran() { grep -q 'Corvale by Tamberline' "$OUT"; }

# name | expected exit (0 or x for non-zero) | errors shown in order | menus run | switches
CASES=$(cat <<EOF
no switches|0||yes|
unknown switch|x|956|no|/XYZ
not a switch|x|955|no|XYZ
engine switch with a value|x|956|no|/PAM=5
engine switch of the engine only|x|956|no|/DBG
engine switch of the engine only, ignored|0|956|yes|/DBG /IIS
ignore invalid switches|0|956|yes|/IIS /XYZ
ignore invalid switches, given after|0|955 956|yes|nope /XYZ -iis
accepted switches|0||yes|/NRB /PAM /MUP /IPE /IEB /NBS /SCO
no-run file present|x|959|no|/NRF=$NRF_PRESENT
no-run file absent|0||yes|/NRF=$NRF_ABSENT
no-run file with ignore|x|959|no|/IIS /NRF=$NRF_PRESENT
no-run file, unknown switch after, ignore|x|959 956|no|/NRF=$NRF_PRESENT /XYZ /IIS
no-run file, unknown switch after|x|959 956|no|/NRF=$NRF_PRESENT /XYZ
EOF
)

while IFS='|' read -r name status errors menus switches; do
  before=$(sha256sum < "$IMG")
  # shellcheck disable=SC2086
  run $switches
  if [ "$status" = 0 ]; then
    check "$name: exit status 0" [ "$STATUS" -eq 0 ]
  else
    check "$name: exit status not 0" [ "$STATUS" -ne 0 ]
  fi
  check "$name: errors shown [$errors]" [ "$(errors_shown)" = "$errors" ]
  if [ "$menus" = yes ]; then
    check "$name: menus run" menus_ran
  else
    check "$name: no menu" bash -c "! grep -q 'Corvale by Tamberline' '$OUT'"
    check "$name: no disk written" [ "$(sha256sum < "$IMG")" = "$before" ]
  fi
done <<< "$CASES"

# The trace on standard output: what /DBG takes.
run /DBG /IIS
check "trace: /DBG with /IIS prints it" grep -q '^enStartEngine: return 0$' "$OUT"
run /IIS
check "trace: none without /DBG" bash -c "! grep -q 'enStartEngine: return' '$OUT'"

# ---- the error-code file
ERRF="$WORK/err.code"
echo old > "$ERRF"
run /ERR="$ERRF"
check "error file removed after a valid run" [ ! -e "$ERRF" ]
check "valid run with error file: exit 0" [ "$STATUS" -eq 0 ]

run /ERR="$ERRF" /XYZ
check "error file holds 956" [ "$(cat "$ERRF")" = 956 ]
run /NRF="$NRF_PRESENT" -err="$ERRF"
check "error file holds 959" [ "$(cat "$ERRF")" = 959 ]
run /ERR="$ERRF" /IIS /XYZ
check "error file removed when IIS lets the run go on" [ ! -e "$ERRF" ]

echo keep > "$WORK/target"
ln -s "$WORK/target" "$WORK/errlink"
run /ERR="$WORK/errlink"
# Shown when the file is prepared and again when the code cannot be written.
check "error file through a link: 966" [ "$(errors_shown)" = "966 966" ]
check "error file through a link: exit not 0" [ "$STATUS" -ne 0 ]
check "error file through a link: link kept" [ -L "$WORK/errlink" ]
check "error file through a link: target untouched" [ "$(cat "$WORK/target")" = keep ]
mkdir "$WORK/errdir"
run /ERR="$WORK/errdir"
check "error file that is a directory: 966" [ "$(errors_shown)" = "966 966" ]
check "error file that is a directory: kept" [ -d "$WORK/errdir" ]

# ---- the log file
LOG="$WORK/session.log"
echo "an earlier line" > "$LOG"
run -log="$LOG"
check "log: exit 0" [ "$STATUS" -eq 0 ]
check "log: appended to" [ "$(head -1 "$LOG")" = "an earlier line" ]
check "log: holds the banner and the table" bash -c "grep -q 'Corvale by Tamberline' '$LOG' && grep -q 'C:SMALL' '$LOG'"
rm -f "$LOG"
run /LOG="$LOG" /ERR="$ERRF"
check "log: created private" [ "$(stat -c %a "$LOG")" = 600 ]
# The last answer, cut by the end of input, ends its line in the log only.
check "log: what the screen got" cmp -s "$LOG" <(cat "$OUT"; echo)

rm -f "$LOG"
run /LOG="$LOG" /IIS /XYZ
check "log: a switch reported before the log opens is not in it" bash -c "! grep -q 'ERROR' '$LOG'"

ln -s "$WORK/target" "$WORK/loglink"
run /LOG="$WORK/loglink"
check "log through a link: 957" [ "$(errors_shown)" = 957 ]
check "log through a link: exit not 0" [ "$STATUS" -ne 0 ]
check "log through a link: target untouched" [ "$(cat "$WORK/target")" = keep ]
check "log through a link: no menu" bash -c "! grep -q 'Corvale by Tamberline' '$OUT'"
mkdir "$WORK/logdir"
run /LOG="$WORK/logdir"
check "log that is a directory: 957" [ "$(errors_shown)" = 957 ]
mkfifo "$WORK/logfifo"
start=$(date +%s%N)
run /LOG="$WORK/logfifo" /ERR="$ERRF"
check "log that is a FIFO: 957 at once" [ "$(errors_shown)" = 957 ] 
check "log that is a FIFO: no wait" [ $(( ($(date +%s%N) - start) / 1000000 )) -lt 2000 ]
check "log failure goes to the error file" [ "$(cat "$ERRF")" = 957 ]

# A log that takes no write: refused at the start.
run /LOG=/proc/version /ERR="$ERRF"
check "log /proc/version: 957" [ "$(errors_shown)" = 957 ]
check "log /proc/version: exit not 0" [ "$STATUS" -ne 0 ]
check "log /proc/version: no menu" bash -c "! grep -q 'Corvale by Tamberline' '$OUT'"

# A log write that fails later (the file may not grow past 8 KiB): told
# once on the screen, and the run goes on to its end.
rm -f "$LOG"
STATUS=0
{ printf '1\n'; for i in $(seq 1 20); do printf '\n'; done; printf 'x\n'; } > "$WORK/keys.txt"
( ulimit -f 8; trap '' XFSZ; exec "$CORVALOT" /NRB /LOG="$LOG" ) < "$WORK/keys.txt" 2> "$WORK/err.txt" |
  cat > "$OUT" || STATUS=$?
check "log full: exit 0" [ "$STATUS" -eq 0 ]
check "log full: told once" [ "$(grep -c 'Could not write to the log file. Nothing more is logged.' "$OUT")" = 1 ]
check "log full: the menus went on" [ "$(grep -c '_ Main Menu _' "$OUT")" -ge 20 ]
check "log full: the log holds the beginning" grep -q 'Corvale by Tamberline' "$LOG"
check "log full: the log stopped at its limit" [ "$(stat -c %s "$LOG")" -le 8192 ]

# ---- an engine start failure: no disk
CORVALE_DISKS="$WORK/none.img" run /ERR="$ERRF"
check "no disk: an error is shown" [ -n "$(errors_shown)" ]
check "no disk: exit not 0" [ "$STATUS" -ne 0 ]

finish
