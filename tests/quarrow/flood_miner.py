#!/usr/bin/python3
"""A stand-in CPU miner that floods its output with the real miner's lines,
for the window tests of a page that must keep up.

    flood_miner.py GATES [RATE] [SECONDS] [EVERY] [REASON]

It logs in, then fills the chart: 900 rate lines and 900 accepted shares as
fast as it can. Once the file GATES/go-flood exists it prints RATE share
lines a second (500 by default) for SECONDS (60), with a rate line of 20.94
kH/s every second; the shares are accepted ones, except every EVERY-th,
which is rejected as stale (none when EVERY is 0, the default; all when it is
1), with a reason of REASON bytes (a pool's long words; "Stale share" when
not given). GATES/flood-sent holds the share lines of the flood printed so
far, renewed every second. Then it writes GATES/flood-done holding the last
accepted total and GATES/flood-totals holding "ACCEPTED REJECTED", and prints
a rate line of 1.23 kH/s every second for ever. Each time GATES/go-flood
appears again (the test removes and recreates it) a new flood begins. SIGTERM
ends it at once. Each line begins with the time it was printed, as the real
miner's do, so that a page's newest line tells how far behind the miner it
is.
"""
import os
import sys
import time

LOGIN = [
    "net      use pool 127.0.0.1:3333  127.0.0.1",
    "net      new job from 127.0.0.1:3333 diff 120001 algo rx/0 height 3000000",
    "cpu      READY threads 8/8 (8) huge pages 0% 0/1168 memory 2359296 KB (1520 ms)",
]
FAST = "miner    speed 10s/60s/15m 20940.0 20900.0 n/a H/s max 21000.0 H/s"
CALM = "miner    speed 10s/60s/15m 1234.5 1220.0 n/a H/s max 21000.0 H/s"


def stamp():
    """The real miner's start of a line: the local time, to the millisecond."""
    t = time.time()
    return "[%s.%03d]  " % (time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(t)), int(t % 1 * 1000))


def accepted(n, bad=0):
    return "net      accepted (%d/%d) diff 120001 (45 ms)" % (n, bad)


def reason_of(size):
    """A pool's reason of about size bytes, in words."""
    if not size:
        return "Stale share"
    words = "Stale share: the job this share was found for has been replaced by a newer one. "
    return (words * (size // len(words) + 1))[:size].rstrip()


def rejected(n, bad, reason):
    return 'net      rejected (%d/%d) diff 120001 "%s" (45 ms)' % (n, bad, reason)


def publish(gates, name, text):
    """Writes GATES/NAME whole: a reader never sees it half written."""
    with open(os.path.join(gates, name + ".tmp"), "w") as f:
        f.write(text)
    os.rename(os.path.join(gates, name + ".tmp"), os.path.join(gates, name))


def main():
    gates = sys.argv[1]
    rate = int(sys.argv[2]) if len(sys.argv) > 2 else 500
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 60
    every = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    reason = reason_of(int(sys.argv[5]) if len(sys.argv) > 5 else 0)
    out = sys.stdout
    total = bad = 0
    out.write(" * ABOUT        corvex/6.21.0 gcc/12.2.0\n")
    for line in LOGIN:
        out.write(stamp() + line + "\n")
    out.flush()
    # A full chart: as many rates and shares as it holds.
    for _ in range(900):
        total += 1
        now = stamp()
        out.write(now + CALM + "\n" + now + accepted(total) + "\n")
    out.flush()
    gate = os.path.join(gates, "go-flood")
    tick = 0.02
    while True:
        if os.path.exists(gate):
            os.unlink(gate)
            publish(gates, "flood-sent", "0")
            begin = time.monotonic()
            sent = 0
            last_rate = begin
            while time.monotonic() - begin < seconds:
                due = int((time.monotonic() - begin) * rate)
                batch = []
                while sent < due:
                    sent += 1
                    if every and sent % every == 0:
                        bad += 1
                        batch.append(rejected(total, bad, reason))
                    else:
                        total += 1
                        batch.append(accepted(total, bad))
                second = time.monotonic() - last_rate >= 1
                if second:
                    last_rate = time.monotonic()
                    batch.append(FAST)
                if batch:
                    now = stamp()
                    out.write("".join(now + line + "\n" for line in batch))
                    out.flush()
                if second:
                    publish(gates, "flood-sent", str(sent))
                time.sleep(tick)
            publish(gates, "flood-totals", "%d %d" % (total, bad))
            publish(gates, "flood-done", str(total))
        out.write(stamp() + CALM + "\n")
        out.flush()
        time.sleep(1)


if __name__ == "__main__":
    sys.exit(main())
