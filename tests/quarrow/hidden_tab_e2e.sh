#!/usr/bin/env bash
# A page in a browser tab kept behind another holds no more than it shows,
# and shows the present when it comes back. A headful Chromium (on the test's
# Xvfb display, with the browser's own throttling of hidden tabs) opens the
# page on a run; a second tab, about:blank, is brought to the front, so the
# page is hidden. A stand-in CPU miner prints 450 share lines a second; after
# 3 minutes of that (QDX_HIDDEN_MINUTES) the run is stopped from the window,
# and 5 s after the stream said so the tab is brought to the front. The
# page's JavaScript heap after a garbage collection, sampled every 5 s, must
# stay within 5 MB of its size at the flood's start after the first minute,
# and each of its first 10 frames (seen from a requestAnimationFrame callback
# that a visibilitychange listener registers) must say "Stopped". Prints the
# heap and the renderer's size each minute, what each first frame showed and
# when the badge said "Stopped".
#   hidden_tab_e2e.sh <quarrow executable> <page folder>
# QDX_E2E_RX_POOL_HOST must name a loopback pool host (no miner here reaches a
# pool), else the test is skipped (exit status 77).
set -u

QUARROW=$1
DIST=$2

. "$(dirname "$0")/../road/e2e_lib.sh"

e2e_need_pools rx
e2e_need_tools python3 chromium
E2E_PORTS="47271 47273"
e2e_enter "$0" "$@"

here=$(cd "$(dirname "$0")" && pwd)
scale=${QS_TEST_TIME_SCALE:-1}
minutes=${QDX_HIDDEN_MINUTES:-3}
# The browser wakes a hidden page's chained timers once a minute after the
# tab has been hidden for 5 minutes; here after 10 s (QDX_HIDDEN_GRACE, empty
# for the browser's own).
grace=${QDX_HIDDEN_GRACE-10}
growth_bound=5  # MB
e2e_bundle "$QUARROW" "$DIST"
e2e_flood_miner 450 $(( minutes * 60 + 600 )) 0 0

# The tab: hidden_tab.py follows the page; tab <command as JSON> sends it one
# command, shows what it saw (also kept in $work/tab.txt) and returns 0 when
# it passed.
tab() {
  local line result=failed
  : > "$work/tab.txt"
  printf '%s\n' "$1" >&"${TAB[1]}"
  while IFS= read -r -t $((600 * scale)) line <&"${TAB[0]}"; do
    case $line in
      "done "*) result=${line##* }; break ;;
      *) echo "  tab: $line"; echo "$line" >> "$work/tab.txt" ;;
    esac
  done
  [ "$result" = passed ]
}
heap_mb() { sed -n 's/^heap-mb //p' "$work/tab.txt"; }
# tab_wait <seconds> <expression...>: as e2e_chromium_step.
tab_wait() {
  tab "$(/usr/bin/python3 -c 'import json, sys; print(json.dumps({"do": "wait", "seconds": sys.argv[1], "exprs": sys.argv[2:]}))' "$@")"
}

e2e_start_app
e2e_fill_and_start xmr 4abc1234 hidden 0 1
for _ in $(seq 300); do ev '"accepted":900,' && break; sleep 0.2; done
check "the chart is full: 900 rates and shares" "ev '\"accepted\":900,'"

coproc TAB { e2e_exec /usr/bin/python3 "$here/hidden_tab.py" ${grace:+--grace "$grace"} "$base/" 2>&1; }
e2e_pids="$e2e_pids $TAB_PID"

tab_wait 60 "$(is stateBadge Mining)" "$(is acc-cpu 900)"
status=$?
check "the tab shows the run" '[ "$status" = 0 ]'
tab '{"do": "hide"}'
status=$?
check "behind about:blank, the page is hidden" '[ "$status" = 0 ]'

touch "$work/go-flood"
began=$(now)
# The heap after a collection: at the flood's start, then sampled every 5 s;
# the last and highest sample of each minute.
tab '{"do": "heap", "label": "at the flood'"'"'s start"}'
read -r start _ rss <<< "$(heap_mb)"
lasts=() highs=() rsses=("$rss") high=
for m in $(seq "$minutes"); do
  left=$(awk -v a="$began" -v s=$((m * 60)) -v b="$(now)" 'BEGIN { printf "%.0f", a + s - b }')
  tab '{"do": "heap", "label": "in minute '"$m"'", "seconds": '"$left"', "every": 5}'
  read -r last top rss <<< "$(heap_mb)"
  lasts+=("$last") highs+=("$top") rsses+=("$rss")
  [ "$m" -gt 1 ] && high=$(awk -v a="${high:-0}" -v b="$top" 'BEGIN { print (b > a ? b : a) }')
done
echo "  the heap (MB, after a collection) at the flood's start: $start; at each minute's end: ${lasts[*]};" \
     "highest in each minute: ${highs[*]}; the renderer (MB) at the start and each minute's end: ${rsses[*]}"
check "after the first minute the hidden page's heap stays within $growth_bound MB of its size at the flood's start\
 ($start MB; highest ${high:-?} MB)" \
  '[ -n "$start" ] && [ -n "$high" ] && awk -v a="$start" -v b="$high" -v d=$growth_bound "BEGIN { exit !(b - a <= d) }"'

# Stop from the window, while the tab is hidden.
clicked=$(now)
e2e_window_wait 30 "(document.getElementById('stop').click(), true)" > /dev/null
while [ -n "$(flooder)" ] && [ "$(since "$clicked" | cut -d. -f1)" -lt $((20 * scale)) ]; do sleep 0.1; done
for _ in $(seq $((100 * scale))); do e2e_state_stopped && break; sleep 0.1; done
echo "  Stop ended the miner $(since "$clicked") s after it was pressed; the stream's last count:" \
     "$(grep -o '"accepted":[0-9]*' "$work/stream.txt" | tail -n 1 | cut -d: -f2)"
check "Stop ended the miner and the stream says so" '[ -z "$(flooder)" ] && e2e_state_stopped'
sleep 5
tab_wait 0 "=$(text stateBadge)"
echo "  5 s after the stream said so, the hidden page said: $(sed -n 's/^value //p' "$work/tab.txt")"

tab '{"do": "front", "seconds": '$((60 * scale))'}'
status=$?
check "the tab came to the front and drew 10 frames" '[ "$status" = 0 ]'
said=$(sed -n 's/^frame [0-9]* +[0-9]* ms: \(.*\) | .* | .*$/\1/p' "$work/tab.txt")
echo "  the first frame after it came to the front said: $(echo "$said" | head -n 1)"
check "each of its first 10 frames says Stopped" \
  '[ "$(echo "$said" | wc -l)" = 10 ] && [ -z "$(echo "$said" | grep -vx Stopped)" ]'

exec {TAB[1]}>&-
wait "$TAB_PID" 2> /dev/null
e2e_end_app
e2e_summary
