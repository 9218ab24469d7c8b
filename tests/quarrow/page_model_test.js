'use strict';
// The page's logic (quarrow/dist/model.js) under node: what the badge says for
// the controller's "miner" records, the benchmark's progress, and the chart's
// window. What the miners' lines mean is read by the controller and tested
// with its parsers.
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

// A whole "miner" record as the controller writes it: every member, with
// the given ones set, read the way app.js reads it.
function rec(src, set) {
  return M.minerView(M.applyFacts(null, {
    t: 'miner', src, net: '', detail: '', cause: '', pool: '', offlineSince: 0, threads: 0, refused: '', loginFailed: '',
    prepSince: 0, prepTook: 0, prepLast: 0, now: 0, avg60: 0, avg15m: 0, max: 0, rateKnown: false, lastRate: 0, lastRateAt: 0,
    lastError: '', exited: false, exitLine: '', exitStatus: '', rejectAt: '', rejectReason: '', shareAt: 0, shareOk: false,
    shareDiff: 0, shareMs: 0, shareReason: '', accepted: 0, rejected: 0, rateSum: 0, rateCount: 0, samples: [], shares: [],
    ...set,
  }));
}
function minersOf(cpu, gpu) { return { cpu: rec('cpu', cpu || {}), gpu: rec('gpu', gpu || {}) }; }

const online = { net: 'online', detail: '127.0.0.1:3333', pool: '127.0.0.1:3333' };
const hashing = { ...online, now: 1234.5, avg60: 1220, max: 1301.2, rateKnown: true, lastRate: 1234.5, lastRateAt: T0 + 10000 };
const noPools = { net: 'offline', detail: 'no active pools, stop mining' };
const connErr = { net: 'offline', detail: 'connect error: "connection refused"', cause: 'connect error: "connection refused"' };

test('the badge follows the pool and the hash rate', () => {
  const cases = [
    // name, state, CPU facts, GPU facts, time of the look, label, reason that must appear ('' = none)
    ['stopped', { ...cpuState, mining: false }, {}, {}, 0, 'Stopped', ''],
    ['no word from the pool yet', cpuState, {}, {}, 1000, 'Connecting', ''],
    ['online, rate not yet known', cpuState, online, {}, 6000, 'Connecting', ''],
    ['online with a rate', cpuState, hashing, {}, 10500, 'Mining', ''],
    ['refused login names the pool\'s reason', cpuState,
      { ...noPools, offlineSince: T0 + 210, refused: 'Invalid payment address provided' }, {}, 1000, 'Not mining',
      'Not mining: the pool refused the login: "Invalid payment address provided".'],
    ['pool down, within a retry cycle', cpuState, { ...connErr, offlineSince: T0 + 100 }, {}, 100 + M.RETRY_CYCLE_MS, 'Connecting', ''],
    ['pool down, longer than a retry cycle', cpuState, { ...connErr, ...noPools, offlineSince: T0 + 100 }, {},
      101 + M.RETRY_CYCLE_MS, 'Not mining',
      'Not mining: the pool cannot be reached (connect error: "connection refused"), and the miner keeps trying.'],
    ['the log names the pool that is down', cpuState, { ...connErr, pool: '127.0.0.1:3333', offlineSince: T0 + 100 }, {},
      20000, 'Not mining', 'Not mining: the pool 127.0.0.1:3333 cannot be reached (connect error: "connection refused")'],
    ['a login the miner cannot use is not an unreachable pool', cpuState,
      { ...noPools, cause: 'login error code: 6', loginFailed: 'login error code: 6', offlineSince: T0 + 100 }, {},
      20000, 'Not mining', 'Not mining: the login to the pool failed (login error code: 6), and the miner keeps trying.'],
    ['a rate while the pool is gone is not mining', cpuState, { ...hashing, ...connErr, offlineSince: T0 + 11000 }, {},
      30000, 'Not mining', 'cannot be reached'],
    ['dataset under way', cpuState, { ...online, prepSince: T0 + 200 }, {}, 7200, 'Preparing',
      'The CPU miner is building the RandomX dataset it hashes over, before it can mine: 7 s so far. It has not been built on this computer before'],
    ['dataset ready and hashing', cpuState, { ...hashing, prepTook: 8800 }, {}, 15500, 'Mining', ''],
    ['paused for battery', { ...cpuState, paused: 'battery' }, {}, {}, 0, 'Paused', 'on battery power'],
    ['GPU login refused while the CPU mines', { ...cpuState, miner: 'BOTH', running: ['cpu', 'gpu'] }, hashing,
      { refused: 'bad wallet' }, 6000, 'CPU mining · GPU not mining',
      'The GPU miner is not mining: the pool refused the login: "bad wallet".'],
  ];
  for (const [name, st, cpu, gpu, at, label, reason] of cases) {
    const o = M.overall(st, minersOf(cpu, gpu), M.newBench(), T0 + at);
    assert.strictEqual(o.label, label, name);
    if (reason) assert.ok(o.reason.includes(reason), name + ': reason "' + o.reason + '"');
    else assert.strictEqual(o.reason, '', name);
  }
});

test('a preparation shows since when', () => {
  const o = M.overall(cpuState, minersOf({ ...online, prepSince: T0 + 2000 }), M.newBench(), T0 + 47000);
  assert.strictEqual(o.since, T0 + 2000);
  assert.strictEqual(M.duration(T0 + 47000 - o.since), '45 s');
});

// The benchmark as the CPU miner's record carries it.
const benchOf = (bench) => M.benchFromFacts({ t: 'miner', src: 'cpu', bench });

test('the self-test benchmark: progress, rate, time left and result', () => {
  let bench = benchOf({ active: true, done: 250000, total: 1000000, secs: 10, failed: '', result: null });
  assert.deepStrictEqual(M.benchProgress(bench), { fraction: 0.25, rate: 25000, left: 30 });
  assert.strictEqual(M.overall(cpuState, minersOf(), bench, T0 + 10000).label, 'Benchmark');

  const result = { secs: 40, rate: 25000, sum: '898B6E0431C28A6B', matched: true, expected: '' };
  bench = benchOf({ active: true, done: 1000000, total: 1000000, secs: 10, failed: '', result });
  assert.deepStrictEqual(bench.result, result);
  assert.strictEqual(M.overall(cpuState, minersOf(), bench, T0 + 41000).label, 'Benchmark done');

  bench = benchOf({ active: true, done: 0, total: 0, secs: 0, failed: '', result: { ...result, matched: false, expected: '0000000000000001' } });
  const o = M.overall(cpuState, minersOf(), bench, T0 + 41000);
  assert.strictEqual(o.label, 'Benchmark failed');
  assert.strictEqual(o.cls, 'bad');
  // A record without a benchmark: none.
  assert.deepStrictEqual(M.benchFromFacts({ t: 'miner', src: 'cpu' }), M.newBench());
});

test('the chart and the last share come from the record', () => {
  const m = rec('cpu', {
    samples: [[T0, null], [T0 + 5000, 1234.5]], shares: [[T0 + 6000, 2, 0], [T0 + 7000, 0, 1]],
    shareAt: T0 + 7000, shareOk: false, shareDiff: 2000000, shareMs: 51, shareReason: 'Low difficulty share',
  });
  assert.deepStrictEqual(m.samples, [{ t: T0, v: null }, { t: T0 + 5000, v: 1234.5 }]);
  assert.deepStrictEqual(m.shares, [{ t: T0 + 6000, accepted: 2, rejected: 0 }, { t: T0 + 7000, accepted: 0, rejected: 1 }]);
  assert.strictEqual(M.shareText(m), 'rejected, diff 2000000, 51 ms (Low difficulty share)');
  assert.strictEqual(M.shareText(rec('cpu', { shareAt: T0, shareOk: true })), 'accepted');
  assert.strictEqual(M.shareText(M.newMiner()), '-');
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
  const miners = minersOf({ ...hashing, accepted: 3, rejected: 1, rateSum: 1234.5 + 1765.5, rateCount: 2 });
  assert.strictEqual(M.runSummary(T0, T0 + 125000, miners, ['cpu']),
    'Last run: 2 min 5 s; 3 accepted, 1 rejected, average 1.50 kH/s.');
  assert.strictEqual(M.runSummary(T0, T0 + 3 * 3600000 + 60000, { cpu: M.newMiner() }, ['cpu', 'gpu']),
    'Last run: 3 h 1 min; CPU 0 accepted, 0 rejected, no hash rate was measured; GPU 0 accepted, 0 rejected, no hash rate was measured.');
  // A run that began with the CPU miner and went on with the GPU miner alone
  // (a Start while mining): both ran in it, each with its own counts.
  const st = { ...cpuState, miner: 'GPU', running: ['gpu'] };
  assert.deepStrictEqual(M.runSources({ cpu: {}, gpu: {} }, st), ['cpu', 'gpu']);
  assert.deepStrictEqual(M.runSources({ cpu: null, gpu: null }, st), ['gpu']);
  const both = minersOf({ accepted: 3, rejected: 1, rateSum: 3000, rateCount: 3 }, { rateSum: 42500, rateCount: 2 });
  assert.strictEqual(M.runSummary(T0, T0 + 25000, both, M.runSources({ cpu: {}, gpu: {} }, st)),
    'Last run: 25 s; CPU 3 accepted, 1 rejected, average 1.00 kH/s; GPU 0 accepted, 0 rejected, average 21.25 kH/s.');
});

const gpuState = { ...cpuState, miner: 'GPU', running: ['gpu'] };
const gaveUp = 'The GPU miner stopped 6 times in a row, so mining was switched off. Open the log to see why, then press Start to try again.';

test('a miner that cannot run says why, from its own last error line', () => {
  const cannot = 'The GPU miner cannot run: No usable mining devices found.';
  const ended = { exited: true, exitLine: 'No usable mining devices found', exitStatus: 'exit status 2' };
  let o = M.overall({ ...gpuState, running: [] }, minersOf({}, ended), M.newBench(), T0 + 4000);
  assert.strictEqual(o.label, 'Not mining');
  assert.strictEqual(o.reason, cannot);
  assert.deepStrictEqual(M.columnState(rec('gpu', ended), T0 + 4000, 'gpu'),
    { text: 'Not mining: No usable mining devices found.', cls: 'offline' });
  // Mining switched off after the sixth end: the miner's reason, then the controller's.
  o = M.overall({ ...gpuState, mining: false, running: [], since: 0, error: gaveUp }, minersOf({}, ended), M.newBench(), T0 + 17000);
  assert.strictEqual(o.label, 'Not mining');
  assert.strictEqual(o.reason, cannot + ' ' + gaveUp);
  // Without an error line: the controller's reason.
  o = M.overall(gpuState, minersOf({}, { exited: true, exitStatus: 'exit status 2' }), M.newBench(), T0 + 1000);
  assert.strictEqual(o.reason, 'The GPU miner stopped by itself (exit status 2).');
  // Ended by a signal: it did not stop by itself.
  const killed = rec('cpu', { exited: true, exitStatus: 'signal 9 (Killed)' });
  o = M.overall(cpuState, { cpu: killed, gpu: M.newMiner() }, M.newBench(), T0 + 1000);
  assert.strictEqual(o.reason, 'The CPU miner was ended by signal 9 (Killed).');
  assert.strictEqual(M.columnState(killed, T0 + 1000, 'cpu').text, 'Not mining: it was ended by signal 9 (Killed).');
});

test('each miner has its own state; the badge names both when they differ', () => {
  const both = { ...cpuState, miner: 'BOTH', running: ['cpu', 'gpu'] };
  const gpuOnline = { net: 'online', detail: '127.0.0.1:3333', pool: '127.0.0.1:3333' };
  let miners = minersOf(hashing, { ...gpuOnline, prepSince: T0 + 2000, rateKnown: false });
  const at = T0 + 2000 + 349000;
  let o = M.overall(both, miners, M.newBench(), at);
  assert.strictEqual(o.label, 'CPU mining · GPU preparing');
  assert.strictEqual(o.cls, 'on');
  assert.ok(o.reason.startsWith('The GPU miner is building the DAG, the data set Ethash hashes over, before it can mine: 5 min 49 s so far.'), o.reason);
  // The last build's time comes from the controller, so every page says the same.
  const built = minersOf(hashing, { ...gpuOnline, prepSince: T0 + 2000, prepLast: 393363 });
  assert.ok(M.overall(both, built, M.newBench(), at).reason.endsWith('Last time it took 6 min 33 s on this computer.'));
  assert.deepStrictEqual(M.columnState(miners.gpu, at, 'gpu'), { text: 'Preparing the DAG: 5 min 49 s so far', cls: 'waiting' });
  assert.strictEqual(M.columnState(miners.cpu, at, 'cpu').text, 'Mining');
  assert.strictEqual(M.rateText(miners.gpu, at), 'not reported yet');

  // The DAG is done; the miner reported 23.5 kH/s, then 0 between its rounds.
  miners = minersOf(hashing, { ...gpuOnline, prepTook: 393363, lastRate: 23500, lastRateAt: T0 + 400000 });
  o = M.overall(both, miners, M.newBench(), T0 + 470000);
  assert.strictEqual(o.label, 'Mining');
  assert.strictEqual(o.reason, '');
  assert.strictEqual(M.columnState(miners.gpu, T0 + 470000, 'gpu').text, 'Mining (DAG built in 6 min 33 s)');
  assert.strictEqual(M.rateText(miners.gpu, T0 + 470000), '23.50 kH/s (reported 1 min 10 s ago)');
  assert.strictEqual(M.rateText(miners.cpu, T0 + 470000), '1.23 kH/s');
});

test('the last rejected share keeps its reason and the miner\'s time', () => {
  assert.strictEqual(M.rejectText(rec('cpu', { rejectAt: '14:00:14', rejectReason: 'Low difficulty share' })), 'Low difficulty share, at 14:00:14');
  assert.strictEqual(M.rejectText(rec('cpu', { rejectAt: '14:05:00' })), 'no reason given, at 14:05:00');
  assert.strictEqual(M.rejectText(rec('cpu', {})), '-');
});

test('several shares at one moment are one mark with their count', () => {
  // Seconds of shares as the controller counts them.
  const shares = [
    { t: T0, accepted: 3, rejected: 1 }, { t: T0 + 1000, accepted: 1, rejected: 0 },
    { t: T0 + 60000, accepted: 1, rejected: 0 },
  ];
  const marks = M.shareMarks(shares, T0, 2000);
  assert.deepStrictEqual(marks.map((k) => [k.t - T0, k.ok, k.count]), [[0, true, 4], [0, false, 1], [60000, true, 1]]);
  assert.strictEqual(M.chartWords('gpu', 120000, 40000, marks, true),
    'GPU hash rate, last 2 min, on its own scale from 0 to 40 kH/s; shares: 5 accepted and 1 rejected in 3 marks, up to 4 in one mark.');
  assert.deepStrictEqual(M.shareMarks(shares, T0 + 1000, 2000).map((k) => k.count), [1, 1]);
  // At hundreds of shares a second, every one is in a mark: the label's
  // totals equal the counters.
  const busy = [];
  for (let i = 0; i < 120; i++) busy.push({ t: T0 + i * 1000, accepted: 447, rejected: 3 });
  const words = M.chartWords('cpu', 120000, 1000, M.shareMarks(busy, T0, 2500), true);
  assert.ok(words.includes('shares: 53640 accepted and 360 rejected in'), words);
  assert.deepStrictEqual([0, 0.3, 750, 1500, 20000, 2.5e6].map(M.axisRate), ['0', '0.3 H/s', '750 H/s', '1.5 kH/s', '20 kH/s', '2.5 MH/s']);
});

test('a self-test stopped before its result says after how many hashes', () => {
  const bench = benchOf({ active: true, done: 12345, total: 1000000, secs: 10, failed: '', result: null });
  assert.strictEqual(M.benchStatus(bench, true), 'running');
  assert.strictEqual(M.benchStatus(bench, false), 'stopped');
  assert.strictEqual(M.benchStoppedText(bench), 'The self-test was stopped after 12,345 of 1,000,000 hashes.');
  const started = benchOf({ active: true, done: 0, total: 0, secs: 0, failed: '', result: null });
  assert.strictEqual(M.benchStoppedText(started), 'The self-test was stopped before the miner reported any hashes.');
  assert.strictEqual(M.benchStatus(M.newBench(), false), 'idle');
});

test('the CPU miner\'s key hints are not shown', () => {
  assert.ok(M.hiddenLine('cpu', " * COMMANDS     'h' hashrate, 'p' pause, 'r' resume, 's' results, 'c' connection"));
  assert.ok(!M.hiddenLine('gpu', " * COMMANDS     'h' hashrate"));
  assert.ok(!M.hiddenLine('cpu', '[2026-12-14 14:00:00.001]  net      use pool 127.0.0.1:3333  127.0.0.1'));
});

test('a page that has no state yet says nothing of the run', () => {
  const o = M.overall(null, minersOf(), M.newBench(), T0, false);
  assert.strictEqual(o.label, 'Connecting');
  assert.strictEqual(o.reason, '');
});

test('a whole record, then records of what changed', () => {
  let kept = M.applyFacts(null, {
    t: 'miner', src: 'cpu', full: true, net: 'online', detail: 'pool:3333', accepted: 5, rejected: 1, now: 1000,
    samples: [[T0, 1000], [T0 + 1000, null]], shares: [[T0, 5, 1]],
  });
  kept = M.applyFacts(kept, { t: 'miner', src: 'cpu', accepted: 6, samples: [[T0 + 2000, 1200]], shares: [[T0 + 2000, 1, 0]] });
  // The same second again, its counts grown: it is replaced, not added.
  kept = M.applyFacts(kept, { t: 'miner', src: 'cpu', accepted: 8, rejected: 2, shares: [[T0 + 2000, 3, 1]] });
  kept = M.applyFacts(kept, { t: 'miner', src: 'cpu', now: 1200 });
  let m = M.minerView(kept);
  assert.deepStrictEqual([m.net, m.detail, m.accepted, m.rejected, m.rate], ['online', 'pool:3333', 8, 2, 1200]);
  assert.deepStrictEqual(m.samples.map((p) => [p.t - T0, p.v]), [[0, 1000], [1000, null], [2000, 1200]]);
  assert.deepStrictEqual(m.shares.map((p) => [p.t - T0, p.accepted, p.rejected]), [[0, 5, 1], [2000, 3, 1]]);
  // A whole record starts afresh.
  m = M.minerView(M.applyFacts(kept, { t: 'miner', src: 'cpu', full: true, accepted: 1, samples: [], shares: [] }));
  assert.deepStrictEqual([m.net, m.accepted, m.rejected, m.samples.length], ['', 1, 0, 0]);
});

test('the chart keeps its span and its most points', () => {
  const list = [];
  for (let i = 0; i < 1000; i++) list.push({ t: T0 + i * 1000, v: i });
  M.trimChart(list, T0 + 999 * 1000);
  assert.strictEqual(list.length, M.CHART_POINTS);
  assert.strictEqual(list[0].v, 100);
  M.trimChart(list, T0 + 999 * 1000 + M.CHART_SPAN_MS);
  assert.deepStrictEqual(list.map((p) => p.v), [999]);
  // Seconds of shares: a second stays while any of it is in the span, and
  // no count of them is dropped for their number.
  const shares = [];
  for (let i = 0; i <= 900; i++) shares.push({ t: T0 + i * 1000, accepted: 450, rejected: 0 });
  M.trimChart(shares, T0 + 900 * 1000 + 500, true);
  assert.strictEqual(shares.length, 901);
  M.trimChart(shares, T0 + 901 * 1000, true);
  assert.strictEqual(shares.length, 900);
});

test('a page whose stream is down says it cannot see the run', () => {
  const mono0 = 50000;
  const at = (ms, wall) => ({ mono: mono0 + ms, wall: wall === undefined ? T0 + ms : wall });
  const link = M.newLink();
  M.linkOpened(link, at(-5000));
  M.linkHeard(link, at(-4000));
  M.linkUp(link);
  M.linkDown(link, at(0));
  // Down for a moment: still the run as known.
  assert.ok(!M.streamLost(link, at(1000).mono));
  assert.strictEqual(M.overall(cpuState, minersOf(hashing), M.newBench(), T0 + 1000, false, '').label, 'Mining');
  assert.ok(M.streamLost(link, at(M.STREAM_GRACE_MS).mono));
  const o = M.overall(cpuState, minersOf(hashing), M.newBench(), T0 + M.STREAM_GRACE_MS, true, '09:59:56');
  assert.deepStrictEqual([o.label, o.cls, o.stale], ['No connection to Quarrow', 'off', true]);
  assert.strictEqual(o.reason, 'This page has lost its connection to Quarrow and keeps trying to reach it again. ' +
    'What it shows is as last known at 09:59:56.');
  // Before it ever heard anything.
  assert.ok(M.overall(null, minersOf(), M.newBench(), T0 + 5000, true, '').reason
    .endsWith('It has not yet learnt the state of mining.'));
  // A later failure while down keeps the first one's time; a new stream's
  // snapshot ends it.
  M.linkDown(link, at(900));
  assert.strictEqual(link.downSince, at(0).mono);
  M.linkUp(link);
  assert.ok(!M.streamLost(link, at(60000).mono));
  // A page that never connected is connecting, not lost.
  assert.ok(!M.streamLost(M.newLink(), at(60000).mono));
});

test('the stream\'s timers do not move with the wall clock', () => {
  const hour = 3600 * 1000;
  // The wall clock steps back an hour during an outage: lost after 1.5 s all
  // the same, and the figures are as of the last word heard.
  const link = M.newLink();
  M.linkOpened(link, { mono: 1000, wall: T0 });
  M.linkHeard(link, { mono: 2000, wall: T0 + 1000 });
  M.linkUp(link);
  M.linkDown(link, { mono: 3000, wall: T0 + 2000 });
  const back = { mono: 3000 + M.STREAM_GRACE_MS, wall: T0 + 2000 + M.STREAM_GRACE_MS - hour };
  assert.ok(M.streamLost(link, back.mono));
  assert.strictEqual(M.seenAt(link, back), T0 + 1000);
  // Forward an hour on a live stream that speaks every 2 s: never silent,
  // and durations run on the wall clock the controller's times are on.
  const live = M.newLink();
  M.linkOpened(live, { mono: 1000, wall: T0 });
  M.linkUp(live);
  for (let i = 1; i <= 10; i++) {
    const c = { mono: 1000 + 2000 * i, wall: T0 + 2000 * i + (i > 3 ? hour : 0) };
    M.linkHeard(live, c);
    assert.ok(!M.streamSilent(live, c.mono + 1999), 'record ' + i);
    assert.ok(!M.streamLost(live, c.mono));
    assert.strictEqual(M.seenAt(live, c), c.wall);
  }
  // Silence counts on the monotonic clock only, from the last record or the
  // opening.
  assert.ok(M.streamSilent(live, 21000 + M.STREAM_SILENT_MS));
  assert.ok(!M.streamSilent(live, 21000 + M.STREAM_SILENT_MS - 1));
  const opened = M.newLink();
  M.linkOpened(opened, { mono: 500, wall: T0 });
  assert.ok(M.streamSilent(opened, 500 + M.STREAM_SILENT_MS));
  assert.ok(!M.streamSilent(M.newLink(), 60000));
});

test('the badge: a miner that is not mining is a warning; an accepted share is mining', () => {
  const both = { ...cpuState, miner: 'BOTH', running: ['cpu', 'gpu'] };
  const refused = { ...noPools, offlineSince: T0, refused: 'bad wallet' };
  const gpuHashing = { ...online, lastRate: 23500, lastRateAt: T0 };
  const cases = [
    // CPU facts, GPU facts, label, colour
    [refused, gpuHashing, 'CPU not mining · GPU mining', 'warn'],
    [hashing, refused, 'CPU mining · GPU not mining', 'warn'],
    [refused, refused, 'Not mining', 'warn'],
    [hashing, { ...online, prepSince: T0 }, 'CPU mining · GPU preparing', 'on'],
    [hashing, gpuHashing, 'Mining', 'on'],
    [{}, online, 'Connecting', 'busy'],
    // Shares accepted before the miner's first rate line.
    [{ ...online, accepted: 1 }, { ...online, accepted: 15 }, 'Mining', 'on'],
    [{ ...online, rejected: 3 }, gpuHashing, 'CPU connecting · GPU mining', 'on'],
  ];
  for (const [cpu, gpu, label, cls] of cases) {
    const o = M.overall(both, minersOf(cpu, gpu), M.newBench(), T0 + 5000, false, '');
    assert.deepStrictEqual([o.label, o.cls], [label, cls]);
  }
  assert.strictEqual(M.columnState(rec('cpu', { ...online, accepted: 1 }), T0, 'cpu').text, 'Mining');
});

test('a text from outside is drawn cut to a bound', () => {
  const reason = 'R'.repeat(3900);
  const cut = M.cutText(reason, M.LINE_CHARS);
  assert.strictEqual(cut.length, M.LINE_CHARS);
  assert.ok(cut.endsWith('R…'));
  assert.strictEqual(M.cutText('short', 10), 'short');
  // A character of two UTF-16 units is kept whole or left out.
  assert.strictEqual(M.cutText('abc\u{1F600}def', 5), 'abc…');
  assert.strictEqual(M.cutText('ab\u{1F600}def', 5), 'ab\u{1F600}…');
  const m = rec('cpu', { rejectAt: '14:00:14', rejectReason: reason, shareAt: T0, shareOk: false, shareReason: reason });
  assert.ok(M.rejectText(m).length < 400 && M.rejectText(m).endsWith('…, at 14:00:14'), M.rejectText(m));
  assert.ok(M.shareText(m).length < 400, M.shareText(m));
  const refused = M.overall(cpuState, minersOf({ ...noPools, offlineSince: T0, refused: reason }), M.newBench(), T0, false, '');
  assert.ok(refused.reason.length < 400, refused.reason);
});

test('share marks and their counts are never drawn over each other', () => {
  // 2 minutes of a flood, 1973 to 2004 shares a second, on a chart 300 px
  // wide: the counts' labels are wider than the grouping distance.
  const span = 120000, pw = 300, from = T0;
  const x = (t) => pw * (1 - (T0 + span - t) / span);
  const width = (n) => 6.2 * String(n).length;
  const shares = [];
  for (let i = 0; i < 120; i++) shares.push({ t: T0 + i * 1000, accepted: 1973 + (i % 32), rejected: i % 7 === 0 ? 1 : 0 });
  const marks = M.shareMarks(shares, from, (span * 22) / pw);
  const placed = M.placeMarks(marks, x, width);
  for (const ok of [true, false]) {
    const row = placed.filter((k) => k.ok === ok);
    for (let i = 1; i < row.length; i++) {
      const prev = row[i - 1];
      const right = prev.x + (prev.count > 1 ? M.MARK_LABEL_AT + width(prev.count) : M.MARK_RADIUS);
      assert.ok(row[i].x - M.MARK_RADIUS >= right + M.MARK_GAP, 'marks ' + (i - 1) + ' and ' + i + ' overlap');
    }
  }
  const sum = (list, ok) => list.filter((k) => k.ok === ok).reduce((n, k) => n + k.count, 0);
  assert.strictEqual(sum(placed, true), shares.reduce((n, s) => n + s.accepted, 0));
  assert.strictEqual(sum(placed, false), 18);
  assert.ok(placed.length < marks.length);
});

test('a log reloaded by a new stream says how many lines the page never got', () => {
  let count = { epoch: 0, seen: 0 };
  // The first stream: nothing to say.
  let said = M.backlogSays(count, { epoch: 3, lines: 200, total: 950 }, false);
  assert.deepStrictEqual(said, { count: { epoch: 3, seen: 950 }, missed: 0, text: '' });
  count = { epoch: 3, seen: 1200 };  // it got 250 more lines
  // The same epoch: the lines before the new backlog that it did not get.
  said = M.backlogSays(count, { epoch: 3, lines: 200, total: 5400 }, true);
  assert.strictEqual(said.missed, 4000);
  assert.strictEqual(said.text, '… the log was reloaded: 4,000 lines of the miners\' output were not shown.');
  assert.deepStrictEqual(said.count, { epoch: 3, seen: 5400 });
  // A backlog that overlaps what it got: nothing missed.
  said = M.backlogSays({ epoch: 3, seen: 1200 }, { epoch: 3, lines: 200, total: 1300 }, true);
  assert.deepStrictEqual([said.missed, said.text], [0, '… the log was reloaded.']);
  // A reset it saw moves its epoch on; one that came while it was away does
  // not: then every line before the backlog is one it never got.
  assert.deepStrictEqual(M.countReset({ epoch: 3, seen: 1200 }), { epoch: 4, seen: 0 });
  said = M.backlogSays(M.countReset({ epoch: 3, seen: 1200 }), { epoch: 5, lines: 200, total: 201 }, true);
  assert.strictEqual(said.text, '… the log was reloaded: 1 line of the miners\' output was not shown.');
  assert.strictEqual(M.skippedText(1), '… 1 record of the miners\' output skipped: this page fell behind.');
});

test('the log keeps waiting only the lines it can show, and says which Quarrow left out', () => {
  const ring = M.newRing(500);
  for (let i = 0; i < 100000; i++) M.ringPush(ring, 'line ' + i);
  assert.strictEqual(ring.size, 500);
  assert.strictEqual(ring.dropped, 99500);
  const lines = M.ringTake(ring);
  assert.strictEqual(lines.length, 500);
  assert.strictEqual(lines[0], 'line 99500');
  assert.strictEqual(lines[499], 'line 99999');
  assert.strictEqual(ring.size, 0);
  assert.ok(ring.items.every((x) => x === undefined), 'a taken line is not held');
  M.ringPush(ring, 'late');
  assert.deepStrictEqual(M.ringTake(ring), ['late']);
  assert.strictEqual(M.leftOutText(4321, 100), '… 4,321 lines of the miners\' output left out: more than 100 a second came.');
  assert.strictEqual(M.leftOutText(1, 100), '… 1 line of the miners\' output left out: more than 100 a second came.');
});

if (failures) { console.log(failures + ' failed'); process.exit(1); }
