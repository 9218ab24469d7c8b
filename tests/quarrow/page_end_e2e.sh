#!/usr/bin/env bash
# The window sees its page's end at once on a machine whose every core is
# busy, and never covers a live page. Beside twice as many busy processes at
# nice 0 as the machine has cores (16 on 8), a stand-in CPU miner mines, and
# shots of the window, taken one after another (window_shots.py), say what it
# shows:
#   kills: the page's web process is killed 5 times, 20 s apart. Each time the
#          window's notice covers the page within 2 s (the web engine's own
#          report of the end has been seen to come up to 20 s late on such a
#          machine), and stays until the page loaded again has drawn the run:
#          no blank shot, nor any other, between the notice and the page
#          mining, nor after. After each reload the page shows the run.
#   calm:  2 minutes without a kill: no shot shows the notice, nor a blank
#          window, and the window never says it covered the page.
# The delays are printed; the first shot of each kind goes to the artifacts
# folder.
#   page_end_e2e.sh kills|calm <quarrow executable> <page folder> <fixtures folder> <artifacts folder>
# QDX_E2E_RX_POOL_HOST must name a loopback pool host, else the test is
# skipped (exit status 77).
set -u

MODE=$1
QUARROW=$2
DIST=$3
FIXTURES=$4
ARTIFACTS=$5

. "$(dirname "$0")/../road/e2e_lib.sh"

e2e_need_pools --loopback rx
e2e_need_tools python3 convert
E2E_PORTS="47271 47273"
e2e_enter "$0" "$@"

scale=${QS_TEST_TIME_SCALE:-1}
shots_dir=$ARTIFACTS/page-end-$MODE
rm -rf "$shots_dir"
mkdir -p "$shots_dir"
e2e_bundle "$QUARROW" "$DIST"
e2e_rate_miner "$FIXTURES"
mining=("$(is stateBadge Mining)" "$(is streamState live)")
cover_bound=$((2 * scale))
shown="window: a notice covers the page"

# Shots of the window into $work/<name>.txt (and its first shot of each kind
# into the artifacts) for at most <seconds>; waits for the first.
shots=
start_shots() {  # <name> <seconds>
  mkdir -p "$shots_dir/$1"
  (e2e_exec /usr/bin/python3 "$E2E_LIB_DIR/../quarrow/window_shots.py" "$wid" "$2" "$shots_dir/$1") \
    > "$work/$1.txt" 2> "$work/$1.err" &
  shots=$!
  for _ in $(seq $((300 * scale))); do [ -s "$work/$1.txt" ] && return; sleep 0.1; done
}
stop_shots() {
  kill "$shots" 2> /dev/null
  wait "$shots" 2> /dev/null
}
# The shots' kinds in order, each run of one kind once with its length and
# its first time after <time>: "kind count seconds".
runs() {  # <name> <time>
  awk -v t0="$2" '$2 != kind { if (kind != "") printf "%s %d %.2f\n", kind, n, at - t0; kind = $2; n = 0; at = $1 }
    { n++ } END { if (kind != "") printf "%s %d %.2f\n", kind, n, at - t0 }' "$work/$1.txt"
}
count() { awk -v k="$2" '$2 == k { n++ } END { print n + 0 }' "$work/$1.txt"; }

e2e_start_app
e2e_fill_and_start xmr 4A1b2C3d4E5f6G7h8J9k end 0 0
e2e_window_probe "the window's page shows the run" 60 "${mining[@]}"

busy=$((2 * $(nproc)))
e2e_busy "$busy"
sleep 5
echo "  $busy busy processes beside the miner: load $(cut -d' ' -f1 /proc/loadavg)"

if [ "$MODE" = calm ]; then
  start_shots calm $((120 * scale))
  wait "$shots"
  echo "  shots in 2 minutes: $(wc -l < "$work/calm.txt"), of them notice $(count calm notice)," \
       "blank $(count calm blank), mining $(count calm mining), page $(count calm page);" \
       "load $(cut -d' ' -f1 /proc/loadavg)"
  check "in 2 minutes on the busy machine no shot shows the window's notice or a blank window" \
    '[ "$(wc -l < "$work/calm.txt")" -gt 0 ] && [ "$(count calm notice)" = 0 ] && [ "$(count calm blank)" = 0 ]'
  check "the window never said it covered the page" '! grep -q "$shown" "$work/app.err"'
  e2e_window_probe "the page still shows the run" 30 "${mining[@]}"
else
  covered=
  for k in 1 2 3 4 5; do
    [ "$k" -gt 1 ] && sleep_until "$killed" 20
    start_shots "kill-$k" $((90 * scale))
    webproc=$(e2e_web_process)
    killed=$(now)
    kill -KILL "$webproc"
    # Until the page shows the run again after the notice, or 60 s.
    for _ in $(seq $((600 * scale))); do
      runs "kill-$k" "$killed" | awk '$1 == "notice" { n = 1 } n && $1 == "mining" { f = 1 } END { exit !f }' && break
      sleep 0.1
    done
    sleep 1
    stop_shots
    # What the shots showed from the kill on.
    runs "kill-$k" "$killed" | awk '$3 < 0 { last = $0; next } last != "" { print last; last = "" } { print }
      END { if (last != "") print last }' > "$work/kill-$k.runs"
    at=$(awk '$1 == "notice" { print $3; exit }' "$work/kill-$k.runs")
    back=$(awk '$1 == "notice" { n = 1; next } n && $1 == "mining" { print $3; exit }' "$work/kill-$k.runs")
    # Any other shot after the notice: between it and the page, or after.
    between=$(awk '$1 == "notice" && !n { n = 1; next } n && $1 != "mining" { printf "%s%s (%d shots)", s, $1, $2; s = ", " }' \
      "$work/kill-$k.runs")
    echo "  kill $k: load $(cut -d' ' -f1 /proc/loadavg); the shots: $(awk '{ printf "%s%s x%d from %s s", s, $1, $2, $3; s = ", " }' "$work/kill-$k.runs")"
    covered="$covered ${at:-never}"
    check "kill $k: the window's notice covers the page within $cover_bound s (after ${at:-never} s)" \
      '[ -n "$at" ] && awk -v a="$at" -v b="$cover_bound" "BEGIN { exit !(a <= b) }"'
    check "kill $k: the notice stays until the page shows the run (after ${back:-never} s), no other shot${between:+: $between}" \
      '[ -n "$back" ] && [ -z "$between" ]'
    e2e_window_probe "kill $k: the page loaded again shows the run" 60 "${mining[@]}"
  done
  echo "  from each kill to the notice:$covered s"
  grep -E "window: " "$work/app.err" | sed 's/^/  app: /'
fi

# The first shot of each kind, for a person to see.
for ppm in "$shots_dir"/*/*.ppm; do
  [ -e "$ppm" ] && convert "$ppm" "${ppm%.ppm}.png" && rm -f "$ppm"
done
e2e_end_app
e2e_summary
