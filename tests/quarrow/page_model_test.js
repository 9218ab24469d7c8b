'use strict';
// The page's logic (quarrow/dist/model.js) under node: what the badge says for
// the events and log lines the controller sends, the benchmark's progress, and
// the chart's window. The lines are the miners' own, as the controller cleans
// them.
//   node page_model_test.js <model.js>
const assert = require('assert');
const M = require(process.argv[2]);

let failures = 0;
function test(name, fn) {
  try { fn(); console.log('ok: ' + name); }
  catch (e) { failures++; console.log('FAILED: ' + name + '\n  ' + (e && e.stack || e)); }
}

const T0 = Date.UTC(2026, 11, 15, 10, 0, 0);
const cpuState = { t: 'state', mining: true, paused: '', running: ['cpu'], since: T0, miner: 'CPU', threads: 0, error: '' };

// Feeds a list of [ms after T0, src, line or event] as app.js does.
function feed(steps) {
  const miners = { cpu: M.newMiner(), gpu: M.newMiner() };
  const bench = M.newBench();
  for (const [dt, src, what] of steps) {
    const now = T0 + dt;
    if (typeof what === 'string') {
      for (const f of M.logFacts(src, what)) {
        M.applyFact(miners[f.src || src], f, now);
        if ((f.src || src) === 'cpu') M.applyBench(bench, f);
      }
    } else if (what.t === 'net') M.applyNet(miners[src], what, now);
    else if (what.t === 'hashrate') M.applyHashrate(miners[src], what, now);
    else if (what.t === 'share') M.applyShare(miners[src], what, now);
  }
  return { miners, bench };
}

const usePool = '[2026-12-15 10:00:00.100]  net      use pool 127.0.0.1:3333  127.0.0.1';
const online = { t: 'net', src: 'cpu', status: 'online', detail: '127.0.0.1:3333' };
const refusedLine = '[2026-12-15 10:00:00.200]  net      error: "Invalid payment address provided", code: -1';
const noPools = { t: 'net', src: 'cpu', status: 'offline', detail: 'no active pools, stop mining' };
const connErr = { t: 'net', src: 'cpu', status: 'offline', detail: 'connect error: "connection refused"' };
const speedNA = { t: 'hashrate', src: 'cpu', now: 0, avg60: 0, avg15m: 0, max: 0 };
const speed = { t: 'hashrate', src: 'cpu', now: 1234.5, avg60: 1220, avg15m: 0, max: 1301.2 };

test('the badge follows the pool and the hash rate', () => {
  const cases = [
    // name, state, steps, time of the look, label, reason that must appear ('' = none)
    ['stopped', { ...cpuState, mining: false }, [], 0, 'Stopped', ''],
    ['no word from the pool yet', cpuState, [], 1000, 'Connecting', ''],
    ['online, rate not yet known', cpuState, [[100, 'cpu', usePool], [110, 'cpu', online], [5000, 'cpu', speedNA]], 6000, 'Connecting', ''],
    ['online with a rate', cpuState, [[100, 'cpu', online], [10000, 'cpu', speed]], 10500, 'Mining', ''],
    ['refused login names the pool\'s reason', cpuState,
      [[200, 'cpu', refusedLine], [210, 'cpu', noPools]], 1000, 'Not mining',
      'Not mining: the pool refused the login: "Invalid payment address provided".'],
    ['pool down, within a retry cycle', cpuState, [[100, 'cpu', connErr]], 100 + M.RETRY_CYCLE_MS, 'Connecting', ''],
    ['pool down, longer than a retry cycle', cpuState,
      [[100, 'cpu', connErr], [5100, 'cpu', connErr], [5110, 'cpu', noPools]], 101 + M.RETRY_CYCLE_MS, 'Not mining',
      'Not mining: the pool cannot be reached (connect error: "connection refused"), and the miner keeps trying.'],
    ['the log names the pool that is down', cpuState,
      [[100, 'cpu', '[2026-12-15 10:00:00.100]  net      127.0.0.1:3333 connect error: "connection refused"'],
        [5100, 'cpu', '[2026-12-15 10:00:05.100]  net      127.0.0.1:3333 127.0.0.1 connect error: "connection refused"']],
      20000, 'Not mining', 'Not mining: the pool 127.0.0.1:3333 cannot be reached (connect error: "connection refused")'],
    ['a login the miner cannot use is not an unreachable pool', cpuState,
      [[100, 'cpu', '[2026-12-15 10:00:00.100]  net      login error code: 6'], [110, 'cpu', noPools],
        [5100, 'cpu', '[2026-12-15 10:00:05.100]  net      login error code: 6']],
      20000, 'Not mining', 'Not mining: the login to the pool failed (login error code: 6), and the miner keeps trying.'],
    ['the pool back after a refusal', cpuState,
      [[200, 'cpu', refusedLine], [5000, 'cpu', usePool], [15000, 'cpu', speed]], 16000, 'Mining', ''],
    ['a rate while the pool is gone is not mining', cpuState,
      [[100, 'cpu', online], [10000, 'cpu', speed], [11000, 'cpu', connErr], [15000, 'cpu', speed]], 30000, 'Not mining', 'cannot be reached'],
    ['dataset under way', cpuState,
      [[100, 'cpu', online], [200, 'cpu', '[2026-12-15 10:00:00.200]  randomx  init dataset algo rx/0 (8 threads) seed 1234...']], 7200, 'Preparing',
      'The CPU miner is building the RandomX dataset it hashes over, before it can mine: 7 s so far. It has not been built on this computer before'],
    ['dataset ready and hashing', cpuState,
      [[100, 'cpu', online], [200, 'cpu', 'randomx  init dataset algo rx/0 (8 threads) seed 1234...'],
        [9000, 'cpu', '[2026-12-15 10:00:09.000]  randomx  dataset ready (8800 ms)'], [15000, 'cpu', speed]], 15500, 'Mining', ''],
    ['no dataset: the miner hashes in slow mode', cpuState,
      [[100, 'cpu', online], [200, 'cpu', 'randomx  init dataset algo rx/0 (8 threads) seed 1234...'],
        [210, 'cpu', 'randomx  failed to allocate RandomX dataset, switching to slow mode (5 ms)'], [5000, 'cpu', speed]], 5500, 'Mining', ''],
    ['paused for battery', { ...cpuState, paused: 'battery' }, [], 0, 'Paused', 'on battery power'],
    ['GPU login refused while the CPU mines', { ...cpuState, miner: 'BOTH', running: ['cpu', 'gpu'] },
      [[100, 'cpu', online], [5000, 'cpu', speed],
        [300, 'gpu', ' i 10:00:00          Worker ETH:0x52908400098527886E0F7030069857D2E4169EE7.rig-GPU# not authorized : bad wallet']],
      6000, 'CPU mining · GPU not mining', 'The GPU miner is not mining: the pool refused the login: "bad wallet".'],
  ];
  for (const [name, st, steps, at, label, reason] of cases) {
    const { miners, bench } = feed(steps);
    const o = M.overall(st, miners, bench, T0 + at);
    assert.strictEqual(o.label, label, name);
    if (reason) assert.ok(o.reason.includes(reason), name + ': reason "' + o.reason + '"');
    else assert.strictEqual(o.reason, '', name);
  }
});

test('a preparation shows since when', () => {
  const { miners, bench } = feed([[100, 'cpu', online], [2000, 'cpu', 'randomx  init dataset algo rx/0 (8 threads) seed 1234...']]);
  const o = M.overall(cpuState, miners, bench, T0 + 47000);
  assert.strictEqual(o.since, T0 + 2000);
  assert.strictEqual(M.duration(T0 + 47000 - o.since), '45 s');
});

test('the self-test benchmark: progress, rate, time left and result', () => {
  const start = '[2026-12-15 10:00:00.000]  bench    start benchmark hashes 1000K algo rx/0';
  const progress = '[2026-12-15 10:00:10.000]  bench    25.00% 250000/1000000 (10.000s)';
  const done = '[2026-12-15 10:00:40.000]  bench    benchmark finished in 40.000 seconds (25000.0 h/s) hash sum = 898B6E0431C28A6B';
  const exit = '[2026-12-15 10:00:40.001]  bench    press Ctrl+C to exit';
  const mismatch = '[2026-12-15 10:00:40.001]  bench    benchmark failed: "hash sum mismatch, expected 898B6E0431C28A6B"';

  let { miners, bench } = feed([[0, 'cpu', start], [10000, 'cpu', progress]]);
  const p = M.benchProgress(bench);
  assert.deepStrictEqual(p, { fraction: 0.25, rate: 25000, left: 30 });
  assert.strictEqual(M.overall(cpuState, miners, bench, T0 + 10000).label, 'Benchmark');

  ({ miners, bench } = feed([[0, 'cpu', start], [10000, 'cpu', progress], [40000, 'cpu', done], [40001, 'cpu', exit]]));
  assert.deepStrictEqual(bench.result, { secs: 40, rate: 25000, sum: '898B6E0431C28A6B', matched: true, expected: '' });
  assert.strictEqual(M.overall(cpuState, miners, bench, T0 + 41000).label, 'Benchmark done');

  const wrong = done.replace('898B6E0431C28A6B', '0000000000000001');
  ({ miners, bench } = feed([[0, 'cpu', start], [40000, 'cpu', wrong], [40001, 'cpu', mismatch], [40002, 'cpu', exit]]));
  assert.strictEqual(bench.result.matched, false);
  assert.strictEqual(bench.result.expected, '898B6E0431C28A6B');
  const o = M.overall(cpuState, miners, bench, T0 + 41000);
  assert.strictEqual(o.label, 'Benchmark failed');
  assert.strictEqual(o.cls, 'bad');
});

test('the chart keeps 15 minutes of rates and shares', () => {
  const m = M.newMiner();
  for (let s = 0; s <= 20 * 60; s += 5) M.applyHashrate(m, { now: 1000 + s, avg60: 0, avg15m: 0, max: 0 }, T0 + s * 1000);
  M.applyShare(m, { ok: true, accepted: 1, rejected: 0 }, T0 + 60000);
  M.applyShare(m, { ok: false, accepted: 1, rejected: 1 }, T0 + 10 * 60000);
  M.applyHashrate(m, speed, T0 + 20 * 60000 + 5000);
  assert.strictEqual(m.samples[0].t, T0 + 5 * 60000 + 5000, 'the oldest sample is within 15 minutes of the newest');
  assert.deepStrictEqual(m.shares.map((s) => s.ok), [false], 'the share of minute 1 is gone');
  assert.strictEqual(m.accepted, 1);
  assert.strictEqual(m.rejected, 1);
  // The axis grows with the run up to the whole span.
  const axis = (ms) => M.chartAxis({ cpu: { samples: [{ t: T0, v: 1 }], shares: [] } }, T0 + ms);
  assert.deepStrictEqual(axis(30000), { span: 120000, step: 60000 });
  assert.deepStrictEqual(axis(7 * 60000 + 1), { span: 8 * 60000, step: 120000 });
  assert.deepStrictEqual(axis(60 * 60000), { span: 15 * 60000, step: 300000 });
  for (const [v, want] of [[0, 1], [1234.5, 1500], [2000, 2000], [2001, 2500], [9100, 10000], [0.3, 0.3]]) {
    assert.ok(Math.abs(M.niceMax(v) - want) < 1e-9, 'niceMax(' + v + ') = ' + M.niceMax(v));
  }
});

test('a run that ends leaves one line', () => {
  const { miners } = feed([[100, 'cpu', online], [5000, 'cpu', speedNA], [10000, 'cpu', speed],
    [15000, 'cpu', { ...speed, now: 1765.5 }], [20000, 'cpu', { t: 'share', ok: true, accepted: 3, rejected: 1 }]]);
  assert.strictEqual(M.runSummary(T0, T0 + 125000, miners, ['cpu']),
    'Last run: 2 min 5 s; 3 accepted, 1 rejected, average 1.50 kH/s.');
  assert.strictEqual(M.runSummary(T0, T0 + 3 * 3600000 + 60000, { cpu: M.newMiner() }, ['cpu', 'gpu']),
    'Last run: 3 h 1 min; CPU 0 accepted, 0 rejected, no hash rate was measured; GPU 0 accepted, 0 rejected, no hash rate was measured.');
});

// The GPU miner's own output on a computer without a usable GPU, and the
// controller's lines about its end.
const gpuState = { ...cpuState, miner: 'GPU', running: ['gpu'] };
const noDevice = [
  'vashmore 0.1.0',
  'Unrecognized platform Portable Computing Language',
  'OpenCL devices not used for mining:',
  '  pthread-skylake-avx512-Intel(R) Xeon(R) Processor @ 2.00GHz (Cpu, platform Portable Computing Language): its platform is not one the miner supports (AMD, NVIDIA, Intel, Apple, Clover)',
  'Error: No usable mining devices found',
];
const gpuEnded = '[2026-12-15 10:00:00.600]  quarrow  The GPU miner stopped by itself (exit status 2). Starting it again in 3 seconds.';
const gpuGaveUp = '[2026-12-15 10:00:16.000]  quarrow  The GPU miner stopped 6 times in a row, so mining was switched off. Open the log to see why, then press Start to try again.';
const gpuRun = (at) => noDevice.map((line, i) => [at + i, 'gpu', line]);

test('a miner that cannot run says why, from its own last error line', () => {
  const cannot = 'The GPU miner cannot run: No usable mining devices found.';
  // It ends, and it is started again and prints its start before it ends again.
  let { miners, bench } = feed([...gpuRun(100), [600, 'app', gpuEnded], ...gpuRun(3600).slice(0, 2)]);
  let o = M.overall({ ...gpuState, running: [] }, miners, bench, T0 + 4000);
  assert.strictEqual(o.label, 'Not mining');
  assert.strictEqual(o.reason, cannot);
  assert.deepStrictEqual(M.columnState(miners.gpu, T0 + 4000, 'gpu'),
    { text: 'Not mining: No usable mining devices found.', cls: 'offline' });
  // Mining switched off after the sixth end: the miner's reason, then the controller's.
  ({ miners, bench } = feed([...gpuRun(100), [600, 'app', gpuEnded], ...gpuRun(15000), [16000, 'app', gpuGaveUp]]));
  o = M.overall({ ...gpuState, mining: false, running: [], since: 0, error: gpuGaveUp.split('quarrow  ')[1] }, miners, bench, T0 + 17000);
  assert.strictEqual(o.label, 'Not mining');
  assert.strictEqual(o.reason, cannot + ' The GPU miner stopped 6 times in a row, so mining was switched off. ' +
    'Open the log to see why, then press Start to try again.');
  // Without an error line: the controller's reason. Once the miner connects, it runs.
  ({ miners, bench } = feed([[100, 'gpu', 'vashmore 0.1.0'], [600, 'app', gpuEnded]]));
  assert.strictEqual(M.overall(gpuState, miners, bench, T0 + 1000).reason, 'The GPU miner stopped by itself (exit status 2).');
  ({ miners, bench } = feed([...gpuRun(100), [600, 'app', gpuEnded],
    [3600, 'gpu', ' i 10:00:03          Established connection to 127.0.0.1:3333']]));
  assert.strictEqual(M.overall(gpuState, miners, bench, T0 + 4000).label, 'Connecting');
  // A CPU line with a time stamp and a tag loses both; share lines are not errors.
  ({ miners } = feed([[100, 'cpu', '[2026-12-15 10:00:00.100]  net      rejected (0/1) diff 2 "invalid share" (5 ms)'],
    [200, 'cpu', '[2026-12-15 10:00:00.200]  cpu      failed to start threads: out of memory'], [300, 'app', gpuEnded.replace('GPU', 'CPU')]]));
  assert.strictEqual(M.minerStatus(miners.cpu, T0 + 400, 'cpu').sentence, 'The CPU miner cannot run: failed to start threads: out of memory.');
});

const dagStart = 'cl 10:00:02 cl-0     Generating split DAG + Light (total): 1024.00 MB';
const dagDone = 'cl 10:06:35 cl-0     1024.00 MB of DAG data generated in 393363 ms.';
const gpuOnline = ' i 10:00:01          Established connection to 127.0.0.1:3333';
const gpuRate = (v) => ({ t: 'hashrate', src: 'gpu', now: v, avg60: 0, avg15m: 0, max: 0 });

test('each miner has its own state; the badge names both when they differ', () => {
  const both = { ...cpuState, miner: 'BOTH', running: ['cpu', 'gpu'] };
  const steps = [[100, 'cpu', online], [5000, 'cpu', speed], [1000, 'gpu', gpuOnline], [2000, 'gpu', dagStart],
    [7000, 'gpu', gpuRate(0)]];
  let { miners, bench } = feed(steps);
  const at = T0 + 2000 + 349000;
  let o = M.overall(both, miners, bench, at, {});
  assert.strictEqual(o.label, 'CPU mining · GPU preparing');
  assert.strictEqual(o.cls, 'on');
  assert.ok(o.reason.startsWith('The GPU miner is building the DAG, the data set Ethash hashes over, before it can mine: 5 min 49 s so far.'), o.reason);
  assert.ok(M.overall(both, miners, bench, at, { gpu: 393363 }).reason.endsWith('Last time it took 6 min 33 s on this computer.'));
  assert.deepStrictEqual(M.columnState(miners.gpu, at, 'gpu'), { text: 'Preparing the DAG: 5 min 49 s so far', cls: 'waiting' });
  assert.strictEqual(M.columnState(miners.cpu, at, 'cpu').text, 'Mining');
  assert.strictEqual(M.rateText(miners.gpu, at), 'not reported yet');

  // The DAG is done; the miner reports 23.5 kH/s, then 0 between its rounds.
  ({ miners, bench } = feed([...steps, [395000, 'gpu', dagDone], [400000, 'gpu', gpuRate(23500)], [405000, 'gpu', gpuRate(0)]]));
  o = M.overall(both, miners, bench, T0 + 470000, {});
  assert.strictEqual(o.label, 'Mining');
  assert.strictEqual(o.reason, '');
  assert.strictEqual(M.columnState(miners.gpu, T0 + 470000, 'gpu').text, 'Mining (DAG built in 6 min 33 s)');
  assert.strictEqual(M.rateText(miners.gpu, T0 + 470000), '23.50 kH/s (reported 1 min 10 s ago)');
  assert.strictEqual(M.rateText(miners.cpu, T0 + 470000), '1.23 kH/s');
});

test('the last rejected share keeps its reason and the miner\'s time', () => {
  const cpuRej = '[2026-12-14 14:00:14.000]  net      rejected (4/1) diff 2M "Low difficulty share" (51 ms)';
  const cpuAcc = '[2026-12-14 14:00:15.000]  net      accepted (5/1) diff 120001 (40 ms)';
  const gpuReason = ' X 20:34:37          Reject reason : Job not found';
  const gpuRej = ' X 20:34:37          **Rejected 165 ms. 127.0.0.1:44989';
  const steps = [[0, 'cpu', cpuRej], [0, 'gpu', gpuReason], [0, 'gpu', gpuRej]];
  for (let i = 1; i <= 40; i++) {
    steps.push([i * 5000, 'cpu', '[2026-12-14 14:00:20.000]  miner    speed 10s/60s/15m 1234.5 1220.0 n/a H/s max 1301.2 H/s']);
    steps.push([i * 5000, 'cpu', cpuAcc]);
    steps.push([i * 5000, 'gpu', ' i 20:34:38          **Accepted 156 ms. 127.0.0.1:44989']);
  }
  let { miners } = feed(steps);
  assert.strictEqual(M.rejectText(miners.cpu), 'Low difficulty share, at 14:00:14');
  assert.strictEqual(M.rejectText(miners.gpu), 'Job not found, at 20:34:37');
  // The next rejection replaces it; one without a reason says so.
  ({ miners } = feed([...steps, [300000, 'cpu', '[2026-12-14 14:05:00.000]  net      rejected (5/2) diff 120001 (40 ms)']]));
  assert.strictEqual(M.rejectText(miners.cpu), 'no reason given, at 14:05:00');
  assert.strictEqual(M.rejectText(M.newMiner()), '-');
  // A slow answer: no blank between the word and the latency.
  ({ miners } = feed([[0, 'gpu', ' X 20:40:01          Reject reason : Stale share'],
    [0, 'gpu', ' X 20:40:01          **Rejected1165 ms. 127.0.0.1:44989']]));
  assert.strictEqual(M.rejectText(miners.gpu), 'Stale share, at 20:40:01');
});

test('several shares at one moment are one mark with their count', () => {
  const shares = [0, 200, 400, 900].map((t) => ({ t: T0 + t, ok: true }))
    .concat([{ t: T0 + 500, ok: false }, { t: T0 + 60000, ok: true }]);
  shares.sort((a, b) => a.t - b.t);
  const marks = M.shareMarks(shares, T0, 2000);
  assert.deepStrictEqual(marks.map((k) => [k.t - T0, k.ok, k.count]), [[0, true, 4], [500, false, 1], [60000, true, 1]]);
  assert.strictEqual(M.chartWords('gpu', 120000, 40000, marks, true),
    'GPU hash rate, last 2 min, on its own scale from 0 to 40 kH/s; shares: 5 accepted and 1 rejected in 3 marks, up to 4 in one mark.');
  assert.deepStrictEqual(M.shareMarks(shares, T0 + 1000, 2000).map((k) => k.count), [1]);
  assert.deepStrictEqual([0, 0.3, 750, 1500, 20000, 2.5e6].map(M.axisRate), ['0', '0.3 H/s', '750 H/s', '1.5 kH/s', '20 kH/s', '2.5 MH/s']);
});

test('a self-test stopped before its result says after how many hashes', () => {
  const start = '[2026-12-15 10:00:00.000]  bench    start benchmark hashes 1000K algo rx/0';
  const progress = '[2026-12-15 10:00:10.000]  bench     1.23% 12345/1000000 (10.000s)';
  const { bench } = feed([[0, 'cpu', start], [10000, 'cpu', progress]]);
  assert.strictEqual(M.benchStatus(bench, true), 'running');
  assert.strictEqual(M.benchStatus(bench, false), 'stopped');
  assert.strictEqual(M.benchStoppedText(bench), 'The self-test was stopped after 12,345 of 1,000,000 hashes.');
  assert.strictEqual(M.benchStoppedText(feed([[0, 'cpu', start]]).bench), 'The self-test was stopped before the miner reported any hashes.');
  assert.strictEqual(M.benchStatus(M.newBench(), false), 'idle');
});

test('the CPU miner\'s key hints are not shown', () => {
  assert.ok(M.hiddenLine('cpu', " * COMMANDS     'h' hashrate, 'p' pause, 'r' resume, 's' results, 'c' connection"));
  assert.ok(!M.hiddenLine('gpu', " * COMMANDS     'h' hashrate"));
  assert.ok(!M.hiddenLine('cpu', '[2026-12-14 14:00:00.001]  net      use pool 127.0.0.1:3333  127.0.0.1'));
});

if (failures) { console.log(failures + ' failed'); process.exit(1); }
