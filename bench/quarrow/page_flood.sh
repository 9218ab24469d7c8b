#!/usr/bin/env bash
# How the window's page meets a miner that floods it with long lines, held to
# its goals. A stand-in CPU miner prints 700 rejected shares a second, each
# with a pool's reason of about 3,900 bytes: on a quiet machine, then beside
# busy processes (8 by default); and, quiet, with 40-byte reasons. In each
# flood the page's answer to the inspector and its newest log line's age are
# read 5, 10 ... 25 s in; 30 s in a click on Stop, and the times until the
# miner is gone and until the page says "Stopped"; with the stand-in's rate,
# the web process's CPU seconds a second and its largest size, and quarrow's.
# Goals, quiet and busy: every answer within 1 s, the newest log line at most
# 2 s old, "Stopped" within 2 s of the click; the web process's CPU a second
# with the long reasons within 1.5 times that with the short ones.
# Run it on an otherwise quiet machine (the tests print the same figures,
# but hold them only to bounds a loaded machine keeps); about 4 minutes, more
# when the page falls behind. Exit status 1 when a goal is missed.
#
#   bench/quarrow/page_flood.sh [--build DIR] [--busy N]
#
# DIR (default build) must hold a build whose quarrow has a loopback pool host
# (-DQUARROW_RX_POOL_HOST=127.0.0.1, as scripts/build.sh is run for the tests).
set -u

args=("$@")
build=build
busy=8
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --busy) busy=$2; shift 2 ;;
    -h | --help) sed -n '2,20p' "$0"; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done
root=$(cd "$(dirname "$0")/../.." && pwd)
case $build in /*) ;; *) build=$PWD/$build ;; esac
QUARROW=$build/Quarrow/bin/quarrow
if [ ! -x "$QUARROW" ]; then
  echo "no $QUARROW: build quarrow first (scripts/build.sh)" >&2
  exit 2
fi

. "$root/tests/road/e2e_lib.sh"

QDX_E2E_RX_POOL_HOST=$(sed -n 's/^QUARROW_RX_POOL_HOST:[A-Z]*=//p' "$build/CMakeCache.txt")
export QDX_E2E_RX_POOL_HOST
e2e_need_pools rx
e2e_need_tools python3
E2E_PORTS="47271 47273"
e2e_enter "$0" "${args[@]}"

e2e_bundle "$QUARROW" "$root/quarrow/dist"
e2e_flood_timed_miner
echo "500 3600 0 0" > "$work/flood-args"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) logical CPUs"
e2e_start_app
e2e_fill_and_start xmr 4abc1234 bench 0 1
e2e_window_wait 60 "$(is acc-cpu 900)" > /dev/null
e2e_press_stop
e2e_window_wait 30 "$(is stateBadge Stopped)" > /dev/null

# <key> <what> <every> <bytes>: one flood of 700 lines a second; its figures
# go to <key>_answer (the slowest answer), <key>_age (the oldest newest line),
# <key>_stopped, <key>_cpu, <key>_rss, and quarrow's size to <key>_app.
worst() {  # <figures...>: the largest, or never when one is missing
  printf '%s\n' "$@" | awk '!/^-?[0-9.]+$/ { bad = 1 } $1 + 0 > m { m = $1 + 0 } END { if (bad) print "never"; else printf "%.1f\n", m }'
}
flood() {
  local key=$1
  e2e_flood_timed "$key" "$2" 700 "$3" "$4" 30 120 5 10 15 20 25
  [ "$flood_ready" = 0 ] || echo "  $key: the page did not show the full chart before the flood"
  # shellcheck disable=SC2086
  eval "${key}_answer=$(worst $flood_answers) ${key}_age=$(worst $flood_ages)"
  eval "${key}_stopped=$flood_stopped ${key}_gone=$flood_gone ${key}_cpu=$flood_cpu ${key}_rss=$flood_rss"
  eval "${key}_rate=$flood_rate"
  eval "${key}_app=$(e2e_rss_mb "$app")"
}

flood quiet "quiet, 3,900-byte reasons" 1 3900
flood short "quiet, 40-byte reasons" 1 40
e2e_busy "$busy"
sleep 5
flood busy "beside $busy busy processes, 3,900-byte reasons" 1 3900
e2e_end_app

missed=0
goal() {  # <what> <figure> <unit> <goal>
  local verdict=meets
  if [ "$2" = never ] || ! awk -v a="$2" -v b="$4" 'BEGIN { exit !(a <= b) }'; then
    verdict=MISSES
    missed=1
  fi
  printf '  %-58s %8s %-2s  goal %s: %s\n' "$1" "$2" "$3" "$4" "$verdict"
}
echo
echo "700 rejected shares a second:"
for key in quiet busy; do
  [ "$key" = quiet ] && echo " quiet, 3,900-byte reasons" || echo " beside $busy busy processes, 3,900-byte reasons"
  eval "a=\$${key}_answer g=\$${key}_age s=\$${key}_stopped m=\$${key}_gone c=\$${key}_cpu r=\$${key}_rss q=\$${key}_app"
  eval "n=\$${key}_rate"
  goal "the page's slowest answer" "$a" s 1
  goal "its newest log line's largest age" "$g" s 2
  goal "\"Stopped\" after the Stop click" "$s" s 2
  echo "  the stand-in printed $n lines a second; the miner gone after the click: $m s; the web process:" \
       "$c s of CPU a second, at most $r MB; quarrow: $q MB"
done
ratio=$(awk -v a="$quiet_cpu" -v b="$short_cpu" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "never" }')
echo " quiet, the web process's CPU a second: $quiet_cpu s with 3,900-byte reasons, $short_cpu s with 40-byte ones"
goal "the ratio of the two" "$ratio" x 1.5
exit "$missed"
