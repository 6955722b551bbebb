#!/usr/bin/env bash
# Idle cost of the gateway: a sample BBS with NodeCount 255 and no session,
# korvex --headless running for SECONDS (default 60). Reports the CPU time it
# used per minute (from /proc/<pid>/stat) and its peak resident memory
# (VmHWM). Targets: under 1% of one core (0.6 CPU seconds per minute) and
# under 60 MB. With strace installed it also checks that the polls open no
# request file of an idle node (IRC<n>.B is empty, so it is never read).
#
#   bench/idle.sh [SECONDS] [BIN_DIR]      (BIN_DIR default: build/bin)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
bin=$(cd "${2:-build/bin}" && pwd)

work=$(mktemp -d /tmp/korvex-idle.XXXXXX)
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid"
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

"$bin/korvex-samplebbs" "$work/bbs" --nodes 255 --irc-host 127.0.0.1 --irc-port 6667 >/dev/null
(cd "$work/bbs" && exec env KORVEX_INSTANCE_NAME="korvex-idle-$$" "$bin/korvex" --headless) >"$work/out" 2>&1 &
pid=$!
for _ in $(seq 1 100); do [ -f "$work/bbs/DATA/IRC255.B" ] && break; sleep 0.1; done
sleep 2  # past the start-up

tck=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
start=$(cpu_ticks)
t0=$(date +%s.%N)
sleep "$seconds"
end=$(cpu_ticks)
t1=$(date +%s.%N)
hwm=$(awk '/VmHWM/ { print $2 }' "/proc/$pid/status")

reads="not measured (no strace)"
if command -v strace >/dev/null 2>&1; then
  strace -f -p "$pid" -e trace=open,openat -o "$work/trace" >/dev/null 2>&1 &
  spid=$!
  sleep 3
  kill -INT "$spid" 2>/dev/null || true
  wait "$spid" 2>/dev/null || true
  reads=$(grep -c 'IRC[0-9]*\.B' "$work/trace" || true)
fi

awk -v s="$start" -v e="$end" -v t0="$t0" -v t1="$t1" -v tck="$tck" -v hwm="$hwm" -v reads="$reads" 'BEGIN {
  wall = t1 - t0; cpu = (e - s) / tck; perMin = cpu * 60 / wall
  printf "idle korvex, NodeCount 255, %.0f s\n", wall
  printf "  CPU:  %.3f s per minute (%.2f%% of one core)   target < 0.6 s (1%%)\n", perMin, perMin / 60 * 100
  printf "  peak RSS (VmHWM): %.1f MB   target < 60 MB\n", hwm / 1024
  printf "  request files opened in 3 s of polling: %s   expected 0\n", reads
  ok = (perMin < 0.6 && hwm / 1024 < 60 && (reads == "0" || reads ~ /not/))
  print ok ? "  OK" : "  OVER TARGET"
  exit ok ? 0 : 1
}'
