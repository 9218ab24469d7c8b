#!/usr/bin/env bash
# A miner that the controller starts again within a run goes on counting the
# run's shares. Both miners as stand-ins print the miners' own lines: 5
# accepted and 1 rejected shares (the GPU miner's status line says A5:R1),
# then each stand-in is killed with SIGKILL; the controller says so, naming
# the signal, and starts it again 3 s later; the new process counts from 0 and
# prints one accepted share (the CPU miner's "accepted (1/0)", the GPU miner's
# status line A1). The window's page, a page that opens late in headless
# Chromium and the run's summary after Stop must all show 6 accepted and 1
# rejected for each miner.
#   restart_counts_e2e.sh <quarrow executable> <page folder> [artifacts folder]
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

here=$(cd "$(dirname "$0")" && pwd)
shot() { [ -n "$ARTIFACTS" ] && mkdir -p "$ARTIFACTS" && import -window root "$ARTIFACTS/quarrow-restart-$1.png" 2> /dev/null; }

# A page of its own in headless Chromium, with a screenshot.
chromium_probe() {  # <what> <seconds> <expression...>
  local shot=-
  [ -n "$ARTIFACTS" ] && shot=$ARTIFACTS/quarrow-restart-chromium.png
  e2e_chromium_probe "$1" "$2" "$shot" "${@:3}"
}

e2e_bundle "$QUARROW" "$DIST"
# A stand-in's first process prints <miner>.script1, every later one
# <miner>.script2.
fake() {  # <miner>
  cat > "$miners/$1" <<SH
#!/bin/sh
turn=2
[ -e "$work/$1-ran" ] || turn=1
touch "$work/$1-ran"
exec /usr/bin/python3 "$here/fake_miner.py" "$miners/$1.script\$turn" "$work"
SH
  chmod +x "$miners/$1"
}
cat > "$miners/corvex.script1" <<'EOF'
 * ABOUT        corvex/6.21.0 gcc/12.2.0
[2026-12-14 14:00:00.001]  net      use pool 127.0.0.1:3333  127.0.0.1
[2026-12-14 14:00:01.600]  cpu      READY threads 8/8 (8) huge pages 0% 0/1168 memory 2359296 KB (1520 ms)
[2026-12-14 14:00:10.000]  miner    speed 10s/60s/15m 1234.5 1220.0 n/a H/s max 1301.2 H/s
[2026-12-14 14:00:12.000]  net      accepted (1/0) diff 120001 (45 ms)
[2026-12-14 14:00:13.000]  net      accepted (2/0) diff 120001 (41 ms)
[2026-12-14 14:00:14.000]  net      accepted (3/0) diff 120001 (44 ms)
[2026-12-14 14:00:15.000]  net      accepted (4/0) diff 120001 (43 ms)
[2026-12-14 14:00:16.000]  net      rejected (4/1) diff 2M "Low difficulty share" (51 ms)
[2026-12-14 14:00:17.000]  net      accepted (5/1) diff 120001 (40 ms)
@repeat
[2026-12-14 14:00:20.000]  miner    speed 10s/60s/15m 1234.5 1220.0 n/a H/s max 1301.2 H/s
@end
EOF
cat > "$miners/corvex.script2" <<'EOF'
 * ABOUT        corvex/6.21.0 gcc/12.2.0
[2026-12-14 14:01:00.001]  net      use pool 127.0.0.1:3333  127.0.0.1
[2026-12-14 14:01:01.600]  cpu      READY threads 8/8 (8) huge pages 0% 0/1168 memory 2359296 KB (1520 ms)
[2026-12-14 14:01:05.000]  net      accepted (1/0) diff 120001 (47 ms)
@repeat
[2026-12-14 14:01:10.000]  miner    speed 10s/60s/15m 1234.5 1220.0 n/a H/s max 1301.2 H/s
@end
EOF
cat > "$miners/vashmore.script1" <<'EOF'
vashmore 0.1.0
 i 20:22:46          Established connection to 127.0.0.1:3333
 i 20:34:37          **Accepted 156 ms. 127.0.0.1:3333
 i 20:34:37          **Accepted 160 ms. 127.0.0.1:3333
 i 20:34:37          **Accepted 171 ms. 127.0.0.1:3333
 i 20:34:37          **Accepted 158 ms. 127.0.0.1:3333
 X 20:34:37          Reject reason : Low difficulty share
 X 20:34:37          **Rejected 165 ms. 127.0.0.1:3333
 i 20:34:38          **Accepted1053 ms. 127.0.0.1:3333
@repeat
 m 20:34:39          0:11 A5:R1 36.12 Kh - cl0 36.12
@end
EOF
cat > "$miners/vashmore.script2" <<'EOF'
vashmore 0.1.0
 i 20:35:00          Established connection to 127.0.0.1:3333
@repeat
 m 20:35:05          0:01 A1 36.12 Kh - cl0 36.12
@end
EOF
fake corvex
fake vashmore

e2e_start_app
e2e_fill_and_start eth 0x5290840009 rig-1 2 0
for _ in $(seq 150); do ev '"running":\["cpu","gpu"\]' && ev 'A5:R1' && break; sleep 0.2; done
check "both miners run" "ev '\"running\":\[\"cpu\",\"gpu\"\]' && ev 'A5:R1'"

e2e_window_probe "the window's page counts the first processes' shares" 30 \
  "$(is acc-cpu 5)" "$(is rej-cpu 1)" "$(is acc-gpu 5)" "$(is rej-gpu 1)"
shot first

for miner in corvex vashmore; do
  pid=$(pgrep -f "$here/fake_miner.py $miners/$miner.script1")
  check "the first $miner stand-in runs" '[ -n "$pid" ]'
  [ -n "$pid" ] && kill -KILL $pid
done
said() { grep -qF "The $1 miner was ended by signal 9 (Killed). Starting it again in 3 seconds." \
  "$work/stream.txt"; }
for _ in $(seq 150); do said CPU && said GPU && break; sleep 0.2; done
check "the controller says each miner was killed by signal 9" 'said CPU && said GPU'
for _ in $(seq 300); do ev '14:01:05.000' && ev 'A1 36.12' && break; sleep 0.2; done
check "the controller starts both stand-ins again" "ev '14:01:05.000' && ev 'A1 36.12'"

run=("$(is acc-cpu 6)" "$(is rej-cpu 1)" "$(is acc-gpu 6)" "$(is rej-gpu 1)")
e2e_window_probe "the window's page counts the whole run past the restart" 30 "${run[@]}"
shot restarted
chromium_probe "a page that opens late counts the whole run" 30 "${run[@]}"

e2e_press_stop
for _ in $(seq 150); do [ -z "$(pgrep -f "$miners/")" ] && break; sleep 0.2; done
check "Stop ends both stand-ins" '[ -z "$(pgrep -f "$miners/")" ]'
summary="/^Last run: .*CPU 6 accepted, 1 rejected\\b.*GPU 6 accepted, 1 rejected\\b/.test($(text summary))"
e2e_window_probe "the summary after Stop counts the whole run" 30 "!document.getElementById('summary').hidden" \
  "$summary"
shot stopped

e2e_end_app
e2e_summary
