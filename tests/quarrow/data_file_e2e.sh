#!/usr/bin/env bash
# End to end: the application's data file (the miners' last build times,
# build-times.json in the fresh home's data folder) can never stop it. The
# real application under Xvfb starts in turn with a FIFO, a symbolic link to
# /dev/zero and 1 MB of "[" in the file's place: each time it serves its page
# within a few seconds, stays small, names the file and why it ignored it on
# standard error, and ends on SIGTERM; the time to the page and the resident
# size are printed. Then the file holds times out of range and a FIFO stands
# where the temporary file once went: a run with a stand-in CPU miner that
# builds its dataset sends no such time to a page, writes back only the new
# time, and leaves every stream going.
#   data_file_e2e.sh <quarrow executable> <page folder>
# QDX_E2E_RX_POOL_HOST names the CPU pool host the executable was built with;
# Start needs a loopback one, else the test is skipped (exit status 77).
set -u

QUARROW=$1
DIST=$2

. "$(dirname "$0")/../road/e2e_lib.sh"
e2e_need_tools python3
e2e_need_pools --loopback rx
E2E_PORTS="47271 47273"
e2e_enter "$0" "$@"

# The bounds on the page and on SIGTERM, longer in the sanitizer runs.
bound=$((10 * ${QS_TEST_TIME_SCALE:-1}))
e2e_bundle "$QUARROW" "$DIST"
unset XDG_DATA_HOME
data=$HOME/.local/share/quarrow
file=$data/build-times.json
go() { touch "$work/go-$1"; }

# A value of the application's /proc status, in kB.
vm() { awk -v k="$1:" '$1 == k { print $2 }' "/proc/$app/status" 2> /dev/null; }

# SIGTERM ends the application within $bound s; a process still there then
# is killed.
end_app() {  # <what>
  local status ended=no
  kill -TERM "$app" 2> /dev/null
  for _ in $(seq $((10 * bound))); do kill -0 "$app" 2> /dev/null || { ended=yes; break; }; sleep 0.1; done
  [ "$ended" = no ] && kill -KILL "$app" 2> /dev/null
  wait "$app"
  status=$?
  app=
  check "$1: SIGTERM ends it within $bound s (ended: $ended, status $status)" '[ "$ended" = yes ] && [ "$status" = 0 ]'
  e2e_settle
}

# Starts the application with something hostile in the file's place (made by
# the command given) and waits up to $bound s for its page; its resident size
# may not pass 1.5 GB meanwhile.
hostile() {  # <name> <why> <command...>
  local name=$1 why=$2 t0 served= peak
  shift 2
  rm -rf "$data"
  mkdir -p "$data"
  "$@"
  t0=$(now)
  (e2e_exec "$bundle/bin/quarrow") 2> "$work/app.err" &
  app=$!
  for _ in $(seq $((10 * bound))); do
    [ "$(code --max-time 1 "$base/")" = 200 ] && served=$(since "$t0") && break
    [ "$(vm VmRSS)" -gt 1500000 ] 2> /dev/null && break
    kill -0 "$app" 2> /dev/null || break
    sleep 0.1
  done
  peak=$(vm VmHWM)
  echo "  $name: page served after ${served:-no page (gave up after $(since "$t0"))} s;" \
       "resident $(vm VmRSS) kB, peak ${peak:-?} kB"
  check "$name: the page is served within $bound s" '[ -n "$served" ]'
  check "$name: the resident size stays under 300 MB" '[ "${peak:-0}" -gt 0 ] && [ "$peak" -lt 300000 ]'
  check "$name: standard error says \"build times: $file: $why\"" 'grep -qF "build times: $file: $why" "$work/app.err"'
  end_app "$name"
}

hostile "a FIFO" "not a regular file (a FIFO): ignored" mkfifo "$file"
hostile "a symbolic link to /dev/zero" "a symbolic link, not followed: ignored" ln -s /dev/zero "$file"
hostile "1 MB of [" "larger than 65536 bytes: ignored" sh -c "head -c 1048576 /dev/zero | tr '\\0' '[' > '$file'"

# Times out of range, a FIFO at the temporary file's old name, and a CPU
# miner that builds its dataset once the test lets it.
rm -rf "$data"
mkdir -p "$data"
echo '{"cpu":9223372036854775807,"gpu":86400001}' > "$file"
mkfifo "$file.new"
cat > "$miners/corvex.script" <<'EOF'
 * ABOUT        corvex/6.21.0 gcc/12.2.0
 * POOL #1      127.0.0.1:3333 algo rx/0
[2026-12-14 14:00:00.001]  net      use pool 127.0.0.1:3333  127.0.0.1
[2026-12-14 14:00:00.002]  net      new job from 127.0.0.1:3333 diff 120001 algo rx/0 height 3000000
[2026-12-14 14:00:00.010]  randomx  init dataset algo rx/0 (8 threads) seed 1234...
@until ready
@end
[2026-12-14 14:00:01.530]  randomx  dataset ready (1520 ms)
[2026-12-14 14:00:01.600]  cpu      READY threads 8/8 (8) huge pages 0% 0/1168 memory 2359296 KB (1520 ms)
@repeat
[2026-12-14 14:00:10.000]  miner    speed 10s/60s/15m 1234.5 1220.0 n/a H/s max 1301.2 H/s
@end
EOF
e2e_fake_miner corvex
e2e_start_app
check "standard error names the times out of range" \
  'grep -qF "build times: $file: not a time in ms from 1 to 86400000: cpu 9223372036854775807, gpu 86400001 ignored" "$work/app.err"'
e2e_fill_and_start xmr 4A1b2C3d4E5f6G7h8J9k rig-1 0 0
cpu='"t":"miner","src":"cpu"'
for _ in $(seq 100); do ev "$cpu" && break; sleep 0.2; done
check "while the dataset builds the CPU miner's record has no last build time" \
  "ev '$cpu' && ev '\"prepLast\":0' && ! ev 9223372036854775807 && ! ev 86400001"

go ready
for _ in $(seq 100); do [ "$(cat "$file" 2> /dev/null)" = '{"cpu":1520}' ] && break; sleep 0.1; done
check "once built, the file holds the new time alone (it holds: $(head -c 100 "$file"))" \
  '[ "$(cat "$file")" = "{\"cpu\":1520}" ]'
ls -A "$data" | sed 's/^/  data folder: /'
check "the FIFO is left where it was, and no temporary file" \
  '[ -p "$file.new" ] && [ "$(ls -A "$data" | grep "^build-times" | tr "\n" " ")" = "build-times.json build-times.json.new " ]'
check "the window's stream has the new time" "ev '\"prepLast\":1520'"
curl -sN --max-time 3 "$base/events" > "$work/late.txt"
check "a new stream's first write has the new time and no time out of range" \
  'grep -q "\"t\":\"state\"" "$work/late.txt" && grep -q "\"prepLast\":1520" "$work/late.txt" &&
   ! grep -q "9223372036854775807\|86400001" "$work/late.txt"'
kill "$stream" 2> /dev/null
wait "$stream" 2> /dev/null
stream=
end_app "after the run"

e2e_summary
