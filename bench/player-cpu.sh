#!/usr/bin/env bash
# player-cpu.sh [build-dir] [seconds] [rounds]: what the player costs while it
# plays and while it sits open and stopped, beside the peers that are
# installed (qmmp, audacious), measured in the same run.
#
# A virtual machine's cores differ from minute to minute, so one round says
# little: the players take turns for the rounds asked (default 3), each
# round's rows are printed, then each player's median over the rounds.
#
# Builds nothing. Starts Xvfb and a private PulseAudio with a null sink, makes
# a 192 kbit/s MP3 (sox and lame), plays it through ALSA's default device (the
# PulseAudio plugin) and prints per process: % of one core playing and stopped,
# wake-ups per second (context switches of all its threads) and resident
# memory, and what the X server spends drawing for it while it plays (X %),
# then % of one core per thread of each player while it plays (threads that
# neither ran nor woke are left out). Needs: Xvfb, xdotool,
# pulseaudio, pulseaudio-utils, libasound2-plugins, sox, lame.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
secs=${2:-30}
rounds=${3:-3}
player=$build/bin/velmaro
[ -x "$player" ] || { echo "no player at $player: build it first" >&2; exit 1; }
for t in Xvfb xdotool pulseaudio pactl sox lame; do
  command -v "$t" >/dev/null || { echo "missing: $t" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A private session: display, runtime folder, configuration and sound server.
display=:$((70 + RANDOM % 20))
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xserver=$!
pids+=($xserver)
export DISPLAY=$display
export XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data HOME=$work/home
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$HOME"
chmod 700 "$XDG_RUNTIME_DIR"
unset VELMARO_AUDIO
pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --system=false \
  --load="module-native-protocol-unix" --load="module-null-sink sink_name=bench" \
  --load="module-always-sink" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl set-default-sink bench

music=$work/music.mp3
sox -n -r 44100 -c 2 -b 16 "$work/music.wav" synth $((secs + 20)) pinknoise vol 0.3 \
  synth sine amod 0.5 >/dev/null 2>&1
lame --quiet -b 192 "$work/music.wav" "$music"

# nanoseconds on a CPU of all threads (the scheduler's count: exact, where
# the ticks of /proc/PID/stat are 10 ms apart), and context switches, of one
# process
cpu_ns() { awk '{ s += $1 } END { printf "%.0f", s + 0 }' /proc/"$1"/task/*/schedstat 2>/dev/null; }
switches() {
  cat /proc/"$1"/task/*/status 2>/dev/null |
    awk '/^(voluntary|nonvoluntary)_ctxt_switches/ { s += $2 } END { print s + 0 }'
}
rss_mb() { awk '/^VmRSS/ { printf "%.0f", $2 / 1024 }' /proc/"$1"/status; }

# measure <pid> <seconds>: "% of a core" "wake-ups/s"
measure() {
  local c0 s0 c1 s1
  c0=$(cpu_ns "$1"); s0=$(switches "$1")
  sleep "$2"
  c1=$(cpu_ns "$1"); s1=$(switches "$1")
  awk -v c=$((c1 - c0)) -v s=$((s1 - s0)) -v t="$2" \
    'BEGIN { printf "%.2f %.0f", 100 * c / 1e9 / t, s / t }'
}

# per-thread CPU and wake-ups of the player while it plays
thread_table() {
  local pid=$1 t=$2 f
  declare -A cpu sw
  for f in /proc/"$pid"/task/*; do
    cpu[$f]=$(awk '{ print $1 }' "$f"/schedstat)
    sw[$f]=$(awk '/ctxt_switches/ { s += $2 } END { print s + 0 }' "$f"/status)
  done
  sleep "$t"
  for f in /proc/"$pid"/task/*; do
    [ -n "${cpu[$f]:-}" ] || continue
    awk -v b="${cpu[$f]}" -v t="$t" -v n="$(cat "$f"/comm)" \
      -v w="$(awk -v s0="${sw[$f]}" '/ctxt_switches/ { s += $2 } END { print s - s0 }' "$f"/status)" \
      '{ printf "  %-16s %6.2f %% %8.0f wake-ups/s\n", n, 100 * ($1 - b) / 1e9 / t, w / t }' "$f"/schedstat
  done | grep -v -E " 0\.00 % +0 wake-ups" | sort -k2 -nr
}

row() { printf '%-10s %10s %10s %12s %7s %6s\n' "$@" | tee -a "$work/rows"; }
printf '%-10s %10s %10s %12s %7s %6s\n' player "playing %" "stopped %" "wakeups/s" "RSS MB" "X %"

run_velmaro() {
  env ${VELMARO_BENCH_ENV:-} "$player" "$music" >/dev/null 2>&1 &
  local pid=$!
  pids+=($pid)
  sleep 3
  local stopped playing win
  stopped=$(measure "$pid" "$secs")
  # No window manager runs: give the window the focus, then press Play.
  for _ in $(seq 50); do
    win=$(xdotool search --pid "$pid" --name "Zozev Uzir" 2>/dev/null | head -1) && [ -n "$win" ] && break
    sleep 0.2
  done
  [ -n "$win" ] || { echo "the player's window did not show" >&2; return 1; }
  xdotool windowfocus --sync "$win"
  xdotool key ctrl+p
  sleep 2
  measure "$xserver" "$secs" >"$work/x" &
  playing=$(measure "$pid" "$secs")
  wait $!
  row velmaro "${playing% *}" "${stopped% *}" "${playing#* }" "$(rss_mb "$pid")" \
    "$(cut -d' ' -f1 "$work/x")"
  echo "velmaro threads while playing:" >"$work/threads"
  thread_table "$pid" 10 >>"$work/threads"
  kill "$pid"; wait "$pid" 2>/dev/null || true
}

run_peer() {  # name, command that plays the file at once, command that opens it stopped
  local name=$1 play=$2 open=$3 pid stopped playing
  command -v "$name" >/dev/null || return 0
  $open "$music" >/dev/null 2>&1 &
  pid=$!
  pids+=($pid)
  sleep 4
  stopped=$(measure "$pid" "$secs")
  kill "$pid"; wait "$pid" 2>/dev/null || true
  $play "$music" >/dev/null 2>&1 &
  pid=$!
  pids+=($pid)
  sleep 4
  measure "$xserver" "$secs" >"$work/x" &
  playing=$(measure "$pid" "$secs")
  wait $!
  row "$name" "${playing% *}" "${stopped% *}" "${playing#* }" "$(rss_mb "$pid")" \
    "$(cut -d' ' -f1 "$work/x")"
  echo "$name threads while playing:" >>"$work/threads"
  thread_table "$pid" 10 >>"$work/threads"
  kill "$pid"; wait "$pid" 2>/dev/null || true
}

for round in $(seq "$rounds"); do
  run_velmaro
  [ -n "${VELMARO_BENCH_ONLY:-}" ] || run_peer audacious "audacious -p" "audacious -e"
  [ -n "${VELMARO_BENCH_ONLY:-}" ] || run_peer qmmp "qmmp --play" "qmmp --enqueue"
done
if [ "$rounds" -gt 1 ]; then
  echo "median of $rounds rounds:"
  # each column's median on its own, per player, in the order they ran
  awk '!seen[$1]++ { order[++n] = $1 } { for (c = 2; c <= 6; ++c) v[$1, c, ++k[$1, c]] = $c }
    function median(p, c,   m, i, j, t, a) {
      m = k[p, c]
      for (i = 1; i <= m; ++i) a[i] = v[p, c, i]
      for (i = 2; i <= m; ++i) for (j = i; j > 1 && a[j - 1] + 0 > a[j] + 0; --j) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
      return m % 2 ? a[(m + 1) / 2] : (a[m / 2] + a[m / 2 + 1]) / 2
    }
    END { for (i = 1; i <= n; ++i) printf "%-10s %10s %10s %12s %7s %6s\n", order[i], median(order[i], 2),
            median(order[i], 3), median(order[i], 4), median(order[i], 5), median(order[i], 6) }' "$work/rows"
fi
echo "threads while playing, last round:"
cat "$work/threads"
