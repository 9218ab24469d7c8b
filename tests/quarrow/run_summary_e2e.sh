#!/usr/bin/env bash
# A run's summary counts every miner that ran in it, also one that a later
# Start left out. Both miners as stand-ins: Start with the CPU miner, which
# prints 3 accepted shares and 1 rejected one and its rate; then, while
# mining, Start again with the GPU miner, which continues the run (no reset,
# the same start time): the CPU miner ends, the GPU miner connects and prints
# its rate. The window's page must say the CPU miner was not chosen and keep
# its counts; after Stop its summary, and that of a page that opens after
# Stop in headless Chromium, must name both miners with their own counts and
# averages.
#   run_summary_e2e.sh <quarrow executable> <page folder>
# QDX_E2E_RX_POOL_HOST and QDX_E2E_ETH_POOL_HOST must name loopback pool hosts
# (no miner here reaches a pool), else the test is skipped (exit status 77).
set -u

QUARROW=$1
DIST=$2

. "$(dirname "$0")/../road/e2e_lib.sh"

e2e_need_pools rx eth
e2e_need_tools python3
E2E_PORTS="47271 47273"
e2e_enter "$0" "$@"

e2e_bundle "$QUARROW" "$DIST"
cat > "$miners/corvex.script" <<'EOF'
 * ABOUT        corvex/6.21.0 gcc/12.2.0
[2026-12-14 14:00:00.001]  net      use pool 127.0.0.1:3333  127.0.0.1
[2026-12-14 14:00:01.600]  cpu      READY threads 1/1 (1) huge pages 0% 0/1168 memory 2359296 KB (1520 ms)
[2026-12-14 14:00:10.000]  miner    speed 10s/60s/15m 1234.5 1220.0 n/a H/s max 1301.2 H/s
[2026-12-14 14:00:12.000]  net      accepted (1/0) diff 120001 (45 ms)
[2026-12-14 14:00:13.000]  net      accepted (2/0) diff 120001 (41 ms)
[2026-12-14 14:00:14.000]  net      accepted (3/0) diff 120001 (44 ms)
[2026-12-14 14:00:15.000]  net      rejected (3/1) diff 120001 "Stale share" (45 ms)
@repeat
[2026-12-14 14:00:20.000]  miner    speed 10s/60s/15m 1234.5 1220.0 n/a H/s max 1301.2 H/s
@end
EOF
cat > "$miners/vashmore.script" <<'EOF'
vashmore 0.1.0
 i 20:22:46          Established connection to 127.0.0.1:3333
@repeat
 m 20:22:50          0:01 A0:R0 36.12 Kh - cl0 36.12
@end
EOF
e2e_fake_miner corvex
e2e_fake_miner vashmore

# The start times of the mining states the stream copy got, one line each.
sinces() { grep -o '"t":"state","mining":true[^}]*' "$work/stream.txt" | grep -o '"since":[0-9]*' | sort -u; }
resets() { grep -c '"t":"reset"' "$work/stream.txt"; }

e2e_start_app
e2e_fill_and_start xmr 4abc1234 rig-1 0 1
for _ in $(seq 150); do ev '"running":\["cpu"\]' && ev 'rejected (3/1)' && break; sleep 0.2; done
check "the CPU miner runs" "ev '\"running\":\[\"cpu\"\]' && ev 'rejected (3/1)'"
e2e_window_probe "the window's page counts the CPU miner's shares" 30 "$(is acc-cpu 3)" "$(is rej-cpu 1)" \
  "$(is hr-cpu '1.23 kH/s')"
since=$(sinces)
reset_count=$(resets)

# Start again, mining, with the GPU miner chosen.
e2e_choose_miner 1
e2e_press_start
for _ in $(seq 150); do ev '"running":\["gpu"\]' && ev 'A0:R0' && break; sleep 0.2; done
check "the second Start runs the GPU miner" "ev '\"running\":\[\"gpu\"\]' && ev 'A0:R0'"
for _ in $(seq 50); do [ -z "$(pgrep -f "$miners/corvex.script")" ] && break; sleep 0.2; done
check "the second Start ends the CPU stand-in" '[ -z "$(pgrep -f "$miners/corvex.script")" ]'
echo "  the run's start times: $(sinces | tr '\n' ' ')"
check "the second Start continues the run: the same start time, no reset" \
  '[ -n "$since" ] && [ "$(sinces)" = "$since" ] && [ "$(resets)" = "$reset_count" ]'
e2e_window_probe "the CPU column keeps its counts and says it was not chosen" 30 \
  "$(is state-cpu 'Not running: not chosen at the last Start')" "$(is acc-cpu 3)" "$(is rej-cpu 1)" \
  "$(is acc-gpu 0)" "$(is rej-gpu 0)" "$(text hr-gpu).startsWith('36.12 kH/s')"

e2e_press_stop
for _ in $(seq 150); do [ -z "$(pgrep -f "$miners/")" ] && break; sleep 0.2; done
check "Stop ends the GPU stand-in" '[ -z "$(pgrep -f "$miners/")" ]'
summary="/^Last run: ([0-9]+ min )?[0-9]+ s; CPU 3 accepted, 1 rejected, average 1\\.23 kH\\/s; \
GPU 0 accepted, 0 rejected, average 36\\.12 kH\\/s\\.\$/.test($(text summary))"
e2e_window_probe "the summary names both miners with their own counts and averages" 20 \
  "!document.getElementById('summary').hidden" "$summary" "=$(text summary)"
e2e_chromium_probe "a page that opens after Stop shows the same summary" 30 - \
  "!document.getElementById('summary').hidden" "$summary"

e2e_end_app
e2e_summary
