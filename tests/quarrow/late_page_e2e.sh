#!/usr/bin/env bash
# A page that opens late shows what a page open since Start shows: both
# miners as stand-ins print the miners' own lines (login, READY, dataset and
# DAG, rates, accepted and rejected shares), then so many rate lines that the
# login has left the 200-line log backlog. The window's web process is killed
# and its page loaded again; a second page opens in headless Chromium. Both
# must show the badge, the columns, the counters, the last rejected shares,
# the rates and the charts' share marks, and the reloaded page the run's
# summary after Stop, as does a page that opens after Stop. Then the
# self-test with a stand-in CPU miner: a page that opens during its benchmark
# shows the progress, one that opens after the result shows the result.
#   late_page_e2e.sh <quarrow executable> <page folder> [artifacts folder]
# QDX_E2E_RX_POOL_HOST and QDX_E2E_ETH_POOL_HOST must name loopback pool hosts
# (no miner here reaches a pool), else the test is skipped (exit status 77).
set -u

QUARROW=$1
DIST=$2
ARTIFACTS=${3:-}

. "$(dirname "$0")/../road/e2e_lib.sh"

e2e_need_pools rx eth
e2e_need_tools python3
E2E_PORTS="47271 47272 47273"
e2e_enter "$0" "$@"

shot() { [ -n "$ARTIFACTS" ] && mkdir -p "$ARTIFACTS" && import -window root "$ARTIFACTS/quarrow-late-$1.png" 2> /dev/null; }

# A page of its own in headless Chromium, with a numbered screenshot.
chromium_shots=0
chromium_probe() {  # <what> <seconds> <expression...>
  local shot=-
  [ -n "$ARTIFACTS" ] && shot=$ARTIFACTS/quarrow-late-chromium-$((++chromium_shots)).png
  e2e_chromium_probe "$1" "$2" "$shot" "${@:3}"
}

e2e_bundle "$QUARROW" "$DIST"
speed='[2026-12-14 14:01:00.000]  miner    speed 10s/60s/15m 1234.5 1220.0 n/a H/s max 1301.2 H/s'
{
  cat <<'EOF'
 * ABOUT        corvex/6.21.0 gcc/12.2.0
[2026-12-14 14:00:00.001]  net      use pool 127.0.0.1:3333  127.0.0.1
[2026-12-14 14:00:00.002]  net      new job from 127.0.0.1:3333 diff 120001 algo rx/0 height 3000000
[2026-12-14 14:00:00.010]  randomx  init dataset algo rx/0 (8 threads) seed 1234...
[2026-12-14 14:00:01.530]  randomx  dataset ready (1520 ms)
[2026-12-14 14:00:01.600]  cpu      READY threads 8/8 (8) huge pages 0% 0/1168 memory 2359296 KB (1520 ms)
[2026-12-14 14:00:10.000]  miner    speed 10s/60s/15m 1234.5 1220.0 n/a H/s max 1301.2 H/s
[2026-12-14 14:00:12.000]  net      accepted (1/0) diff 120001 (45 ms)
[2026-12-14 14:00:14.000]  net      rejected (1/1) diff 2M "Low difficulty share" (51 ms)
[2026-12-14 14:00:15.000]  net      accepted (2/1) diff 120001 (40 ms)
@until long
EOF
  for _ in $(seq 25); do echo "$speed"; done
  echo @end
  # Then silent: a late page learns the run from its stream's first write only.
  echo @repeat
  echo @end
} > "$miners/corvex.script"
cat > "$miners/vashmore.script" <<'EOF'
vashmore 0.1.0
 i 20:22:46          Established connection to 127.0.0.1:3333
 i 20:22:46          Authorized worker ETH
cl 20:22:48 cl-0     Generating split DAG + Light (total): 1024.00 MB
cl 20:29:21 cl-0     1024.00 MB of DAG data generated in 393363 ms.
 i 20:34:37          **Accepted 156 ms. 127.0.0.1:3333
 i 20:34:37          **Accepted 160 ms. 127.0.0.1:3333
 i 20:34:37          **Accepted 171 ms. 127.0.0.1:3333
 i 20:34:37          **Accepted 158 ms. 127.0.0.1:3333
 X 20:34:37          Reject reason : Low difficulty share
 X 20:34:37          **Rejected 165 ms. 127.0.0.1:3333
@until long
 m 20:34:39          0:11 A4:R1 36.12 Kh - cl0 36.12
@end
@repeat
@end
EOF
e2e_fake_miner corvex
e2e_fake_miner vashmore

e2e_start_app
e2e_fill_and_start eth 0x5290840009 rig-1 2 0
for _ in $(seq 100); do ev '"running":\["cpu","gpu"\]' && ev 'A4:R1' && break; sleep 0.2; done
check "both miners run" "ev '\"running\":\[\"cpu\",\"gpu\"\]' && ev 'A4:R1'"
# More than 300 log lines: the login, READY and the shares leave the backlog.
for _ in $(seq 300); do [ "$(grep -c '"t":"log"' "$work/stream.txt")" -gt 300 ] && break; sleep 0.2; done
touch "$work/go-long"
check "more than 300 log lines" '[ "$(grep -c "\"t\":\"log\"" "$work/stream.txt")" -gt 300 ]'
timeout 3 curl -sN $base/events > "$work/late.txt"
check "the login has left the backlog of a new stream" '! grep -q "use pool" "$work/late.txt"'

marks() { echo "document.getElementById('chart-$1').getAttribute('aria-label').includes('shares: $2')"; }
# What a page open since Start shows; a late page must show the same.
run=("$(is streamState live)" "$(is stateBadge Mining)"
  "$(is state-cpu 'Mining (dataset built in 2 s)')" "$(is state-gpu 'Mining (DAG built in 6 min 33 s)')"
  "$(is net-cpu 'online 127.0.0.1:3333')" "$(is net-gpu 'online 127.0.0.1:3333')" "$(is ready-cpu 8)"
  "$(is acc-cpu 2)" "$(is rej-cpu 1)" "$(is acc-gpu 4)" "$(is rej-gpu 1)"
  "$(is share-cpu 'accepted, diff 120001, 40 ms')"
  "$(is lastrej-cpu 'Low difficulty share, at 14:00:14')" "$(is lastrej-gpu 'Low difficulty share, at 20:34:37')"
  "$(is hr-cpu '1.23 kH/s')" "$(is hrmax-cpu '1.30 kH/s')" "$(is hr-gpu '36.12 kH/s')"
  "$(marks cpu '2 accepted and 1 rejected')" "$(marks gpu '4 accepted and 1 rejected')"
  "!document.getElementById('log').textContent.includes('use pool')")
e2e_window_probe "the window's page shows the run" 30 "${run[@]:0:19}"
shot before

webproc=$(e2e_web_process)
check "the window has a web process" '[ -n "$webproc" ]'
kill -KILL $webproc
said="window: the page's web process crashed; reloading the page"
for _ in $(seq 600); do grep -qF "$said" "$work/app.err" && break; sleep 0.1; done
check "the window loads its page again" 'grep -qF "$said" "$work/app.err"'
e2e_window_probe "the reloaded page shows the whole run, not only its last 200 lines" 30 "${run[@]}"
shot reloaded
chromium_probe "a second page that opens late shows the whole run" 30 "${run[@]}"

# The run's line after Stop, in the reloaded page: all of the run's shares
# and rates.
e2e_press_stop
for _ in $(seq 150); do [ -z "$(pgrep -f "$miners/")" ] && break; sleep 0.2; done
check "Stop ends both stand-ins" '[ -z "$(pgrep -f "$miners/")" ]'
summary="/^Last run: .*; CPU 2 accepted, 1 rejected, average 1\\.23 kH\\/s; GPU 4 accepted, 1 rejected, average 36\\.12 kH\\/s\\.\$/.test($(text summary))"
e2e_window_probe "the reloaded page sums up the whole run" 20 "!document.getElementById('summary').hidden" \
  "$summary"
shot stopped
chromium_probe "a page that opens after Stop sums up the run" 30 "!document.getElementById('summary').hidden" "$summary"

e2e_end_app

# The self-test, with a stand-in that prints the benchmark's lines: a quarter
# done in 10 s, then, once the test lets it, the result.
cat > "$miners/corvex.script" <<'EOF'
[2026-12-15 10:00:00.000]  bench    start benchmark hashes 0K algo rx/0
[2026-12-15 10:00:10.000]  bench    25.00% 32/128 (10.000s)
@until finish
@end
[2026-12-15 10:00:40.000]  bench    benchmark finished in 40.000 seconds (3.2 h/s) hash sum = fb3bed49211e3bf6
[2026-12-15 10:00:40.001]  bench    press Ctrl+C to exit
@repeat
@end
EOF
base=http://127.0.0.1:47272
(e2e_exec env QDX_SELFTEST=1 QDX_DEBUG=1 "$bundle/bin/quarrow") 2> "$work/app-selftest.err" &
app=$!
for _ in $(seq 100); do [ "$(code $base/)" = 200 ] && break; sleep 0.2; done
check "the self-test page is served" '[ "$(code $base/)" = 200 ]'
for _ in $(seq 150); do curl -s --max-time 2 -N $base/events | grep -q '32/128' && break; sleep 0.2; done
chromium_probe "a page that opens during the benchmark shows its progress" 30 "$(is stateBadge Benchmark)" \
  "$(is benchPct '25.0 %')" "$(is benchDone '32 of 128')" "$(is benchRate '3.20 H/s')" "$(is benchLeft 'about 30 s left')" \
  "$(is benchResult 'not yet')"
touch "$work/go-finish"
for _ in $(seq 150); do curl -s --max-time 2 -N $base/events | grep -q 'press Ctrl+C' && break; sleep 0.2; done
chromium_probe "a page that opens after the benchmark shows its result" 30 "$(is stateBadge 'Benchmark done')" \
  "$(is benchPct '100.0 %')" "$(is benchDone '128 of 128')" "$(is benchRate '3.20 H/s')" "$(is benchLeft 'took 40 s')" \
  "$(is benchResult 'hash sum FB3BED49211E3BF6 matches the reference')"
e2e_end_app
e2e_summary

