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
    [/\bdataset ready \((\d+) ms\)/, (m) => ({ kind: 'prepDone', ms: Number(m[1]) })],
    [/\bdataset ready\b|\bswitching to slow mode\b/, () => ({ kind: 'prepDone', ms: 0 })],
    [/\brejected \(\d+\/\d+\) diff \S+(?:\s+"([^"]*)")?/, (m, line) => ({ kind: 'rejected', reason: m[1] || '', time: lineTime(line) })],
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
    [/\bof DAG data generated in (\d+) ms\b/, (m) => ({ kind: 'prepDone', ms: Number(m[1]) })],
    // The pool's reason comes on the line before the rejection.
    [/\bReject reason\s*:\s*(.*)$/, (m) => ({ kind: 'rejectReason', reason: m[1].trim() })],
    // A latency of 1000 ms or more follows the word without a blank.
    [/\*\*Rejected(?![A-Za-z])/, (m, line) => ({ kind: 'rejected', reason: '', time: lineTime(line) })],
  ];
  // The controller's own lines about a miner that ended by itself.
  const appFacts = [
    [/\bquarrow {2}The (CPU|GPU) miner stopped by itself \((.*)\)\. Starting it again\b/,
      (m) => ({ kind: 'exited', src: m[1].toLowerCase(), status: m[2] })],
    [/\bquarrow {2}The (CPU|GPU) miner stopped \d+ times in a row\b/, (m) => ({ kind: 'exited', src: m[1].toLowerCase(), status: '' })],
  ];

  // The time of day a miner printed on its line ("HH:MM:SS"), or ''.
  function lineTime(line) {
    const m = /^\[\d{4}-\d\d-\d\d (\d\d:\d\d:\d\d)/.exec(line) || /^\s*\S{1,2}\s+(\d\d:\d\d:\d\d)\b/.exec(line);
    return m ? m[1] : '';
  }

  // A line's message without the miner's time stamp and tag.
  function lineMessage(line) {
    return line.replace(/^\[\d{4}-\d\d-\d\d [^\]]*\]\s+\S+\s+/, '').replace(/^\s*\S{1,2}\s+\d\d:\d\d:\d\d\s+/, '')
      .replace(/^Error:\s*/, '').trim();
  }

  // Lines that tell why a miner cannot go on; share results are not among them.
  const errorRE = /\b(error|errors|failed|failure|fatal|cannot|can't|could not|unable to|invalid|not found|denied|no usable)\b/i;
  const shareRE = /\b(accepted|rejected)\b|\bReject reason\b/i;

  // The facts of one log line, in the order they apply. Facts of the
  // controller's lines name the miner they are about in `src`.
  function logFacts(src, line) {
    const facts = [];
    const rules = src === 'cpu' ? cpuRules.concat(cpuFacts) : src === 'gpu' ? gpuRules.concat(gpuFacts) : src === 'app' ? appFacts : [];
    for (const [re, make] of rules) {
      const m = re.exec(line);
      if (m) { facts.push(make(m, line)); break; }
    }
    if ((src === 'cpu' || src === 'gpu') && errorRE.test(line) && !shareRE.test(line)) {
      const text = lineMessage(line);
      if (text) facts.push({ kind: 'errorLine', text });
    }
    return facts;
  }

  // Lines of the miners' output that mean nothing in the window: the CPU
  // miner's key hints work only on a terminal.
  function hiddenLine(src, line) {
    return src === 'cpu' && /^\s*\* COMMANDS\s/.test(line);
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
      prepTook: 0,        // the last preparation took (ms, as the miner said)
      rate: 0, avg60: 0, avg15m: 0, max: 0,
      rateKnown: false,
      lastRate: null,     // {v, t}: the last rate above 0
      lastError: '',      // the last error line since the miner last ended or progressed
      exited: null,       // {line, status}: the miner ended by itself, and why
      pendingReject: '',  // the pool's reason for the rejection that follows
      lastReject: null,   // {time, reason}: the last rejected share
      rateSum: 0, rateCount: 0,  // the run's measured rates, for its average
      accepted: 0, rejected: 0,
      samples: [],        // {t, v}: hash rate over the chart's span
      shares: [],         // {t, ok}: shares over the chart's span
    };
  }

  // Signs of life of a miner that ended: it runs again.
  function progressed(m) {
    m.exited = null;
    m.lastError = '';
  }

  function netOnline(m, detail) {
    progressed(m);
    m.net = 'online';
    m.detail = detail || m.detail;
    if (detail) m.pool = detail;
    m.offlineSince = 0;
    m.refused = '';
    m.loginFailed = '';
  }

  function netOffline(m, detail, now) {
    m.exited = null;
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
      case 'ready': m.threads = f.threads; m.exited = null; break;
      // A refusal counts only before the login succeeded.
      case 'refused': if (m.net !== 'online') m.refused = f.reason || 'no reason given'; break;
      case 'loginFailed': netOffline(m, f.reason, now); m.loginFailed = f.reason; break;
      case 'prepStart': m.exited = null; if (!m.prepSince) m.prepSince = now; break;
      case 'prepDone': m.prepSince = 0; if (f.ms > 0) m.prepTook = f.ms; break;
      case 'rejectReason': m.pendingReject = f.reason; break;
      case 'rejected':
        m.lastReject = { time: f.time || new Date(now).toTimeString().slice(0, 8), reason: f.reason || m.pendingReject };
        m.pendingReject = '';
        break;
      case 'errorLine': m.lastError = f.text; break;
      case 'exited':
        // The sixth quick end has no line of its own: the earlier one stands.
        m.exited = {
          line: m.lastError || (m.exited ? m.exited.line : ''),
          status: f.status || (m.exited ? m.exited.status : ''),
        };
        m.lastError = '';
        break;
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
    if (e.now > 0) {
      m.rateSum += e.now; m.rateCount++; m.prepSince = 0;
      m.lastRate = { v: e.now, t: now };
      progressed(m);
    }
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

  function sentence(text) { return /[.!?]$/.test(text) ? text : text + '.'; }

  // 'mining', 'preparing', 'connecting' or 'not mining', with the reason of
  // the last one and the start of a preparation. A miner that ended by itself
  // has the whole sentence about it in `sentence` (src names it).
  function minerStatus(m, now, src) {
    if (m.exited) {
      const who = 'The ' + String(src || '').toUpperCase() + ' miner ';
      return m.exited.line
        ? { state: 'not mining', reason: m.exited.line, sentence: who + 'cannot run: ' + sentence(m.exited.line) }
        : {
          state: 'not mining', reason: 'it stopped by itself' + (m.exited.status ? ' (' + m.exited.status + ')' : ''),
          sentence: who + 'stopped by itself' + (m.exited.status ? ' (' + m.exited.status + ').' : '.'),
        };
    }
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
    // The GPU miner reports 0 between its rounds on a slow device: a rate
    // reported once counts.
    if (m.net === 'online' && (m.rateKnown || m.lastRate)) return { state: 'mining' };
    return { state: 'connecting' };
  }

  const prepared = { cpu: 'the RandomX dataset', gpu: 'the DAG' };

  // The sentence about a preparation under way: what is prepared, for how
  // long so far, and how long it took last time on this computer (ms, 0 when
  // never measured here).
  function prepSentence(src, since, lastMs, now) {
    const what = src === 'gpu'
      ? 'The GPU miner is building the DAG, the data set Ethash hashes over, before it can mine: '
      : 'The CPU miner is building the RandomX dataset it hashes over, before it can mine: ';
    return what + duration(now - since) + ' so far. ' + (lastMs > 0
      ? 'Last time it took ' + duration(lastMs) + ' on this computer.'
      : 'It has not been built on this computer before, so there is no earlier time to go by.');
  }

  // A miner's own column: its state in words, and the class of its colour.
  function columnState(m, now, src) {
    const s = minerStatus(m, now, src);
    if (s.state === 'not mining') return { text: 'Not mining: ' + sentence(s.reason), cls: 'offline' };
    if (s.state === 'preparing') {
      return { text: 'Preparing ' + (prepared[src] || 'its data') + ': ' + duration(now - s.since) + ' so far', cls: 'waiting' };
    }
    if (s.state === 'mining') {
      const built = m.prepTook ? ' (' + (src === 'gpu' ? 'DAG' : 'dataset') + ' built in ' + duration(m.prepTook) + ')' : '';
      return { text: 'Mining' + built, cls: 'online' };
    }
    return { text: 'Connecting', cls: 'waiting' };
  }

  // The hash rate a miner reported last: the current one, or the last one
  // above 0 with its age.
  function rateText(m, now) {
    if (m.rate > 0) return rate(m.rate);
    if (m.lastRate) return rate(m.lastRate.v) + ' (reported ' + duration(now - m.lastRate.t) + ' ago)';
    return 'not reported yet';
  }

  // The last rejected share: its reason and the time the miner printed.
  function rejectText(m) {
    if (!m.lastReject) return '-';
    return (m.lastReject.reason || 'no reason given') + ', at ' + m.lastReject.time;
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

  // 'idle', 'running', 'done', 'failed', or 'stopped' (by Stop, before a result).
  function benchStatus(b, mining) {
    if (!b.active) return 'idle';
    if (b.result) return 'done';
    if (b.failed) return 'failed';
    return mining ? 'running' : 'stopped';
  }

  function benchStoppedText(b) {
    if (!b.done) return 'The self-test was stopped before the miner reported any hashes.';
    return 'The self-test was stopped after ' + b.done.toLocaleString('en') +
      (b.total ? ' of ' + b.total.toLocaleString('en') : '') + ' hashes.';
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

  const stateWords = { mining: 'mining', preparing: 'preparing', connecting: 'connecting', 'not mining': 'not mining' };

  // The badge and the sentences at the top of the page.
  //   label: the badge's text; cls: '', 'on', 'busy', 'warn' or 'bad';
  //   reason: sentences or ''; info: the sentences only say what is under
  //   way; since: start of a preparation (0: none).
  // prepTimes: per source, how long its last preparation took here (ms).
  function overall(st, miners, bench, now, prepTimes) {
    const minerOf = (s) => miners[s] || newMiner();
    if (!st || !st.mining) {
      if (!st || !st.error) return { label: 'Stopped', cls: '', reason: '', info: false, since: 0 };
      // Mining was switched off by a failure: what the miners said first.
      const why = sourcesOf(st).map((s) => minerStatus(minerOf(s), now, s)).filter((s) => s.sentence).map((s) => s.sentence);
      return { label: 'Not mining', cls: 'bad', reason: why.concat(st.error).join(' '), info: false, since: 0 };
    }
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
    const statuses = srcs.map((s) => minerStatus(minerOf(s), now, s));
    const reasons = [];
    statuses.forEach((s, i) => {
      if (s.state === 'preparing') reasons.push(prepSentence(srcs[i], s.since, (prepTimes && prepTimes[srcs[i]]) || 0, now));
      if (s.state !== 'not mining') return;
      if (s.sentence) { reasons.push(s.sentence); return; }
      const who = srcs.length > 1 ? 'The ' + srcs[i].toUpperCase() + ' miner is not mining: ' : 'Not mining: ';
      reasons.push(who + s.reason + '.');
    });
    const reason = reasons.join(' ');
    const info = !statuses.some((s) => s.state === 'not mining');
    const any = (state) => statuses.some((s) => s.state === state);
    const cls = any('mining') ? 'on' : statuses.every((s) => s.state === 'not mining') ? 'warn' : 'busy';
    // Miners that do different things are named each with its own.
    if (statuses.some((s) => s.state !== statuses[0].state)) {
      return { label: srcs.map((s, i) => s.toUpperCase() + ' ' + stateWords[statuses[i].state]).join(' · '), cls, reason, info, since: 0 };
    }
    const state = statuses[0].state;
    const label = state.charAt(0).toUpperCase() + state.slice(1);
    const since = state === 'preparing' ? Math.min(...statuses.map((s) => s.since)) : 0;
    return { label, cls, reason, info, since };
  }

  // ---- words and numbers ----------------------------------------------------
  function rate(h) {
    if (!(h > 0)) return '-';
    const units = ['H/s', 'kH/s', 'MH/s', 'GH/s', 'TH/s'];
    let i = 0;
    while (h >= 1000 && i < units.length - 1) { h /= 1000; i++; }
    return h.toFixed(h >= 100 ? 0 : 2) + ' ' + units[i];
  }

  // A value of a chart's scale: round numbers without trailing zeros.
  function axisRate(h) {
    if (!(h > 0)) return '0';
    const units = ['H/s', 'kH/s', 'MH/s', 'GH/s', 'TH/s'];
    let i = 0;
    while (h >= 1000 && i < units.length - 1) { h /= 1000; i++; }
    return Number(h.toPrecision(3)) + ' ' + units[i];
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
      const avg = m.rateCount ? 'average ' + rate(m.rateSum / m.rateCount) : 'no hash rate was measured';
      return (srcs.length > 1 ? src.toUpperCase() + ' ' : '') + m.accepted + ' accepted, ' + m.rejected +
        ' rejected, ' + avg;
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

  // The share marks of a chart: shares of one kind closer than `ms` to the
  // first of a mark are counted in it, {t, ok, count}.
  function shareMarks(shares, from, ms) {
    const marks = [];
    const open = { true: null, false: null };
    for (const s of shares) {
      if (s.t < from) continue;
      const mark = open[!!s.ok];
      if (mark && s.t - mark.t < ms) { mark.count++; continue; }
      open[!!s.ok] = { t: s.t, ok: !!s.ok, count: 1 };
      marks.push(open[!!s.ok]);
    }
    return marks;
  }

  // What one miner's chart shows, in words (its label for screen readers).
  // What an empty chart says: a miner of a run that still may mine waits for
  // its first rate; a stopped run or a miner that cannot mine has none.
  function emptyChartText(running, status) {
    return running && status.state !== 'not mining' ? 'waiting for the first hash rate' : 'no hash rate: not mining';
  }

  function chartWords(src, span, max, marks, any, empty) {
    let text = src.toUpperCase() + ' hash rate, last ' + Math.round(span / 60000) + ' min, ' +
      (any ? 'on its own scale from 0 to ' + axisRate(max) : empty);
    if (marks.length) {
      const count = (ok) => marks.filter((k) => k.ok === ok).reduce((n, k) => n + k.count, 0);
      const most = Math.max(...marks.map((k) => k.count));
      text += '; shares: ' + count(true) + ' accepted and ' + count(false) + ' rejected in ' + marks.length +
        (marks.length === 1 ? ' mark' : ' marks') + (most > 1 ? ', up to ' + most + ' in one mark' : '');
    }
    return text + '.';
  }

  const api = {
    RETRY_CYCLE_MS, CHART_SPAN_MS, logFacts, hiddenLine, lineTime, newMiner, applyNet, applyFact, applyHashrate, applyShare,
    minerStatus, columnState, rateText, rejectText, prepSentence, newBench, applyBench, benchStatus, benchStoppedText,
    benchProgress, sourcesOf, overall, rate, axisRate, duration, runSummary, niceMax, chartAxis, shareMarks, emptyChartText, chartWords,
  };
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.QdxModel = api;
})(this);
