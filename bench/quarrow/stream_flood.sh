#!/usr/bin/env bash
# What an event stream carries while a miner floods its output: the bytes and
# records a second that a plain reader of /events gets, by record type, with
# a stand-in CPU miner printing (a) 700 rejected shares a second, each with a
# pool's reason of about 3,900 bytes, and (b) 500 short accepted-share lines
# a second. Runs the application in a window under Xvfb, as the window tests
# do; a benchmark to run by hand on a quiet machine, not a test.
#   stream_flood.sh <quarrow executable> <page folder> [seconds of each flood, default 20]
# The build must name a loopback pool host (-DQUARROW_RX_POOL_HOST=127.0.0.1).
set -u

QUARROW=$1
DIST=$2
SECONDS_EACH=${3:-20}

. "$(dirname "$0")/../../tests/road/e2e_lib.sh"

export QDX_E2E_RX_POOL_HOST=${QDX_E2E_RX_POOL_HOST:-127.0.0.1}
e2e_need_tools python3
E2E_PORTS="47271 47273"
e2e_enter "$0" "$@"

e2e_bundle "$QUARROW" "$DIST"
e2e_flood_miner '$(cat "'"$work/flood-args"'")'
echo "500 600 0 0" > "$work/flood-args"
e2e_start_app
e2e_fill_and_start xmr 4abc1234 bench 0 1
e2e_window_wait 60 "$(is acc-cpu 900)" > /dev/null || echo "the chart did not fill"
e2e_press_stop
e2e_window_wait 30 "$(is stateBadge Stopped)" > /dev/null

# <rate> <every> <reason bytes> <what>
flood() {
  echo "$1 $SECONDS_EACH $2 $3" > "$work/flood-args"
  rm -f "$work/go-flood" "$work/flood-done"
  e2e_press_start
  e2e_window_wait 60 "$(is stateBadge Mining)" "$(is acc-cpu 900)" > /dev/null
  curl -sN $base/events > "$work/reader.txt" &
  local reader=$! began ended
  sleep 2
  : > "$work/reader.txt"
  began=$(now)
  touch "$work/go-flood"
  for _ in $(seq $((SECONDS_EACH * 10 + 600))); do [ -f "$work/flood-done" ] && break; sleep 0.1; done
  ended=$(now)
  kill "$reader" 2> /dev/null
  wait "$reader" 2> /dev/null
  echo "$4:"
  python3 - "$work/reader.txt" "$began" "$ended" <<'PY'
import collections, json, sys
data = open(sys.argv[1], "rb").read()
secs = float(sys.argv[3]) - float(sys.argv[2])
kinds = collections.Counter()
sizes = collections.Counter()
longest = 0
for chunk in data.split(b"\n\n"):
    if not chunk.startswith(b"data: "):
        continue
    text = chunk[6:].decode("utf-8", "replace")
    try:
        e = json.loads(text)
    except ValueError:
        continue
    kinds[e.get("t")] += 1
    sizes[e.get("t")] += len(chunk) + 2
    if e.get("t") == "log":
        longest = max(longest, len(e.get("line", "")))
print("  %.1f s: %.0f bytes and %.0f records a second; the longest line %d characters" %
      (secs, len(data) / secs, sum(kinds.values()) / secs, longest))
for t, n in kinds.most_common():
    print("    %-8s %7.1f a second, %9.0f bytes a second" % (t, n / secs, sizes[t] / secs))
PY
  e2e_press_stop
  e2e_window_wait 60 "$(is stateBadge Stopped)" > /dev/null
  while [ -n "$(flooder)" ]; do sleep 0.1; done
}

flood 700 1 3900 "700 rejected shares a second, each with a 3,900-byte reason"
flood 500 0 0 "500 accepted-share lines a second"
e2e_end_app
