#!/usr/bin/env bash
# The road of one share with the real programs: the desktop application in a
# real window under Xvfb starts the real miners from its bundle's miner place
# against loopback pools that check every share themselves; the page's event
# stream carries "net" online, "ready" (the CPU miner's), "hashrate" and
# "share" events made from the miners' own output, and Stop ends every
# process.
#   road_e2e.sh <cpu|gpu|both> <quarrow> <page folder> <artifacts folder> [name=path ...]
# with the programs corvex=, rx_pool= (cpu, both) and vashmore=, eth_pool=,
# pool_front=, pocl_as_gpu= (gpu, both).
# QDX_E2E_RX_POOL_HOST/PORT and QDX_E2E_ETH_POOL_HOST/PORT name the pools the
# application was built with; without a loopback host for a miner of the run
# the test is skipped (exit status 77).
# - cpu: the RandomX pool listens on the CPU pool port itself. A configuration
#   file given to the miner picks RandomX's light mode (no 2 GB dataset).
# - gpu: the application runs with the stand-in that shows POCL's CPU device
#   as a GPU preloaded, so the GPU miner it starts inherits it; the GPU miner
#   builds epoch 0's 1 GB dataset on the CPU first (about 16 CPU-minutes).
# - both: as cpu and gpu at once. Both endpoints are usually the same port,
#   so a front there sends each connection to its own pool by its first line.
set -u

MODE=$1
QUARROW=$2
DIST=$3
ARTIFACTS=$4
shift 4
for arg in "$@"; do
  case $arg in
    corvex=* | rx_pool=* | vashmore=* | eth_pool=* | pool_front=* | pocl_as_gpu=*) declare "${arg%%=*}=${arg#*=}" ;;
    *) echo "unknown argument $arg"; exit 2 ;;
  esac
done
RX_PORT=${QDX_E2E_RX_POOL_PORT:-3333}
ETH_PORT=${QDX_E2E_ETH_POOL_PORT:-3333}
cpu=false
gpu=false
case $MODE in
  cpu) cpu=true ;;
  gpu) gpu=true ;;
  both) cpu=true gpu=true ;;
  *) echo "unknown road $MODE"; exit 2 ;;
esac
set -- "$MODE" "$QUARROW" "$DIST" "$ARTIFACTS" "$@"

. "$(dirname "$0")/e2e_lib.sh"

loopback() { case $1 in 127.0.0.1 | localhost) true ;; *) false ;; esac; }
if $cpu && ! loopback "${QDX_E2E_RX_POOL_HOST:-}"; then
  echo "skipped: this build has no loopback CPU pool endpoint (build with -DQUARROW_RX_POOL_HOST=127.0.0.1 for it)."
  exit 77
fi
if $gpu && ! loopback "${QDX_E2E_ETH_POOL_HOST:-}"; then
  echo "skipped: this build has no loopback GPU pool endpoint (build with -DQUARROW_ETH_POOL_HOST=127.0.0.1 for it)."
  exit 77
fi
if $gpu; then e2e_need_tools python3; else e2e_need_tools; fi
E2E_PORTS="47271 $($cpu && echo "$RX_PORT") $($gpu && echo "$ETH_PORT")"
e2e_enter "$0" "$@"

started=$(date +%s)
elapsed() { echo $(($(date +%s) - started)); }

# The pools. The RandomX pool: one rx/0 job of difficulty 2. The Ethash pool:
# one epoch-0 job, a share in 2^16 hashes.
if [ "$MODE" = cpu ]; then
  e2e_serve rx "$rx_pool" "$RX_PORT" 2
else
  $cpu && e2e_serve rx "$rx_pool" 0 2
  e2e_serve eth "$eth_pool" 16
  routes="eth=$eth_port"
  $cpu && routes="rx=$rx_port $routes"
  # One front on every endpoint port of the run.
  # shellcheck disable=SC2086
  for port in $(printf '%s\n' $($cpu && echo "$RX_PORT") "$ETH_PORT" | sort -u); do
    e2e_serve "front$port" python3 "$pool_front" "$port" $routes
  done
fi

e2e_bundle "$QUARROW" "$DIST"
$cpu && e2e_corvex_with_config "$corvex" light.json '{"randomx": {"mode": "light"}}'
$gpu && cp "$vashmore" "$miners/vashmore"

if $gpu; then
  e2e_start_app LD_PRELOAD="$pocl_as_gpu" POCL_CACHE_DIR="${POCL_CACHE_DIR:-$work/pocl-cache}"
else
  e2e_start_app
fi

eth_address=0x52908400098527886E0F7030069857D2E4169EE7
xmr_address=44AFFq5kSiGBoZ4NMDwYtN18obc8AemS33DBLWs3H7otXft3XjrpDtQGv7SqSsaBYBb98uNbr2VBBEt7f2wfn3RVGQBEP3A
case $MODE in
  cpu) e2e_fill_and_start xmr 4A1b2C3d4E5f6G7h8J9k rig-1 0 2; user=XMR:4A1b2C3d4E5f6G7h8J9k ;;
  gpu) e2e_fill_and_start eth "$eth_address" rig-1 1 0; user=ETH:$eth_address ;;
  both) e2e_fill_and_start xmr "$xmr_address" rig-1 2 2; user=XMR:$xmr_address ;;
esac

# A rate above 0: under load the CPU miner does well under 1 H/s.
rate='"now":\(0\.0*[1-9]\|[1-9]\)'
cpu_seen() {
  ev '"t":"ready","src":"cpu","threads":2' && ev '"t":"hashrate","src":"cpu",'"$rate" &&
    ev '"t":"share","src":"cpu","ok":true'
}
gpu_seen() { ev '"t":"hashrate","src":"gpu",'"$rate" && ev '"t":"share","src":"gpu","ok":true'; }
seen() { { ! $cpu || cpu_seen; } && { ! $gpu || gpu_seen; }; }
# The page, scrolled down (the wheel over its margin scrolls the page, not the
# log), shows the counters of both columns while the events come. The GPU
# miner builds its dataset first: minutes of every core.
xdotool mousemove --window "$wid" 10 400 click --repeat 8 --delay 50 5
limit=300
$gpu && limit=3000
for _ in $(seq $((limit * 5))); do
  seen && break
  $gpu && [ -z "${dag_time:-}" ] && ev 'of DAG data generated in' && dag_time=$(elapsed)
  sleep 0.2
done
echo "timing: dataset after ${dag_time:--} s, every event after $(elapsed) s"

# Screenshots: the counters, then the window's top (the form, the badge, the
# state). On the CPU device a dispatch of the GPU miner takes minutes and its
# status line shows a rate only in the first seconds after one; the page shows
# the rate as long as the last rate is not 0.
last_rate() { grep "\"t\":\"hashrate\",\"src\":\"$1\"" "$work/stream.txt" | tail -n 1 | grep -q "$rate"; }
rates() { { ! $cpu || last_rate cpu; } && { ! $gpu || last_rate gpu; }; }
for _ in $(seq 1500); do rates && break; sleep 0.2; done
sleep 1.5
if [ -n "$ARTIFACTS" ]; then
  import -window root "$ARTIFACTS/quarrow-$MODE-road-counters.png" 2> /dev/null
  xdotool click --repeat 30 --delay 20 4
  sleep 1
  import -window root "$ARTIFACTS/quarrow-$MODE-road.png" 2> /dev/null
else
  xdotool click --repeat 30 --delay 20 4
fi

if $cpu; then
  check "the real CPU miner runs under its leash with the CPU command line" \
    'pgrep -f "$miners/corvex.bin --no-color --url=127.0.0.1:$RX_PORT --algo=rx --pass=.* --keepalive --user=$user.rig-1# --print-time=5 --threads=2 -c" > /dev/null'
  check "CPU net event online" 'ev "\"t\":\"net\",\"src\":\"cpu\",\"status\":\"online\""'
  check "CPU ready event with two threads" 'ev "\"t\":\"ready\",\"src\":\"cpu\",\"threads\":2"'
  check "CPU hashrate event with a rate" 'ev "\"t\":\"hashrate\",\"src\":\"cpu\",$rate"'
  check "CPU share event: accepted by the checking pool" \
    'ev "\"t\":\"share\",\"src\":\"cpu\",\"ok\":true,\"accepted\":1,\"rejected\":0,\"diff\":2"'
fi
if $gpu; then
  check "the real GPU miner runs under its leash with the GPU command line" \
    'pgrep -f "$miners/vashmore --opencl --report-hr --nocolor --stdout --farm-retries 99999 --retry-delay 3 --pool stratum\+tcp://$user\.rig-1-GPU#@127\.0\.0\.1:$ETH_PORT$" > /dev/null'
  check "GPU net event online" 'ev "\"t\":\"net\",\"src\":\"gpu\",\"status\":\"online\",\"detail\":\"127.0.0.1:$ETH_PORT\""'
  check "the GPU miner built the dataset on the device" 'ev "\"src\":\"gpu\",\"line\":\"cl .* of DAG data generated in [0-9]* ms\."'
  check "GPU hashrate event with a rate" 'ev "\"t\":\"hashrate\",\"src\":\"gpu\",$rate"'
  check "GPU share event: accepted by the checking pool" \
    'ev "\"t\":\"share\",\"src\":\"gpu\",\"ok\":true,\"accepted\":1,\"rejected\":0"'
fi
running='"cpu"'
$gpu && running='"gpu"'
$cpu && $gpu && running='"cpu","gpu"'
check "state: mining with the miners of the $MODE road" 'ev "\"t\":\"state\",\"mining\":true,\"paused\":\"\",\"running\":\[$running\]"'

# Stop from the page ends the miners; a miner that does not end on SIGTERM
# within the leash's grace time is killed.
e2e_press_stop
stopped() { [ -z "$(pgrep -f "$miners/")" ] && e2e_state_stopped; }
for _ in $(seq 150); do stopped && break; sleep 0.2; done
check "Stop ends the miners" '[ -z "$(pgrep -f "$miners/")" ]'
check "state: stopped" stopped

e2e_end_app

$cpu && e2e_pool_report rx
if $gpu; then
  e2e_pool_report eth
  for front in "$work"/front*.out; do sed "s/^/  $(basename "$front" .out): /" "$front"; done
  $cpu && check "the front sent the CPU miner's login to the RandomX pool" 'grep -qx "rx login" "$work"/front*.out'
  check "the front sent the GPU miner's stratum to the Ethash pool" 'grep -q "^eth mining\." "$work"/front*.out'
fi
echo "timing: $(elapsed) s in all"
e2e_summary
