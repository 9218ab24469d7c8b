#!/usr/bin/env bash
# What each miner's column, the badge and the charts tell a person, in the
# real window under Xvfb: the real GPU miner on a computer without a usable
# GPU, then both miners as stand-ins that print the miners' own lines, paced by
# the test (the GPU miner's DAG, its rates and shares, rejections scrolled out
# of the log), and a second run that knows how long the DAG took. Headless
# Chromium follows the same page through the whole run and checks what it
# shows; screenshots of the window go to the artifacts folder.
#   page_states_e2e.sh <quarrow> <page folder> <artifacts folder> vashmore=<path>
# QDX_E2E_RX_POOL_HOST and QDX_E2E_ETH_POOL_HOST must be set (any host: no
# miner here reaches a pool), else the test is skipped (exit status 77).
set -u

QUARROW=$1
DIST=$2
ARTIFACTS=$3
shift 3
for arg in "$@"; do
  case $arg in
    vashmore=*) declare "${arg%%=*}=${arg#*=}" ;;
    *) echo "unknown argument $arg"; exit 2 ;;
  esac
done
set -- "$QUARROW" "$DIST" "$ARTIFACTS" "$@"

. "$(dirname "$0")/../road/e2e_lib.sh"

e2e_need_pools rx eth
e2e_need_tools python3 import
E2E_PORTS=47271
e2e_enter "$0" "$@"

mkdir -p "$ARTIFACTS"
here=$(dirname "$0")
shot() { import -window root "$ARTIFACTS/quarrow-page-$1.png" 2> /dev/null; }

e2e_bundle "$QUARROW" "$DIST"
go() { touch "$work/go-$1"; }

e2e_start_app

# Headless Chromium opens the page before the first start and follows it.
e2e_chromium_open "$ARTIFACTS"
# step <name> <seconds> <expression...>: passes when all hold within the time.
step() { local name=$1; e2e_chromium_step "$@"; local result=$?; check "headless Chromium: $name" '[ "$result" = 0 ]'; }
has() { echo "$(text "$1").includes('$2')"; }
label() { echo "document.getElementById('$1').getAttribute('aria-label').includes('$2')"; }
step opened 30 "$(is streamState live)"

# 1. Both miners. The CPU mines at once (with a rejected
#    share among its first, then only accepted ones and rate lines); the GPU
#    miner builds its DAG until the test lets it finish.
cat > "$miners/corvex.script" <<'EOF'
 * ABOUT        corvex/6.21.0 gcc/12.2.0
 * POOL #1      127.0.0.1:3333 algo rx/0
 * COMMANDS     'h' hashrate, 'p' pause, 'r' resume, 's' results, 'c' connection
[2026-12-14 14:00:00.001]  net      use pool 127.0.0.1:3333  127.0.0.1
[2026-12-14 14:00:00.002]  net      new job from 127.0.0.1:3333 diff 120001 algo rx/0 height 3000000
[2026-12-14 14:00:01.600]  cpu      READY threads 8/8 (8) huge pages 0% 0/1168 memory 2359296 KB (1520 ms)
[2026-12-14 14:00:10.000]  miner    speed 10s/60s/15m 1234.5 1220.0 n/a H/s max 1301.2 H/s
[2026-12-14 14:00:12.000]  net      accepted (1/0) diff 120001 (45 ms)
[2026-12-14 14:00:14.000]  net      rejected (1/1) diff 2M "Low difficulty share" (51 ms)
[2026-12-14 14:00:15.000]  net      accepted (2/1) diff 120001 (40 ms)
[2026-12-14 14:00:16.000]  net      accepted (3/1) diff 120001 (42 ms)
@repeat
[2026-12-14 14:00:20.000]  miner    speed 10s/60s/15m 1301.5 1250.0 1220.1 H/s max 1301.5 H/s
[2026-12-14 14:00:25.000]  miner    speed 10s/60s/15m 1188.0 1240.0 1219.9 H/s max 1301.5 H/s
@end
EOF
dag_script() {  # <gate>
  cat <<EOF
vashmore 0.1.0
 i 20:22:46          Established connection to 127.0.0.1:3333
 i 20:22:46          Authorized worker ETH
cl 20:22:48 cl-0     Generating split DAG + Light (total): 1024.00 MB
@until $1
 m 20:22:51          0:00 A0 0.00 h - cl0 0.00
@end
cl 20:29:21 cl-0     1024.00 MB of DAG data generated in 393363 ms.
 m 20:29:22          0:06 A0 23.50 Kh - cl0 23.50
 i 20:34:37          **Accepted 156 ms. 127.0.0.1:3333
 i 20:34:37          **Accepted 160 ms. 127.0.0.1:3333
 i 20:34:37          **Accepted 171 ms. 127.0.0.1:3333
 i 20:34:37          **Accepted 158 ms. 127.0.0.1:3333
 X 20:34:37          Reject reason : Low difficulty share
 X 20:34:37          **Rejected 165 ms. 127.0.0.1:3333
 m 20:34:39          0:11 A4:R1 36.12 Kh - cl0 36.12
@repeat
 m 20:34:44          0:11 A4:R1 0.00 h - cl0 0.00
@end
EOF
}
dag_script dag > "$miners/vashmore.script"
e2e_fake_miner corvex
e2e_fake_miner vashmore
e2e_fill_and_start eth 0x5290840009 rig-1 2 0
for _ in $(seq 100); do ev '"running":\["cpu","gpu"\]' && ev 'Generating split DAG' && break; sleep 0.2; done
check "both miners run" "ev '\"running\":\[\"cpu\",\"gpu\"\]'"

# While the GPU miner builds its DAG the CPU mines: the badge says both, the
# GPU column says what it prepares and for how long, the sentence under the
# header says what that is and that this computer has no earlier time.
step preparing 20 "$(is stateBadge 'CPU mining · GPU preparing')" \
  "/^Preparing the DAG: [0-9]+ s so far\$/.test($(text state-gpu))" "$(is state-cpu Mining)" \
  "$(has reason 'The GPU miner is building the DAG, the data set Ethash hashes over, before it can mine: ')" \
  "$(has reason 'It has not been built on this computer before')" \
  "$(is hr-gpu 'not reported yet')" "/^1\\.(30|19) kH\\/s\$/.test($(text hr-cpu))" "$(is lastrej-cpu 'Low difficulty share, at 14:00:14')" \
  "$(has log 'use pool 127.0.0.1:3333') && !$(has log 'COMMANDS')" \
  "$(label chart-cpu 'on its own scale from 0 to 1.5 kH/s')" "!document.getElementById('plot-gpu').hidden"
shot preparing-narrow
xdotool windowmove "$wid" 0 0 windowsize "$wid" 1100 840
sleep 1.5
shot preparing

# The DAG is done: 23.5 and 36.12 kH/s, four shares at one moment and a
# rejected one, then 0 between rounds. The GPU column keeps the last rate,
# each chart its own scale.
go dag
for _ in $(seq 100); do ev '"t":"share","src":"gpu","ok":false' && break; sleep 0.2; done
sleep 3
step gpu-mining 20 "$(is stateBadge Mining)" "$(is state-gpu 'Mining (DAG built in 6 min 33 s)')" \
  "/^36\\.12 kH\\/s \\(reported [0-9]+ s ago\\)\$/.test($(text hr-gpu))" \
  "$(is acc-gpu 4)" "$(is rej-gpu 1)" "$(is lastrej-gpu 'Low difficulty share, at 20:34:37')" \
  "$(is lastrej-cpu 'Low difficulty share, at 14:00:14')" \
  "$(label chart-gpu 'on its own scale from 0 to 40 kH/s')" "$(label chart-gpu 'up to 4 in one mark')" \
  "$(label chart-cpu 'on its own scale from 0 to 1.5 kH/s')" "$(is reason '')"
shot gpu-mining
# Scrolled down (the wheel over the page's margin): the rest of the columns.
xdotool mousemove --window "$wid" 5 500 click --repeat 6 --delay 40 5
sleep 1
shot gpu-mining-columns
xdotool click --repeat 30 --delay 20 4

# 2. Stop, and start again: the DAG's time on this computer is known now.
e2e_press_stop
for _ in $(seq 150); do [ -z "$(pgrep -f "$miners/")" ] && break; sleep 0.2; done
check "Stop ends both stand-ins" '[ -z "$(pgrep -f "$miners/")" ]'
dag_script dag2 > "$miners/vashmore.script"
e2e_press_start
step preparing-again 20 "$(has reason 'Last time it took 6 min 33 s on this computer.')" \
  "/^Preparing the DAG: [0-9]+ s so far\$/.test($(text state-gpu))"
shot preparing-again
# Stopped during the DAG: the run's line says the GPU miner measured no rate.
e2e_press_stop
for _ in $(seq 150); do [ -z "$(pgrep -f "$miners/")" ] && break; sleep 0.2; done
step stopped-run 10 "!document.getElementById('summary').hidden" \
  "/^Last run: .*; CPU 3 accepted, 1 rejected, average 1\\.[0-9]+ kH\\/s; GPU 0 accepted, 0 rejected, no hash rate was measured\\.\$/.test($(text summary))"

# 3. GPU chosen, no usable GPU: the real GPU miner ends at once. Within
#    seconds the badge says Not mining with the miner's own last error line;
#    after the sixth end, with mining switched off, it still does. In the
#    narrow window: from the coin field past the address, the worker and the
#    referral code to the miner choice (Both), one to the left (GPU), Start.
cp "$vashmore" "$miners/vashmore"
xdotool windowsize "$wid" 480 840
sleep 1
xdotool windowactivate --sync "$wid" 2> /dev/null
e2e_click_symbol
sleep 0.5
xdotool key --delay 150 Tab Tab Tab Tab
sleep 0.5
xdotool key Left
sleep 0.5
xdotool key Tab Return
for _ in $(seq 150); do ev '"miner":"GPU"' && break; sleep 0.2; done
check "the GPU miner alone is started" "ev '\"miner\":\"GPU\"'"
cannot="The GPU miner cannot run: No usable mining devices found."
for _ in $(seq 150); do ev 'No usable mining devices found' && break; sleep 0.2; done
check "the GPU miner says it has no device" "ev 'Error: No usable mining devices found'"
step no-gpu 8 "$(is stateBadge 'Not mining')" "$(is reason "$cannot")" \
  "$(is state-gpu 'Not mining: No usable mining devices found.')" "$(label chart-gpu 'no hash rate: not mining')" \
  "$(is net-gpu 'not connected: the miner is not running')"
shot no-gpu
for _ in $(seq 150); do ev 'stopped 6 times in a row' && break; sleep 0.2; done
check "mining is switched off after the sixth end" "ev 'stopped 6 times in a row'"
step no-gpu-off 10 "$(is stateBadge 'Not mining')" "$(text reason).startsWith('$cannot The GPU miner stopped 6 times')" \
  "$(is state-gpu 'Not mining: No usable mining devices found.')"
shot no-gpu-off

e2e_chromium_close
e2e_end_app
e2e_summary
