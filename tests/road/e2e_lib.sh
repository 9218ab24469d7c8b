# Shared pieces of the tests that run the desktop application in a real window
# under Xvfb; sourced by the scripts beside it.

E2E_LIB_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# Skips the test (status 77) when a program it needs is missing.
e2e_need_tools() {
  local missing= tool
  for tool in xvfb-run xdotool curl flock "$@"; do
    command -v "$tool" > /dev/null || missing="$missing $tool"
  done
  [ -z "$missing" ] && return
  echo "skipped: the end-to-end test needs$missing (Debian packages xvfb, xdotool, curl, util-linux)."
  exit 77
}

# Skips the test (status 77) unless the build names a pool host for each
# miner given: rx (the CPU miner), eth (the GPU miner); with --loopback, a
# host on this machine, as Start needs to reach it.
e2e_need_pools() {  # [--loopback] rx|eth...
  local loopback=false kind host miner
  [ "$1" = --loopback ] && loopback=true && shift
  for kind in "$@"; do
    case $kind in
      rx) host=${QDX_E2E_RX_POOL_HOST:-} miner=CPU ;;
      eth) host=${QDX_E2E_ETH_POOL_HOST:-} miner=GPU ;;
    esac
    case $host in
      127.0.0.1 | localhost) continue ;;
      "") ;;
      *) $loopback || continue ;;
    esac
    echo "skipped: this build names no$($loopback && echo ' loopback') pool for the $miner miner" \
         "(build with -DQUARROW_${kind^^}_POOL_HOST=127.0.0.1)."
    exit 77
  done
}

# Runs the calling script again, given as "$@", on a display of its own under
# Xvfb. The application's port and the pool ports are fixed, so where the
# system allows it the run gets a network namespace of its own: nothing else
# on the machine can hold those ports or has to wait for them. Elsewhere it
# takes turns with the other application tests through a lock and fails when
# one of the ports in E2E_PORTS stays taken. Returns in the second run, with
# a fresh folder $work that goes away at the end.
e2e_enter() {
  if [ -n "${QDX_E2E_INNER:-}" ]; then
    exec 9>&-
    work=$(mktemp -d)
    trap e2e_cleanup EXIT
    return
  fi
  export QDX_E2E_INNER=1
  # Key repeat off: under load xdotool's key down and key up can be seconds
  # apart, and a repeating key types its character again and again.
  local screen="-screen 0 1280x900x24 -r"
  case " $E2E_PORTS " in *" 47273 "*) ;; *) E2E_PORTS="$E2E_PORTS 47273" ;; esac
  if unshare -n true 2> /dev/null && command -v ip > /dev/null; then
    exec unshare -n bash -c 'ip link set lo up && exec xvfb-run -a -s "$0" bash "$@"' "$screen" "$@"
  fi
  exec 9>>"${TMPDIR:-/tmp}/quarrow-app-ports.lock" && flock -w 900 9
  taken() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2> /dev/null; }
  local port
  for port in $E2E_PORTS; do
    for _ in $(seq 120); do taken "$port" || break; sleep 1; done
    if taken "$port"; then
      echo "FAILED: port $port on 127.0.0.1 is taken (a running copy of Quarrow, or another program on a pool" \
           "port), so the test cannot run. Free it and run the test again."
      exit 1
    fi
  done
  exec xvfb-run -a -s "$screen" bash "$@"
}

failures=0
passes=0
app=
stream=
e2e_pids=  # helpers ended at exit
e2e_fds=   # the write ends of the test pools' inputs

# Runs a command (in a subshell started in the background) without the write
# ends of the pools' inputs, so that only the test closes them.
e2e_exec() {
  local fd
  for fd in $e2e_fds; do eval "exec $fd>&-"; done
  exec "$@"
}

pass() { passes=$((passes + 1)); echo "ok: $1"; }
fail() { failures=$((failures + 1)); echo "FAILED: $1"; }
check() { if eval "$2"; then pass "$1"; else fail "$1"; fi; }
leftovers() { pgrep -f "$work/Quarrow" || true; }
# Waits up to 10 s for the application's processes to be gone: a process
# ended with its parent can take a moment to go on a busy machine, a left one
# stays.
e2e_settle() { for _ in $(seq 100); do [ -z "$(leftovers)" ] && return; sleep 0.1; done; }
e2e_summary() {
  echo "$passes passed, $failures failed"
  [ "$failures" = 0 ]
}

e2e_cleanup() {
  local pid
  [ -n "$stream" ] && kill "$stream" 2> /dev/null
  [ -n "$app" ] && kill -KILL "$app" 2> /dev/null
  for pid in $(leftovers); do kill -KILL "$pid" 2> /dev/null; done
  for pid in $e2e_pids; do kill "$pid" 2> /dev/null; done
  rm -rf "$work"
}

# The bundle: bin/quarrow beside Resources with the page; the miners go to
# $miners. A fresh home gives a fresh web-view profile: the form starts empty.
e2e_bundle() {  # <quarrow> <page folder>
  bundle=$work/Quarrow
  miners=$bundle/Resources/assets/miner/mac/m1
  mkdir -p "$bundle/bin" "$miners" "$work/home"
  cp "$1" "$bundle/bin/quarrow"
  cp -r "$2" "$bundle/Resources/dist"
  export HOME=$work/home
}

# A stand-in in a miner's place (corvex or vashmore) prints
# $miners/<miner>.script through fake_miner.py, paced by the files
# $work/go-NAME.
e2e_fake_miner() {  # <miner>
  cat > "$miners/$1" <<SH
#!/bin/sh
exec /usr/bin/python3 "$E2E_LIB_DIR/../quarrow/fake_miner.py" "$miners/$1.script" "$work"
SH
  chmod +x "$miners/$1"
}

# A stand-in CPU miner: it logs in with the first lines of the fixture
# corvex_output.txt, then reports a hash rate every second.
e2e_rate_miner() {  # <fixtures folder>
  head -n 9 "$1/corvex_output.txt" > "$miners/corvex.lines"
  cat > "$miners/corvex" <<SH
#!/bin/sh
while IFS= read -r line; do printf '%s\n' "\$line"; done < "$miners/corvex.lines"
while :; do sleep 1; sed -n 8p "$miners/corvex.lines"; done
SH
  chmod +x "$miners/corvex"
}

# A stand-in CPU miner that floods its output with the real miner's lines
# (flood_miner.py, paced by the files $work/go-flood): its arguments as
# given, which the stand-in's shell expands when it starts. flooder lists the
# processes of this test's stand-in, not another test's.
e2e_flood_miner() {  # <flood_miner.py arguments...>
  cat > "$miners/corvex" <<SH
#!/bin/sh
exec /usr/bin/python3 "$E2E_LIB_DIR/../quarrow/flood_miner.py" "$work" $*
SH
  chmod +x "$miners/corvex"
}
flooder() { pgrep -f "flood_miner.py $work"; }
# That stand-in with the arguments e2e_flood_timed gives it before each Start.
e2e_flood_timed_miner() { e2e_flood_miner '$(cat "'"$work/flood-args"'")'; }

# The CPU miner's place holds the real program behind a two-line launcher that
# adds a configuration file (given as its text) to the application's command
# line.
e2e_corvex_with_config() {  # <corvex> <configuration name> <configuration text>
  cp "$1" "$miners/corvex.bin"
  printf '%s\n' "$3" > "$miners/$2"
  cat > "$miners/corvex" <<SH
#!/bin/sh
exec "$miners/corvex.bin" "\$@" -c "$miners/$2"
SH
  chmod +x "$miners/corvex"
}

# A helper that serves until its standard input closes (a test pool) or until
# it is ended (the front); its output goes to $work/<name>.out. Waits for its
# "listening PORT" line and sets <name>_port, <name>_pid and <name>_fd.
e2e_serve() {  # <name> <program> <arguments...>
  local name=$1 fd
  shift
  mkfifo "$work/$name.in"
  (e2e_exec "$@") < "$work/$name.in" > "$work/$name.out" 2>&1 &
  eval "${name}_pid=$!"
  e2e_pids="$e2e_pids $!"
  exec {fd}> "$work/$name.in"
  eval "${name}_fd=$fd"
  e2e_fds="$e2e_fds $fd"
  for _ in $(seq 1200); do grep -q listening "$work/$name.out" && break; sleep 0.1; done
  local port
  port=$(sed -n 's/^listening \([0-9]*\)$/\1/p' "$work/$name.out" | head -n 1)
  if [ -z "$port" ]; then
    echo "FAILED: $name cannot listen on 127.0.0.1: $(cat "$work/$name.out")"
    exit 1
  fi
  eval "${name}_port=$port"
}

# Closes a test pool's input, waits for its report, shows it and checks that
# it verified shares and refused none.
e2e_pool_report() {  # <name>
  local name=$1 fd pid
  eval "fd=\$${name}_fd pid=\$${name}_pid"
  exec {fd}>&-
  wait "$pid"
  sed "s/^/  $name: /" "$work/$name.out"
  check "$name verified shares and refused none" \
    "grep -q '^verified [1-9][0-9]* refused 0$' '$work/$name.out'"
}

base=http://127.0.0.1:47271
code() { curl -s -o /dev/null -w '%{http_code}' "$@"; }

# Sets $wid to the application's window, waiting for it up to 20 s (longer in
# the sanitizer runs). A search walks the window tree; a window the web engine
# drops meanwhile ends it with BadWindow, so it searches again.
e2e_find_window() {
  wid=
  for _ in $(seq $(( 40 * ${QS_TEST_TIME_SCALE:-1} ))); do
    wid=$(xdotool search --onlyvisible --name '^Quarrow$' 2>/dev/null | head -n 1)
    [ -n "$wid" ] && return
    sleep 0.5
  done
}

# The web engine's process for the window's page, and its network process.
e2e_web_process() { pgrep -P "$app" -f WebKitWebProcess | head -n 1; }
e2e_network_process() { pgrep -P "$app" -f WebKitNetworkProcess | head -n 1; }

# The CPU time (user and system, in clock ticks) a process used so far, and
# its resident size in MB; 0 for a process that is gone.
e2e_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2> /dev/null || echo 0; }
e2e_rss_mb() { awk '/^VmRSS:/ { printf "%d", $2 / 1024 }' "/proc/$1/status" 2> /dev/null || echo 0; }

# Starts <count> busy processes beside the test; they end with it.
e2e_busy() {  # <count>
  for _ in $(seq "$1"); do
    (while :; do :; done) &
    e2e_pids="$e2e_pids $!"
  done
}

# The web engine's inspector of the window's page (e2e_window_probe).
E2E_INSPECTOR=127.0.0.1:47273

# Starts the application (arguments: environment settings for it) and waits
# for its page, its window ($wid) and the page's event stream, which is then
# also copied to $work/stream.txt.
e2e_start_app() {
  (e2e_exec env QDX_DEBUG=1 WEBKIT_INSPECTOR_HTTP_SERVER=$E2E_INSPECTOR "$@" "$bundle/bin/quarrow") \
    2> "$work/app.err" &
  app=$!
  for _ in $(seq 100); do [ "$(code $base/)" = 200 ] && break; sleep 0.2; done
  check "the page is served" '[ "$(code $base/)" = 200 ]'
  e2e_find_window
  check "the window exists" '[ -n "$wid" ]'
  for _ in $(seq 150); do grep -q "request: GET /events" "$work/app.err" && break; sleep 0.2; done
  e2e_copy_stream
}

# Copies the page's event stream to $work/stream.txt, opening it again when
# the server ends it (as a page does: an old stream without the window's key
# makes room for a newer one at the streams' bound) or refuses it.
e2e_copy_stream() {
  (
    local fd
    for fd in $e2e_fds; do eval "exec $fd>&-"; done  # a test pool ends at its input's end
    trap 'kill $c 2> /dev/null; exit 0' TERM
    while :; do
      e2e_exec curl -sfN $base/events &
      c=$!
      wait $c
      sleep 0.5
    done
  ) >> "$work/stream.txt" &
  stream=$!
  for _ in $(seq 100); do [ -s "$work/stream.txt" ] && break; sleep 0.1; done
}

# Waits up to <seconds> (longer in the sanitizer runs) until every JavaScript
# expression holds in the window's own page (the application runs with
# WEBKIT_INSPECTOR_HTTP_SERVER=$E2E_INSPECTOR); shows what it saw; status 0
# when all hold.
e2e_window_wait() {  # <seconds> <expression...>
  local seconds=$(( $1 * ${QS_TEST_TIME_SCALE:-1} )) status
  shift
  timeout $((seconds + 30)) /usr/bin/python3 "$E2E_LIB_DIR/../quarrow/window_probe.py" "$E2E_INSPECTOR" \
    "$seconds" "$@" > "$work/window-probe.txt" 2>&1
  status=$?
  sed 's/^/  window: /' "$work/window-probe.txt"
  return $status
}
e2e_window_probe() {  # <what> <seconds> <expression...>
  local what=$1 held
  shift
  e2e_window_wait "$@"
  held=$?
  check "$what" '[ "$held" = 0 ]'
}

# Waits up to <seconds> (longer in the sanitizer runs) until every JavaScript
# expression holds in a page of its own in headless Chromium; shows what it
# saw. <shot>: where its screenshot goes, or - for none.
e2e_chromium_probe() {  # <what> <seconds> <shot> <expression...>
  local what=$1 seconds=$(( $2 * ${QS_TEST_TIME_SCALE:-1} )) shot=$3 status
  shift 3
  timeout $((seconds + 60)) /usr/bin/python3 "$E2E_LIB_DIR/../quarrow/page_probe.py" "$base/" "$seconds" "$shot" "$@" \
    > "$work/chromium-probe.txt" 2>&1
  status=$?
  sed 's/^/  chromium: /' "$work/chromium-probe.txt"
  check "$what" '[ "$status" = 0 ]'
}

# Opens a page of its own in headless Chromium that then follows the run
# through the steps of e2e_chromium_step; its screenshots go to <folder>, or
# nowhere with - (the default).
e2e_chromium_open() {  # [<screenshot folder>]
  E2E_SHOTS=${1:--}
  coproc E2E_PAGE { e2e_exec /usr/bin/python3 "$E2E_LIB_DIR/../quarrow/page_probe.py" --steps "$base/" 2>&1; }
  e2e_pids="$e2e_pids $E2E_PAGE_PID"
}
# One step of that page: waits up to <seconds> (longer in the sanitizer runs)
# until every JavaScript expression holds; shows what it saw; status 0 when
# all held. Its screenshot is quarrow-page-<name>-chromium.png.
e2e_chromium_step() {  # <name> <seconds> <expression...>
  local name=$1 seconds=$(( $2 * ${QS_TEST_TIME_SCALE:-1} )) line result=failed shot=-
  shift 2
  [ "$E2E_SHOTS" != - ] && shot=$E2E_SHOTS/quarrow-page-$name-chromium.png
  /usr/bin/python3 -c 'import json, sys; print(json.dumps({"name": sys.argv[1], "seconds": sys.argv[2], "shot": sys.argv[3], "exprs": sys.argv[4:]}))' \
    "$name" "$seconds" "$shot" "$@" >&"${E2E_PAGE[1]}"
  while IFS= read -r -t $((seconds + 60)) line <&"${E2E_PAGE[0]}"; do
    case $line in
      "step $name "*) result=${line##* }; break ;;
      *) echo "  chromium: $line" ;;
    esac
  done
  [ "$result" = passed ]
}
# Ends that page.
e2e_chromium_close() {
  exec {E2E_PAGE[1]}>&-
  wait "$E2E_PAGE_PID" 2> /dev/null
}

# Places on the page in the window: the coin field at the top of the form,
# and Start and Stop at the right end of the header, which stays in view
# (window coordinates count the menu bar above the page).
e2e_window_width() { xdotool getwindowgeometry "$wid" 2> /dev/null | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p'; }
e2e_click_symbol() { xdotool mousemove --window "$wid" 200 133 click 1; }
e2e_press_start() { xdotool mousemove --window "$wid" $(($(e2e_window_width) - 127)) 49 click 1; }
e2e_press_stop() { xdotool mousemove --window "$wid" $(($(e2e_window_width) - 49)) 49 click 1; }

# Fills the form and presses Start: the symbol, address and worker name, past
# the referral code to the miner choice (CPU, then GPU and Both to the right),
# then the thread count, where Return submits.
# Before Return the form is read back from the window's page: the keys of a
# loaded machine arrive late, and Start goes with what the fields hold.
e2e_fill_and_start() {  # <symbol> <address> <worker> <miner: 0 CPU, 1 GPU, 2 Both> <threads>
  local miners=(CPU GPU BOTH) held
  xdotool windowactivate --sync "$wid" 2> /dev/null
  e2e_click_symbol
  xdotool type --delay 20 "$1"
  xdotool key Tab
  xdotool type --delay 5 "$2"
  xdotool key Tab
  xdotool type --delay 20 "$3"
  xdotool key Tab Tab
  for _ in $(seq "$4"); do xdotool key Right; done
  xdotool key Tab ctrl+a
  xdotool type --delay 20 "$5"
  local radio="document.querySelector('input[name=miner]:checked').value === '${miners[$4]}'"
  e2e_window_wait 30 "$(e2e_field symbol "$1")" "$(e2e_field address "$2")" "$(e2e_field workerName "$3")" \
    "$radio" "$(e2e_field threads "$5")" "document.activeElement.id === 'threads'"
  held=$?
  # A loaded X server has been seen to deliver a key twice or drop one: a text
  # field that does not hold what was typed is selected and typed again, with
  # keys, and said so; the form's check stays whole.
  local try field value
  for try in 1 2; do
    [ "$held" = 0 ] && break
    for field in symbol:$1 address:$2 workerName:$3 threads:$5; do
      value=${field#*:} field=${field%%:*}
      e2e_window_wait 2 "$(e2e_field "$field" "$value")" > /dev/null 2>&1 && continue
      echo "  retyping $field (try $try)"
      e2e_window_wait 10 "(document.getElementById('$field').focus(), document.getElementById('$field').select(), \
document.activeElement.id === '$field')" > /dev/null 2>&1
      xdotool type --delay 20 "$value"
    done
    e2e_window_wait 10 "(document.getElementById('threads').focus(), true)" > /dev/null 2>&1
    e2e_window_wait 30 "$(e2e_field symbol "$1")" "$(e2e_field address "$2")" "$(e2e_field workerName "$3")" \
      "$radio" "$(e2e_field threads "$5")" "document.activeElement.id === 'threads'"
    held=$?
  done
  check "the form holds what was typed" '[ "$held" = 0 ]'
  # A dropped Return submits nothing: the form's submission is watched, and
  # Return pressed again when none came.
  e2e_window_wait 10 "(window.e2eSubmitted = false, document.getElementById('settings').addEventListener('submit', \
() => { window.e2eSubmitted = true; }, { once: true }), true)" > /dev/null 2>&1
  for try in 1 2 3; do
    xdotool key Return
    e2e_window_wait 5 "window.e2eSubmitted === true" > /dev/null 2>&1 && return
    echo "  Return was not taken (try $try)"
  done
}

# Chooses the miner in the form with keys, as a person would after a Start:
# the first choice (CPU), focused, is checked with Space, then Right moves on
# to GPU and Both. The choice is read back from the window's page.
e2e_choose_miner() {  # <miner: 0 CPU, 1 GPU, 2 Both>
  local miners=(CPU GPU BOTH)
  xdotool windowactivate --sync "$wid" 2> /dev/null
  e2e_window_wait 10 "(document.querySelector('input[name=miner]').focus(), \
document.activeElement.name === 'miner')" > /dev/null 2>&1
  xdotool key space
  for _ in $(seq "$1"); do xdotool key Right; done
  e2e_window_probe "the form's miner is ${miners[$1]}" 10 \
    "document.querySelector('input[name=miner]:checked').value === '${miners[$1]}'"
}

# An expression: the form field <id> holds <text> (no quotes or backslashes).
e2e_field() { echo "document.getElementById('$1').value === '$2'"; }
# Expressions: the text of the page's element <id>; that text is <text>.
text() { echo "document.getElementById('$1').textContent"; }
is() { echo "$(text "$1") === '$2'"; }
# The time in seconds since 1970, and the seconds since <time>, to a tenth.
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }
# Sleeps until <seconds> after <time>.
sleep_until() { local left; left=$(awk -v a="$1" -v s="$2" -v b="$(now)" 'BEGIN { d = a + s - b; printf "%.2f", (d > 0 ? d : 0) }'); sleep "$left"; }

ev() { grep -q "$1" "$work/stream.txt"; }
# The last state record the stream copy got says mining is off.
e2e_state_stopped() { grep -o '"t":"state","mining":[a-z]*' "$work/stream.txt" | tail -n 1 | grep -q false; }

# SIGTERM ends the application with status 0 and nothing of it is left.
e2e_end_app() {
  kill -TERM "$app"
  wait "$app"
  local status=$?
  app=
  check "SIGTERM exits with status 0 (got $status)" '[ "$status" = 0 ]'
  e2e_settle
  check "no process is left behind" '[ -z "$(leftovers)" ]'
}

# Seconds until the window's page answers the inspector (an evaluation that
# holds at once), or "never" within <seconds> (longer in the sanitizer runs).
e2e_answer_time() {  # <seconds>
  local t
  t=$(now)
  if e2e_window_wait "$1" "document.getElementById('stateBadge').textContent.length > 0" > /dev/null; then
    since "$t"
  else
    echo never
  fi
}

# An expression: the age in seconds of the newest line in the page's log that
# begins with the time it was printed ("[2026-12-14 14:00:12.000]", local
# time, as the real miner and the flood stand-in print), or 'none'.
E2E_LOG_AGE="(() => { for (let l = document.getElementById('log').lastElementChild; l; l = l.previousElementSibling) { \
const m = /^\[(\d{4}-\d\d-\d\d) (\d\d:\d\d:\d\d\.\d{3})\]/.exec(l.textContent); \
if (m) return ((Date.now() - new Date(m[1] + 'T' + m[2]).getTime()) / 1000).toFixed(1); } return 'none'; })()"

# One flood in the window, timed as a person meets it: a click on Start (the
# form as it was filled) and the stand-in's full chart (e2e_flood_timed_miner),
# then its flood of <rate> share lines a second, every <every>-th rejected with
# a reason of <bytes> bytes (all accepted when <every> is 0); at each of
# <times> seconds into the flood, the page's answer to the inspector and the
# age of its newest log line; <stop> s into the flood (or after the last
# answer), a click on Stop, and the times until the miner is gone and until
# the page says "Stopped", each waited for up to <wait> s (longer in the
# sanitizer runs). Prints one line of what it measured and sets:
#   flood_ready    0 when the page showed the full chart before the flood
#   flood_answers  seconds per time, "never" when no answer came within 30 s
#   flood_ages     seconds per time, "?" when the page gave none
#   flood_rate     the share lines the stand-in printed a second, and
#   flood_cpu      the web process's CPU seconds a second, both from 5 s into
#                  the flood to the Stop click
#   flood_rss      the web process's largest resident size in MB
#   flood_gone, flood_stopped   seconds after the Stop click, or "never"
e2e_flood_timed() {  # <name> <what> <rate> <every> <bytes> <stop> <wait> <times...>
  local name=$1 what=$2 rate=$3 every=$4 bytes=$5 stop=$6 wait=$7 began t0 t1 s0 s1 at age web sampler watcher
  local clicked hz
  shift 7
  hz=$(getconf CLK_TCK)
  echo "$rate 3600 $every $bytes" > "$work/flood-args"
  rm -f "$work/go-flood" "$work/flood-done" "$work/flood-rss" "$work/flood-gone" "$work/flood-sent"
  e2e_press_start
  e2e_window_wait 60 "$(is stateBadge Mining)" "$(is acc-cpu 900)" > /dev/null
  flood_ready=$?
  web=$(e2e_web_process)
  (
    max=0
    while kill -0 "$web" 2> /dev/null; do
      rss=$(e2e_rss_mb "$web")
      [ "${rss:-0}" -gt "$max" ] && max=$rss && echo "$max" > "$work/flood-rss"
      sleep 0.5
    done
  ) &
  sampler=$!
  touch "$work/go-flood"
  began=$(now)
  sleep_until "$began" 5
  t0=$(e2e_ticks "$web") s0=$(cat "$work/flood-sent" 2> /dev/null || echo 0)
  flood_answers= flood_ages=
  for at in "$@"; do
    sleep_until "$began" "$at"
    flood_answers="$flood_answers $(e2e_answer_time 30)"
    e2e_window_wait 5 "=$E2E_LOG_AGE" > /dev/null
    age=$(sed -n 's/^value //p' "$work/window-probe.txt")
    case $age in [0-9]* | -[0-9]*) ;; *) age='?' ;; esac
    flood_ages="$flood_ages $age"
  done
  sleep_until "$began" "$stop"
  t1=$(e2e_ticks "$web") s1=$(cat "$work/flood-sent" 2> /dev/null || echo 0)
  flood_cpu=$(awk -v d=$((t1 - t0)) -v hz="$hz" -v a="$began" -v b="$(now)" 'BEGIN { printf "%.2f", d / hz / (b - a - 5) }')
  flood_rate=$(awk -v d=$((s1 - s0)) -v a="$began" -v b="$(now)" 'BEGIN { printf "%.0f", d / (b - a - 5) }')
  local load
  load=$(cut -d' ' -f1 /proc/loadavg)
  clicked=$(now)
  e2e_press_stop
  (
    local until=$((wait * ${QS_TEST_TIME_SCALE:-1}))
    while [ -n "$(flooder)" ] && [ "$(since "$clicked" | cut -d. -f1)" -lt "$until" ]; do sleep 0.05; done
    [ -z "$(flooder)" ] && since "$clicked" > "$work/flood-gone"
  ) &
  watcher=$!
  if e2e_window_wait "$wait" "$(is stateBadge Stopped)" > /dev/null; then
    flood_stopped=$(since "$clicked")
  else
    flood_stopped=never
  fi
  wait "$watcher"
  flood_gone=$(cat "$work/flood-gone" 2> /dev/null || echo never)
  kill "$sampler" 2> /dev/null
  wait "$sampler" 2> /dev/null
  flood_rss=$(cat "$work/flood-rss" 2> /dev/null || echo 0)
  flood_answers=${flood_answers# } flood_ages=${flood_ages# }
  echo "  $name: $what; load $load; the stand-in printed $flood_rate lines a second; the page answered after" \
       "$flood_answers s; its newest log line was $flood_ages s old; its web process used $flood_cpu s of CPU" \
       "a second and at most $flood_rss MB; the Stop click came $(awk -v a="$began" -v b="$clicked" \
         'BEGIN { printf "%.0f", b - a }') s into the flood;" \
       "after the Stop click the miner was gone after $flood_gone s and the page said Stopped after $flood_stopped s"
}
