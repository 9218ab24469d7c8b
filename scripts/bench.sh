#!/usr/bin/env bash
# Builds the benchmarks and prints how our hashing code compares with the reference libraries
# (OpenSSL, libargon2), with the RandomX and CryptoNight rates.
#
#   scripts/bench.sh [--reps N] [--build DIR]
#
# Ours and the reference run in one process, repeated N times (default 5) in random order, so
# that the load of a shared machine falls on both alike; the table shows medians. The RandomX
# interpreter's host instructions per VM instruction come from callgrind (valgrind), counted over
# whole hashes. Needs about 3 GB of free memory (the full RandomX dataset) and a few minutes.
set -euo pipefail
cd "$(dirname "$0")/.."

reps=5
build=build
while [ $# -gt 0 ]; do
  case "$1" in
    --reps) reps="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    -h|--help) sed -n '2,10p' "$0"; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done

for tool in cmake python3 valgrind; do
  command -v "$tool" >/dev/null || { echo "bench.sh needs $tool (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
targets=(bench_corvex_runtime_Sha3_bench bench_corvex_hashes_sha256_bench
         bench_corvex_randomx_primitives_bench bench_corvex_randomx_rx_hash_bench
         bench_corvex_cryptonight_cn_bench)
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" >/dev/null

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# run NAME BINARY FILTER [extra benchmark flags]: medians of interleaved repetitions, as JSON.
run() {
  local name=$1 binary=$2 filter=$3
  shift 3
  "$build/bench/corvex/$binary" --benchmark_filter="$filter" --benchmark_repetitions="$reps" \
    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
    --benchmark_out="$out/$name.json" --benchmark_out_format=json "$@" >/dev/null 2>"$out/$name.err" ||
    { cat "$out/$name.err" >&2; exit 1; }
}

echo "running the comparisons ($reps interleaved repetitions each)..." >&2
run sha3 runtime/bench_corvex_runtime_Sha3_bench '.'
run sha256 hashes/bench_corvex_hashes_sha256_bench '.'
run primitives randomx/bench_corvex_randomx_primitives_bench 'Argon2dCache|Blake2b512'
echo "running RandomX and CryptoNight rates..." >&2
run rx randomx/bench_corvex_randomx_rx_hash_bench 'BM_HashLight/|BM_HashFull/|BM_DatasetInitAllCores' \
  --benchmark_repetitions=3
run cn cryptonight/bench_corvex_cryptonight_cn_bench 'cn0_[12]_hw'

echo "counting interpreter instructions under callgrind..." >&2
rxbench="$build/bench/corvex/randomx/bench_corvex_randomx_rx_hash_bench"
for n in 2 6; do
  valgrind --tool=callgrind --callgrind-out-file="$out/cg.whole.$n" \
    "$rxbench" --benchmark_filter="InterpreterHashes/iterations:$n\$" >/dev/null 2>&1
  valgrind --tool=callgrind --callgrind-out-file="$out/cg.loop.$n" --collect-atstart=no \
    --toggle-collect='randomx::runThreadedLoop*' \
    "$rxbench" --benchmark_filter="InterpreterHashes/iterations:$n\$" >/dev/null 2>&1
done

python3 - "$out" <<'EOF'
import json, os, sys

out = sys.argv[1]

def medians(name):
    data = json.load(open(os.path.join(out, name + '.json')))
    result = {}
    for b in data['benchmarks']:
        if b.get('aggregate_name') == 'median':
            result[b['run_name']] = b
    return result

def seconds(b):
    scale = {'ns': 1e-9, 'us': 1e-6, 'ms': 1e-3, 's': 1.0}[b['time_unit']]
    return b['real_time'] * scale

def show(t):
    for unit, scale in (('s', 1.0), ('ms', 1e-3), ('us', 1e-6), ('ns', 1e-9)):
        if t >= scale:
            return '%.3g %s' % (t / scale, unit)
    return '%.3g ns' % (t / 1e-9)

rows = []

def speed(what, results, ours, ref, goal):
    a, b = seconds(results[ours]), seconds(results[ref])
    rows.append((what, show(a), show(b), 'speed %.2fx' % (b / a), 'speed >= %.2fx' % goal,
                 'met' if b / a >= goal else 'NOT MET'))

def time(what, results, ours, ref, goal):
    a, b = seconds(results[ours]), seconds(results[ref])
    rows.append((what, show(a), show(b), 'time %.2fx' % (a / b), 'time <= %.2fx' % goal,
                 'met' if a / b <= goal else 'NOT MET'))

sha3 = medians('sha3')
for size, label in ((64, '64 B'), (4096, '4 KiB'), (65536, '64 KiB')):
    speed('SHA3-256 %s (OpenSSL SHA3-256)' % label, sha3, 'Sha3_256_Ours/%d' % size, 'Sha3_256_OpenSSL/%d' % size, 0.95)
for size, label in ((64, '64 B'), (4096, '4 KiB'), (65536, '64 KiB')):
    speed('Keccak-256 %s (OpenSSL SHA3-256)' % label, sha3, 'Keccak256_Ours/%d' % size, 'Sha3_256_OpenSSL/%d' % size, 0.95)

sha256 = medians('sha256')
for size, label in ((64, '64 B'), (4096, '4 KiB'), (65536, '64 KiB')):
    speed('SHA-256 %s (OpenSSL)' % label, sha256, 'Sha256_Ours/%d' % size, 'Sha256_OpenSSL/%d' % size, 0.9)
speed('double SHA-256 of 64 B (OpenSSL)', sha256, 'Sha256d64_Ours', 'Sha256d64_OpenSSL', 0.9)

prim = medians('primitives')
time('Argon2d 256 MiB, 3 passes (libargon2)', prim, 'Argon2dCache_Ours/iterations:1', 'Argon2dCache_Libargon2/iterations:1', 0.8)
for size, label in ((64, '64 B'), (256, '256 B'), (65536, '64 KiB')):
    speed('BLAKE2b-512 %s (OpenSSL)' % label, prim, 'Blake2b512_Ours/%d' % size, 'Blake2b512_OpenSSL/%d' % size, 1.0)

def totalIr(path):
    for line in open(path):
        if line.startswith('totals:') or line.startswith('summary:'):
            return int(line.split()[1])
    raise SystemExit('no instruction total in ' + path)

vmPerHash = 8 * 2048 * 256
whole = (totalIr(os.path.join(out, 'cg.whole.6')) - totalIr(os.path.join(out, 'cg.whole.2'))) / (4 * vmPerHash)
loop = (totalIr(os.path.join(out, 'cg.loop.6')) - totalIr(os.path.join(out, 'cg.loop.2'))) / (4 * vmPerHash)
rows.append(('RandomX interpreter, whole hash', '%.2f host/VM instr' % whole, '-', '-', '<= 6',
             'met' if whole <= 6 else 'NOT MET'))
rows.append(('RandomX interpreter, program loop', '%.2f host/VM instr' % loop, '-', '-', '-', ''))

header = ('what', 'ours', 'reference', 'ratio', 'goal', '')
widths = [max(len(r[i]) for r in rows + [header]) for i in range(len(header))]
for r in [header] + rows:
    print('  '.join(r[i].ljust(widths[i]) for i in range(len(header))).rstrip())

rx = medians('rx')
cn = medians('cn')

# The median of the first benchmark whose name starts with prefix and runs on `threads` threads.
def find(results, prefix, threads=1):
    for name, b in sorted(results.items()):
        if name.startswith(prefix) and b.get('threads', 1) == threads:
            return b
    raise SystemExit('no %s result among: %s' % (prefix, ', '.join(sorted(results))))

print()
light = find(rx, 'BM_HashLight/')
full = find(rx, 'BM_HashFull/')
print('RandomX rx/0, light mode: %.1f h/s per thread' % light['items_per_second'])
print('RandomX rx/0, full mode:  %.1f h/s per thread alone' % full['items_per_second'], end='')
many = [b for n, b in sorted(rx.items()) if n.startswith('BM_HashFull/') and b.get('threads', 1) > 1]
if many:
    print(', %.1f h/s per thread with %d threads' % (many[0]['items_per_second'] / many[0]['threads'], many[0]['threads']))
else:
    print()
init = find(rx, 'BM_DatasetInitAllCores/')
print('RandomX dataset initialisation: %.2f s on %d threads' % (seconds(init), int(init.get('cores', 0))))
one = find(cn, 'hashBench/cn0_1_hw')['H/s']
two = find(cn, 'hashBench/cn0_2_hw')['H/s']
print('cn/0: %.1f H/s one lane, %.1f H/s two lanes (%.2fx)' % (one, two, two / one))
EOF
