#!/usr/bin/env bash
# The window never shows a dead page's frame as live. While a stand-in CPU
# miner mines, the page's web process is killed four times within a minute;
# the window loads the page again at once the first three times, and past
# that waits. Within a second of the fourth kill the window covers the page
# with its own notice in the page's background colour, and the notice counts
# down (screenshots of the window, compared); a reload that fails (the page's
# file is missing) keeps it; after the reload the page shows the run again.
# The screenshots go to the artifacts folder.
#   page_gone_e2e.sh <quarrow executable> <page folder> <fixtures folder> <artifacts folder>
# QDX_E2E_RX_POOL_HOST must name a loopback pool host, else the test is
# skipped (exit status 77).
set -u

QUARROW=$1
DIST=$2
FIXTURES=$3
ARTIFACTS=$4

. "$(dirname "$0")/../road/e2e_lib.sh"

e2e_need_pools --loopback rx
e2e_need_tools python3 import compare convert
E2E_PORTS="47271 47273"
e2e_enter "$0" "$@"

scale=${QS_TEST_TIME_SCALE:-1}
mkdir -p "$ARTIFACTS"
e2e_bundle "$QUARROW" "$DIST"
e2e_rate_miner "$FIXTURES"

mining=("$(is stateBadge Mining)" "$(is streamState live)")
reloads() { grep -c "window: the page's web process .*; reloading the page" "$work/app.err"; }
said() { grep -c "$1" "$work/app.err"; }
shown="window: a notice covers the page until it has drawn again"
gone="window: the page has drawn again; its notice is gone"
drawn() {  # <n>: wait until the window has taken its notice away n times
  for _ in $(seq $((300 * scale))); do [ "$(said "$gone")" -ge "$1" ] && return; sleep 0.1; done
}

# Screenshots of the window, and what they show below the menu bar: the share
# of pixels in the page's light background colour (the notice's, too), and
# the share of pixels that differ between two shots.
shot() { import -window "$wid" "$ARTIFACTS/quarrow-page-gone-$1.png" 2> /dev/null; }
page_area() { convert "$ARTIFACTS/quarrow-page-gone-$1.png" -crop +0+40 +repage "$work/$1.png"; }
pixels() { identify -format '%[fx:w*h]' "$work/$1.png"; }
differ() { compare -metric AE -fuzz 2% "$work/$1.png" "$work/$2.png" null: 2>&1 | sed 's/ .*//'; }
percent() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%d", (b > 0) ? 100 * a / b : 0 }'; }
background() {  # <shot>: percent of its page area in the page's background colour
  page_area "$1"
  convert "$work/$1.png" -fill '#f5f3ee' -colorize 100 "$work/$1-bg.png"
  echo $((100 - $(percent "$(differ "$1" "$1-bg")" "$(pixels "$1")")))
}
changed() {  # <shot> <shot>: percent of the page area that differs
  echo "$(percent "$(differ "$1" "$2")" "$(pixels "$1")")"
}

e2e_start_app
e2e_fill_and_start xmr 4A1b2C3d4E5f6G7h8J9k gone 0 0
e2e_window_probe "the window's page shows the run" 60 "${mining[@]}"

# Three kills, each reloaded at once; each time the page comes back.
for i in 1 2 3; do
  webproc=$(e2e_web_process)
  kill -KILL $webproc
  for _ in $(seq $((100 * scale))); do [ "$(reloads)" -ge "$i" ] && break; sleep 0.1; done
  e2e_window_probe "after kill $i the page is back at once" 30 "${mining[@]}"
  # The page may answer before it has shown a frame; the next kill waits for
  # the window to take its notice away.
  drawn $i
done

shot live
live_bg=$(background live)
kill -KILL "$(e2e_web_process)"
killed=$(now)
sleep "$scale"
shot gone
echo "  the first shot came $(since "$killed") s after the fourth kill"
sleep 2
shot counting
gone_bg=$(background gone)
page_area counting
echo "  page area in the background colour: live $live_bg %, after the kill $gone_bg %;" \
     "changed from the live frame $(changed live gone) %, in the next 2 s $(changed gone counting) %"
check "within 1 s of the fourth kill the window covers the page: most of it in the background colour, unlike the live frame" \
  '[ "$gone_bg" -ge 80 ] && [ "$(changed live gone)" -ge 30 ]'
check "the window's notice counts down: shots 2 s apart differ" '[ "$(differ gone counting)" -gt 0 ]'
check "the window waits to reload and says when" \
  'grep -q "reloading the page in [0-9]* s (at most 3 reloads a minute)" "$work/app.err"'

# The delayed reload finds no page file: the notice stays while the window
# tries again.
mv "$bundle/Resources/dist/index.html" "$work/index.html"
for _ in $(seq $((700 * scale))); do grep -q "the page loaded with status 404" "$work/app.err" && break; sleep 0.1; done
shot failed
failed_bg=$(background failed)
check "a reload that fails keeps the notice (background $failed_bg %)" \
  'grep -q "the page loaded with status 404" "$work/app.err" && [ "$failed_bg" -ge 80 ]'
mv "$work/index.html" "$bundle/Resources/dist/index.html"

e2e_window_probe "after the reload the page shows the run again" 30 "${mining[@]}"
drawn 4
sleep 1
shot back
back_bg=$(background back)
echo "  page area in the background colour after the reload: $back_bg %"
check "the notice is gone from the window" '[ "$(changed gone back)" -ge 30 ]'
check "the window said four times that it shows the notice and four times that it is gone" \
  '[ "$(said "$shown")" = 4 ] && [ "$(said "$gone")" = 4 ]'
grep -E "window: " "$work/app.err" | sed 's/^/  app: /'

e2e_end_app
e2e_summary
