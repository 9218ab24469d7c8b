'use strict';
// What the miners' events and log lines mean for a person: the page's logic
// without the page. app.js feeds it and draws the result; node runs it in
// tests/quarrow/page_model_test.js. Every function that depends on time takes
// `now` (milliseconds since 1970) from its caller.
(function (root) {
  // The CPU miner tries its pool again every 5 s, the GPU miner every 3 s: a
  // pool still offline after this long is not a passing hiccup.
  const RETRY_CYCLE_MS = 12000;
  // The hash-rate chart shows this much history.
  const CHART_SPAN_MS = 15 * 60 * 1000;

  // Lines of the miners' output that the controller makes no event of, or
  // whose event does not reach a page that opened late (the stream's backlog
  // holds log lines only).
  const cpuRules = [
    [/\buse pool (\S+)/, (m) => ({ kind: 'online', detail: m[1] })],
    // The pool answered the login with something the miner cannot use.
    [/\blogin error code: (-?\d+)/, (m) => ({ kind: 'loginFailed', reason: 'login error code: ' + m[1] })],
    // "<host:port> <address> connect error: ...": the pool, then the address it resolved to.
    [/(?:(\S+:\d+) (?:\S+ )?)?\b(connect error|read error|DNS error|login error|no active pools)(.*)/,
      (m) => ({ kind: 'offline', detail: (m[2] + m[3]).trim(), pool: m[1] || '' })],
    [/\bREADY threads (\d+)\/\d+/, (m) => ({ kind: 'ready', threads: Number(m[1]) })],
  ];
  const cpuFacts = [
    // The pool's answer to the login was an error object: its message.
    [/\berror: "(.*)", code: -?\d+$/, (m) => ({ kind: 'refused', reason: m[1] })],
    [/\binit dataset\b/, () => ({ kind: 'prepStart' })],
    [/\bdataset ready\b|\bswitching to slow mode\b/, () => ({ kind: 'prepDone' })],
    [/\bstart benchmark hashes\b/, () => ({ kind: 'benchStart' })],
    [/\bbench\s+(\d+(?:\.\d+)?)% (\d+)\/(\d+) \((\d+(?:\.\d+)?)s\)/,
      (m) => ({ kind: 'benchProgress', done: Number(m[2]), total: Number(m[3]), secs: Number(m[4]) })],
    [/\bbenchmark finished in (\d+(?:\.\d+)?) seconds \((\d+(?:\.\d+)?) h\/s\) hash sum = ([0-9A-Fa-f]+)/,
      (m) => ({ kind: 'benchDone', secs: Number(m[1]), rate: Number(m[2]), sum: m[3] })],
    [/\bhash sum mismatch, expected ([0-9A-Fa-f]+)/, (m) => ({ kind: 'benchMismatch', expected: m[1] })],
    [/\bbenchmark failed: "?(.*?)"?$/, (m) => ({ kind: 'benchFailed', text: m[1] })],
    [/\bpress Ctrl\+C to exit\b/, () => ({ kind: 'benchExit' })],
  ];
  const gpuRules = [
    [/Established connection to (\S+)/, (m) => ({ kind: 'online', detail: m[1] })],
    [/(Disconnected from|No connection|Unable to connect|Error {1,2}connecting|Could not resolve)(.*)/,
      (m) => ({ kind: 'offline', detail: (m[1] + m[2]).trim() })],
  ];
  const gpuFacts = [
    [/\bnot authorized : (.*)$/, (m) => ({ kind: 'refused', reason: m[1].trim() })],
    [/\bGenerating .*DAG\b/, () => ({ kind: 'prepStart' })],
    [/\bof DAG data generated in\b/, () => ({ kind: 'prepDone' })],
  ];

  // The facts of one log line, in the order they apply.
  function logFacts(src, line) {
    const facts = [];
    if (src !== 'cpu' && src !== 'gpu') return facts;
    const rules = src === 'cpu' ? cpuRules.concat(cpuFacts) : gpuRules.concat(gpuFacts);
    for (const [re, make] of rules) {
      const m = re.exec(line);
      if (m) { facts.push(make(m)); break; }
    }
    return facts;
  }

  // ---- one miner ------------------------------------------------------------
  function newMiner() {
    return {
      net: '',            // '', 'online' or 'offline'
      detail: '',         // the pool, or the last offline text
      cause: '',          // the last offline text that names a cause
      pool: '',           // the pool's address, when a line named it
      threads: 0,         // hashing threads that started
      offlineSince: 0,    // first offline report since the pool was last online
      refused: '',        // the pool's reason for refusing the login
      loginFailed: '',    // the miner's reason for failing the login
      prepSince: 0,       // dataset preparation under way since
      rate: 0, avg60: 0, avg15m: 0, max: 0,
      rateKnown: false,
      rateSum: 0, rateCount: 0,  // the run's measured rates, for its average
      accepted: 0, rejected: 0,
      samples: [],        // {t, v}: hash rate over the chart's span
      shares: [],         // {t, ok}: shares over the chart's span
    };
  }

  function netOnline(m, detail) {
    m.net = 'online';
    m.detail = detail || m.detail;
    if (detail) m.pool = detail;
    m.offlineSince = 0;
    m.refused = '';
    m.loginFailed = '';
  }

  function netOffline(m, detail, now) {
    if (m.net !== 'offline') m.offlineSince = now;
    m.net = 'offline';
    m.detail = detail || '';
    if (detail && !/^no active pools/.test(detail)) m.cause = detail;
  }

  function applyNet(m, e, now) {
    if (e.status === 'online') netOnline(m, e.detail);
    else netOffline(m, e.detail, now);
  }

  function applyFact(m, f, now) {
    switch (f.kind) {
      case 'online': netOnline(m, f.detail); break;
      case 'offline': netOffline(m, f.detail, now); if (f.pool) m.pool = f.pool; break;
      case 'ready': m.threads = f.threads; break;
      // A refusal counts only before the login succeeded.
      case 'refused': if (m.net !== 'online') m.refused = f.reason || 'no reason given'; break;
      case 'loginFailed': netOffline(m, f.reason, now); m.loginFailed = f.reason; break;
      case 'prepStart': if (!m.prepSince) m.prepSince = now; break;
      case 'prepDone': m.prepSince = 0; break;
      default: break;
    }
  }

  function trimOld(list, now) {
    const from = now - CHART_SPAN_MS;
    let i = 0;
    while (i < list.length && list[i].t < from) i++;
    if (i) list.splice(0, i);
  }

  function applyHashrate(m, e, now) {
    m.rate = e.now; m.avg60 = e.avg60; m.avg15m = e.avg15m; m.max = e.max;
    m.rateKnown = e.now > 0 || e.avg60 > 0;
    // A miner that hashes is past its preparation, whatever its log said.
    if (e.now > 0) { m.rateSum += e.now; m.rateCount++; m.prepSince = 0; }
    // An unknown rate ("n/a") leaves a gap in the chart, not a zero.
    m.samples.push({ t: now, v: e.now > 0 ? e.now : null });
    trimOld(m.samples, now);
    trimOld(m.shares, now);
  }

  function applyShare(m, e, now) {
    m.accepted = e.accepted;
    m.rejected = e.rejected;
    m.shares.push({ t: now, ok: !!e.ok });
    trimOld(m.shares, now);
  }

  // 'mining', 'preparing', 'connecting' or 'not mining', with the reason of
  // the last one and the start of a preparation.
  function minerStatus(m, now) {
    if (m.refused) return { state: 'not mining', reason: 'the pool refused the login: "' + m.refused + '"' };
    if (m.loginFailed && now - m.offlineSince > RETRY_CYCLE_MS) {
      return { state: 'not mining', reason: 'the login to the pool failed (' + m.loginFailed + '), and the miner keeps trying' };
    }
    if (m.net === 'offline' && now - m.offlineSince > RETRY_CYCLE_MS) {
      return {
        state: 'not mining',
        reason: 'the pool ' + (m.pool ? m.pool + ' ' : '') + 'cannot be reached' + (m.cause ? ' (' + m.cause + ')' : '') +
          ', and the miner keeps trying',
      };
    }
    if (m.prepSince) return { state: 'preparing', since: m.prepSince };
    if (m.net === 'online' && m.rateKnown) return { state: 'mining' };
    return { state: 'connecting' };
  }

  // ---- the benchmark of the self-test ---------------------------------------
  function newBench() {
    return { active: false, done: 0, total: 0, secs: 0, result: null, failed: '' };
  }

  function applyBench(b, f) {
    switch (f.kind) {
      case 'benchStart': Object.assign(b, newBench(), { active: true }); break;
      case 'benchProgress': b.active = true; b.done = f.done; b.total = f.total; b.secs = f.secs; break;
      case 'benchDone':
        b.active = true; b.done = b.total || b.done;
        b.result = { secs: f.secs, rate: f.rate, sum: f.sum.toUpperCase(), matched: null, expected: '' };
        break;
      case 'benchMismatch': if (b.result) { b.result.matched = false; b.result.expected = f.expected.toUpperCase(); } break;
      case 'benchFailed': b.active = true; if (!b.result) b.failed = f.text; break;
      // The miner prints a wrong sum's line between its result and this one.
      case 'benchExit': if (b.result && b.result.matched === null) b.result.matched = true; break;
      default: break;
    }
  }

  // Progress of a run: fraction done, hashes per second and seconds left
  // (null while unknown).
  function benchProgress(b) {
    const fraction = b.total > 0 ? Math.min(1, b.done / b.total) : 0;
    const rate = b.secs > 0 ? b.done / b.secs : 0;
    const left = rate > 0 && b.total > b.done ? (b.total - b.done) / rate : (b.total > 0 && b.done >= b.total ? 0 : null);
    return { fraction, rate, left };
  }

  // ---- the whole ------------------------------------------------------------
  function sourcesOf(st) {
    const miner = String((st && st.miner) || 'CPU').toUpperCase();
    if (miner === 'BOTH') return ['cpu', 'gpu'];
    return miner === 'GPU' ? ['gpu'] : ['cpu'];
  }

  const pauseWords = {
    battery: 'Paused: the computer is on battery power. Mining starts again by itself when it is plugged in.',
    thermal: 'Paused: the computer is running hot. Mining starts again by itself once it has cooled down.',
  };

  // The badge and the sentence at the top of the page.
  //   label: the badge's text; cls: '', 'on', 'busy', 'warn' or 'bad';
  //   reason: one sentence or ''; since: start of a preparation (0: none).
  function overall(st, miners, bench, now) {
    if (!st || !st.mining) return { label: 'Stopped', cls: '', reason: '', since: 0 };
    if (st.paused) return { label: 'Paused', cls: 'warn', reason: pauseWords[st.paused] || 'Paused: ' + st.paused + '.', since: 0 };
    if (bench && bench.active) {
      if (bench.result) {
        return bench.result.matched === false
          ? { label: 'Benchmark failed', cls: 'bad', reason: 'The benchmark ended with a wrong hash sum.', since: 0 }
          : { label: 'Benchmark done', cls: 'on', reason: '', since: 0 };
      }
      if (bench.failed) return { label: 'Benchmark failed', cls: 'bad', reason: 'The benchmark failed: ' + bench.failed + '.', since: 0 };
      const prep = miners.cpu && miners.cpu.prepSince;
      return { label: prep ? 'Benchmark: preparing' : 'Benchmark', cls: 'busy', reason: '', since: prep || 0 };
    }
    const srcs = sourcesOf(st);
    const statuses = srcs.map((s) => minerStatus(miners[s] || newMiner(), now));
    const reasons = [];
    statuses.forEach((s, i) => {
      if (s.state !== 'not mining') return;
      const who = srcs.length > 1 ? 'The ' + srcs[i].toUpperCase() + ' miner is not mining: ' : 'Not mining: ';
      reasons.push(who + s.reason + '.');
    });
    const reason = reasons.join(' ');
    if (statuses.some((s) => s.state === 'mining')) return { label: 'Mining', cls: 'on', reason, since: 0 };
    const prep = statuses.find((s) => s.state === 'preparing');
    if (prep) return { label: 'Preparing', cls: 'busy', reason, since: prep.since };
    if (statuses.every((s) => s.state === 'not mining')) return { label: 'Not mining', cls: 'warn', reason, since: 0 };
    return { label: 'Connecting', cls: 'busy', reason, since: 0 };
  }

  // ---- words and numbers ----------------------------------------------------
  function rate(h) {
    if (!(h > 0)) return '-';
    const units = ['H/s', 'kH/s', 'MH/s', 'GH/s', 'TH/s'];
    let i = 0;
    while (h >= 1000 && i < units.length - 1) { h /= 1000; i++; }
    return h.toFixed(h >= 100 ? 0 : 2) + ' ' + units[i];
  }

  function duration(ms) {
    let s = Math.max(0, Math.round(ms / 1000));
    if (s < 60) return s + ' s';
    const h = Math.floor(s / 3600);
    const min = Math.floor((s % 3600) / 60);
    s %= 60;
    return h ? h + ' h ' + min + ' min' : min + ' min ' + s + ' s';
  }

  // One line about a run that has ended.
  function runSummary(startMs, endMs, miners, srcs) {
    const parts = srcs.map((src) => {
      const m = miners[src] || newMiner();
      const avg = m.rateCount ? rate(m.rateSum / m.rateCount) : 'no hash rate measured';
      return (srcs.length > 1 ? src.toUpperCase() + ' ' : '') + m.accepted + ' accepted, ' + m.rejected +
        ' rejected, average ' + avg;
    });
    return 'Last run: ' + duration(endMs - startMs) + '; ' + parts.join('; ') + '.';
  }

  // The chart's vertical scale: a round number at or above the largest value.
  function niceMax(v) {
    if (!(v > 0)) return 1;
    const p = Math.pow(10, Math.floor(Math.log10(v)));
    for (const k of [1, 1.5, 2, 2.5, 3, 4, 5, 6, 8, 10]) if (k * p >= v) return k * p;
    return 10 * p;
  }

  // The chart's time axis: from the oldest point it holds (at least two
  // minutes, at most the whole span) to now, in whole minutes, with a tick
  // every `step` milliseconds.
  function chartAxis(miners, now) {
    let oldest = now;
    for (const m of Object.values(miners)) {
      for (const list of [m.samples, m.shares]) {
        if (list.length && list[0].t < oldest) oldest = list[0].t;
      }
    }
    const minute = 60000;
    const span = Math.min(CHART_SPAN_MS, Math.max(2 * minute, Math.ceil((now - oldest) / minute) * minute));
    const step = span <= 4 * minute ? minute : span <= 10 * minute ? 2 * minute : 5 * minute;
    return { span, step };
  }

  const api = {
    RETRY_CYCLE_MS, CHART_SPAN_MS, logFacts, newMiner, applyNet, applyFact, applyHashrate, applyShare,
    minerStatus, newBench, applyBench, benchProgress, sourcesOf, overall, rate, duration, runSummary, niceMax, chartAxis,
  };
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.QdxModel = api;
})(this);
