# Shared by the corvalot_*_qemu.sh scripts: the FAT tools and the HPFS
# oracle (the scripts skip where it cannot run), the operations disk D1, and
# CORVALOT at a terminal on it through tmux. A script sets TMUX_SESSION
# before it sources this.
source "$(dirname "${BASH_SOURCE[0]}")/corvalot_fs.bash"
source "$(dirname "${BASH_SOURCE[0]}")/hpfs_oracle.bash"
command -v tmux >/dev/null || { echo "tmux is needed"; exit 1; }
hpfs_oracle_ready || exit 77

D1="$WORK/d1.img"
make_ops_disk "$D1"

tmux_trap
# CORVALOT on D1 in a new session, the partition chosen (4 when none is given).
start_session() {   # [partition]
  cat > "$WORK/session.sh" <<EOF2
"$CORVALOT" /NRB
echo "EXITED \$?"
sleep 60
EOF2
  T start-server \; set-option -g history-limit 20000 \; \
    new-session -d -s "$TMUX_SESSION" -x 100 -y 50 \
    "env CORVALE_DISKS='$D1$GEOMETRY' XDG_CONFIG_HOME='$XDG_CONFIG_HOME' XDG_RUNTIME_DIR='$XDG_RUNTIME_DIR' LC_ALL=C.UTF-8 bash '$WORK/session.sh'"
  menus=1
  check "partition question" wait_for "Enter a partition number for drive 1 (1-5): "
  type_line "${1:-4}"
  check "main menu" wait_for "_ Main Menu _"
}
# Exit from the main menu; the session ends.
end_session() {
  type_line x
  wait_for "EXITED" >/dev/null || { press Space; wait_for "EXITED" >/dev/null; }
  T kill-server 2>/dev/null || true
}
