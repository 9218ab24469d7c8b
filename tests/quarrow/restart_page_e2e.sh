#!/usr/bin/env bash
# A page says nothing false of a run after Quarrow ends and starts again. A
# page in headless Chromium is open on a run with shares; the application is
# ended, first with SIGTERM, then in a second run with SIGKILL, and started
# again without a Start. 20 s later the page says Stopped and shows no summary
# with other counts than the run's: none, or the run's own. After SIGTERM the
# run's end reaches the page before its stream closes, so it shows the run's
# true summary while it has no connection.
#   restart_page_e2e.sh <quarrow executable> <page folder>
# QDX_E2E_RX_POOL_HOST must name a loopback pool host, else the test is
# skipped (exit status 77).
set -u

QUARROW=$1
DIST=$2

. "$(dirname "$0")/../road/e2e_lib.sh"

e2e_need_pools --loopback rx
e2e_need_tools python3
E2E_PORTS="47271 47273"
e2e_enter "$0" "$@"

e2e_bundle "$QUARROW" "$DIST"
# A stand-in CPU miner: logs in, then a rate and an accepted share every
# second.
cat > "$miners/corvex" << 'SH'
#!/bin/sh
echo "[2026-12-14 14:00:00.001]  net      use pool 127.0.0.1:3333  127.0.0.1"
echo "[2026-12-14 14:00:01.600]  cpu      READY threads 2/2 (2) huge pages 0% 0/1168 memory 2359296 KB (1520 ms)"
n=0
while :; do
  n=$((n + 1))
  echo "[2026-12-14 14:00:10.000]  miner    speed 10s/60s/15m 1234.5 1220.0 n/a H/s max 1301.2 H/s"
  echo "[2026-12-14 14:00:12.000]  net      accepted ($n/0) diff 120001 (45 ms)"
  sleep 1
done
SH
chmod +x "$miners/corvex"

# The run's accepted shares as the stream copy last heard of them.
accepted() { grep -o '"accepted":[0-9]*' "$work/stream.txt" | tail -n 1 | cut -d: -f2; }
summary="document.getElementById('summary')"
# The page shows no summary, or one with the run's own counts.
no_false_summary() { echo "$summary.hidden || $summary.textContent.includes('; $1 accepted, 0 rejected')"; }

e2e_start_app
e2e_fill_and_start xmr 4A1b2C3d4E5f6G7h8J9k again 0 0
e2e_chromium_open

for sig in TERM KILL; do
  for _ in $(seq 200); do [ "$(accepted)" -ge 6 ] 2> /dev/null && break; sleep 0.2; done
  check "SIG$sig: the run has 6 accepted shares" '[ "$(accepted)" -ge 6 ]'
  e2e_chromium_step "open-$sig" 30 "$(is stateBadge Mining)" "parseInt($(text acc-cpu), 10) >= 6"
  status=$?
  check "SIG$sig: the page shows the run" '[ "$status" = 0 ]'
  kill -$sig "$app"
  wait "$app" 2> /dev/null
  app=
  e2e_settle
  kill "$stream" 2> /dev/null
  wait "$stream" 2> /dev/null
  stream=
  n=$(accepted)
  echo "  the run ended with $n accepted shares"
  if [ $sig = TERM ]; then
    # Its end came before the stream closed: the true summary stays.
    e2e_chromium_step "ended-$sig" 15 "$(is stateBadge 'No connection to Quarrow')" "!$summary.hidden" \
      "/^Last run: [0-9]+ s; $n accepted, 0 rejected, average 1\\.23 kH\\/s\\.\$/.test($summary.textContent)" \
      "=$summary.textContent"
  else
    e2e_chromium_step "ended-$sig" 15 "$(is stateBadge 'No connection to Quarrow')" "$(no_false_summary "$n")"
  fi
  status=$?
  check "SIG$sig: the page has no connection and no false summary" '[ "$status" = 0 ]'

  # Started again, without a Start.
  : > "$work/stream.txt"
  e2e_start_app
  sleep 20
  e2e_chromium_step "again-$sig" 20 "$(is stateBadge Stopped)" "$(is streamState live)" "$(no_false_summary "$n")" \
    "=$(text stateBadge) + ' | ' + ($summary.hidden ? '(no summary)' : $summary.textContent)"
  status=$?
  check "SIG$sig: 20 s after the new start the page says Stopped, with no summary of other counts" '[ "$status" = 0 ]'
  [ $sig = TERM ] || break
  e2e_press_start
done

e2e_chromium_close
e2e_end_app
e2e_summary
