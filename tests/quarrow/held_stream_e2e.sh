#!/usr/bin/env bash
# Until its event stream's first state arrives, the window's page says it is
# connecting and offers no Start: its stream is held back (the web engine's
# inspector intercepts the request for /events) while the page is loaded
# again, once with nothing running and once while a stand-in CPU miner mines.
# Let through, the stream brings the truth: "Stopped" with Start offered, then
# "Mining" with the run's counts.
#   held_stream_e2e.sh <quarrow executable> <page folder>
# QDX_E2E_RX_POOL_HOST must name a loopback pool host (no miner here reaches a
# pool), else the test is skipped (exit status 77).
set -u

QUARROW=$1
DIST=$2

. "$(dirname "$0")/../road/e2e_lib.sh"

e2e_need_pools rx
e2e_need_tools python3
E2E_PORTS="47271 47273"
e2e_enter "$0" "$@"

here=$(cd "$(dirname "$0")" && pwd)
e2e_bundle "$QUARROW" "$DIST"
e2e_fake_miner corvex
cat > "$miners/corvex.script" <<'EOF'
[2026-12-14 14:00:00.001]  net      use pool 127.0.0.1:3333  127.0.0.1
[2026-12-14 14:00:01.600]  cpu      READY threads 2/2 (2) huge pages 0% 0/1168 memory 2359296 KB (1520 ms)
[2026-12-14 14:00:10.000]  miner    speed 10s/60s/15m 1234.5 1220.0 n/a H/s max 1301.2 H/s
[2026-12-14 14:00:12.000]  net      accepted (1/0) diff 120001 (45 ms)
[2026-12-14 14:00:13.000]  net      accepted (2/0) diff 120001 (44 ms)
@repeat
[2026-12-14 14:00:15.000]  miner    speed 10s/60s/15m 1234.5 1220.0 n/a H/s max 1301.2 H/s
@end
EOF

start_offered="!document.getElementById('start').disabled"
# Reloads the window's page with its stream held; status 0 when every
# expression holds while it is held.
held() {  # <what> <expression...>
  local what=$1 status
  shift
  timeout $((60 * ${QS_TEST_TIME_SCALE:-1} + 30)) /usr/bin/python3 "$here/window_probe.py" --held "$E2E_INSPECTOR" \
    $((30 * ${QS_TEST_TIME_SCALE:-1})) "$@" > "$work/held.txt" 2>&1
  status=$?
  sed 's/^/  window: /' "$work/held.txt"
  check "$what" '[ "$status" = 0 ]'
}
before_state=("$(is stateBadge Connecting)" "!($start_offered)" "$(is stState connecting)" "$(is acc-cpu -)"
  "$(is streamState connecting)")

e2e_start_app
e2e_window_probe "the page knows it is stopped" 60 "$(is stateBadge Stopped)" "$start_offered"
held "nothing running: the page held from its stream says it is connecting and offers no Start" "${before_state[@]}"
e2e_window_probe "let through, the stream says it is stopped and Start is offered" 60 "$(is stateBadge Stopped)" \
  "$start_offered" "$(is streamState live)"

e2e_fill_and_start xmr 4abc1234 held 0 2
e2e_window_probe "the stand-in mines" 60 "$(is stateBadge Mining)" "$(is acc-cpu 2)"
held "while mining: the page held from its stream says it is connecting and offers no Start" "${before_state[@]}"
e2e_window_probe "let through, the stream shows the run" 60 "$(is stateBadge Mining)" "$(is acc-cpu 2)" \
  "$(is hr-cpu '1.23 kH/s')" "$(is streamState live)"
e2e_end_app
e2e_summary
