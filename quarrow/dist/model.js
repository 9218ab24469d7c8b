'use strict';
// What the controller's facts about the miners mean for a person: the page's
// logic without the page. The controller reads the miners' lines; app.js feeds
// this its records and draws the result; node runs it in
// tests/quarrow/page_model_test.js. Every function that depends on time takes
// it from its caller: `now` is the wall clock (ms since 1970), which the
// controller's times are on; the stream's own timers run on a monotonic
// clock (`mono`, performance.now()), which a step of the wall clock does not
// move.
(function (root) {
  // The CPU miner tries its pool again every 5 s, the GPU miner every 3 s: a
  // pool still offline after this long is not a passing hiccup.
  const RETRY_CYCLE_MS = 12000;
  // The hash-rate chart shows this much history.
  const CHART_SPAN_MS = 15 * 60 * 1000;
  // The controller counts shares per second (a chart point is [second,
  // accepted, rejected]); a second counts while any of it is after `from`.
  const SHARE_SECOND_MS = 1000;
  const secondGone = (t, from) => t + SHARE_SECOND_MS <= from;
  // A stream down this long: the page says it cannot see the run.
  const STREAM_GRACE_MS = 1500;
  // Nothing heard this long on an open stream (the controller sends the
  // computer's figures every 2 s): the stream is as good as gone.
  const STREAM_SILENT_MS = 12000;
  // What the page draws of a text from outside (a log line, a pool's reason):
  // at most this many characters, the rest cut with "…".
  const LINE_CHARS = 400;
  const QUOTE_CHARS = 200;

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
      prepLast: 0,        // the last preparation on this computer took (ms, kept across runs)
      rate: 0, avg60: 0, avg15m: 0, max: 0,
      rateKnown: false,
      lastRate: null,     // {v, t}: the last rate above 0
      lastError: '',      // the last error line since the miner last ended or progressed
      exited: null,       // {line, status}: the miner ended by itself, and why
      lastReject: null,   // {time, reason}: the last rejected share
      lastShare: null,    // {ok, diff, ms, reason}: the last answered share
      rateSum: 0, rateCount: 0,  // the run's measured rates, for its average
      accepted: 0, rejected: 0,
      samples: [],        // {t, v}: hash rate over the chart's span
      shares: [],         // {t, accepted, rejected}: shares per second over the chart's span
      runSince: 0, runEnd: 0,  // the run these facts belong to, and its end (0: none)
    };
  }

  // The chart's points of one miner as the controller sent them: a "miner"
  // record is whole ("full": true) or brings what changed since the last one
  // (the members that moved and the new points; a second of shares already
  // sent comes again, whole, when its counts grew). applyFacts costs the
  // members and points a record brings, however long the chart; trimChart,
  // once a frame, drops what has left its span.
  const CHART_POINTS = 900;

  function applyFacts(kept, e) {
    if (!kept || e.full) kept = { fields: {}, samples: [], shares: [] };
    for (const k in e) {
      if (k !== 't' && k !== 'src' && k !== 'full' && k !== 'samples' && k !== 'shares') kept.fields[k] = e[k];
    }
    for (const [t, v] of e.samples || []) kept.samples.push({ t, v });
    const shares = kept.shares;
    for (const [t, accepted, rejected] of e.shares || []) {
      const last = shares[shares.length - 1];
      if (last && last.t === t) { last.accepted = accepted; last.rejected = rejected; }
      else shares.push({ t, accepted, rejected });
    }
    return kept;
  }

  // Drops points older than the chart's span, and the oldest rates past its
  // most; a second of shares stays while any of it is in the span.
  function trimChart(list, now, shares) {
    const from = now - CHART_SPAN_MS;
    const gone = shares ? (p) => secondGone(p.t, from) : (p) => p.t < from;
    let drop = shares ? 0 : Math.max(0, list.length - CHART_POINTS);
    while (drop < list.length && gone(list[drop])) drop++;
    if (drop) list.splice(0, drop);
  }

  // One miner as the page uses it, from what applyFacts kept (null: nothing
  // known); the chart's lists are shared, not copied.
  function minerView(kept) {
    if (!kept) return newMiner();
    const e = kept.fields;
    return {
      net: e.net || '', detail: e.detail || '', cause: e.cause || '', pool: e.pool || '', offlineSince: e.offlineSince || 0,
      threads: e.threads || 0, refused: e.refused || '', loginFailed: e.loginFailed || '',
      prepSince: e.prepSince || 0, prepTook: e.prepTook || 0, prepLast: e.prepLast || 0,
      rate: e.now || 0, avg60: e.avg60 || 0, avg15m: e.avg15m || 0, max: e.max || 0, rateKnown: !!e.rateKnown,
      lastRate: e.lastRate > 0 ? { v: e.lastRate, t: e.lastRateAt } : null,
      lastError: e.lastError || '',
      exited: e.exited ? { line: e.exitLine, status: e.exitStatus } : null,
      lastReject: e.rejectAt ? { time: e.rejectAt, reason: e.rejectReason } : null,
      lastShare: e.shareAt ? { ok: e.shareOk, diff: e.shareDiff, ms: e.shareMs, reason: e.shareReason } : null,
      rateSum: e.rateSum || 0, rateCount: e.rateCount || 0,
      accepted: e.accepted || 0, rejected: e.rejected || 0,
      samples: kept.samples, shares: kept.shares,
      runSince: e.runSince || 0, runEnd: e.runEnd || 0,
    };
  }

  // The benchmark of the CPU miner's facts (a new one when it has none).
  function benchFromFacts(fields) {
    const b = fields && fields.bench;
    if (!b) return newBench();
    return {
      active: !!b.active, done: b.done, total: b.total, secs: b.secs, failed: b.failed,
      result: b.result ? { ...b.result } : null,
    };
  }

  // Text cut to at most max characters, ending in "…" when cut; a character
  // outside the basic plane is never split.
  function cutText(text, max) {
    text = String(text);
    if (text.length <= max) return text;
    let end = max - 1;
    const c = text.charCodeAt(end - 1);
    if (c >= 0xd800 && c <= 0xdbff) end--;
    return text.slice(0, end) + '…';
  }
  const quoted = (text) => cutText(text, QUOTE_CHARS);

  // The last share's answer in words.
  function shareText(m) {
    const s = m.lastShare;
    if (!s) return '-';
    let text = s.ok ? 'accepted' : 'rejected';
    if (s.diff) text += ', diff ' + s.diff;
    if (s.ms) text += ', ' + s.ms + ' ms';
    if (s.reason) text += ' (' + quoted(s.reason) + ')';
    return text;
  }

  function sentence(text) { return /[.!?]$/.test(text) ? text : text + '.'; }

  // 'mining', 'preparing', 'connecting' or 'not mining', with the reason of
  // the last one and the start of a preparation. A miner that ended by itself
  // has the whole sentence about it in `sentence` (src names it).
  function minerStatus(m, now, src) {
    if (m.exited) {
      const who = 'The ' + String(src || '').toUpperCase() + ' miner ';
      const status = m.exited.status || '';
      const line = quoted(m.exited.line || '');
      if (line) return { state: 'not mining', reason: line, sentence: who + 'cannot run: ' + sentence(line) };
      // A signal ended it: it did not stop by itself.
      if (/^signal /.test(status)) return { state: 'not mining', reason: 'it was ended by ' + status, sentence: who + 'was ended by ' + status + '.' };
      return {
        state: 'not mining', reason: 'it stopped by itself' + (status ? ' (' + status + ')' : ''),
        sentence: who + 'stopped by itself' + (status ? ' (' + status + ').' : '.'),
      };
    }
    if (m.refused) return { state: 'not mining', reason: 'the pool refused the login: "' + quoted(m.refused) + '"' };
    if (m.loginFailed && now - m.offlineSince > RETRY_CYCLE_MS) {
      return { state: 'not mining', reason: 'the login to the pool failed (' + quoted(m.loginFailed) + '), and the miner keeps trying' };
    }
    if (m.net === 'offline' && now - m.offlineSince > RETRY_CYCLE_MS) {
      return {
        state: 'not mining',
        reason: 'the pool ' + (m.pool ? quoted(m.pool) + ' ' : '') + 'cannot be reached' + (m.cause ? ' (' + quoted(m.cause) + ')' : '') +
          ', and the miner keeps trying',
      };
    }
    if (m.prepSince) return { state: 'preparing', since: m.prepSince };
    // The GPU miner reports 0 between its rounds on a slow device: a rate
    // reported once counts. The CPU miner prints its first rate after a
    // while: a share the pool accepted says it mines before that.
    if (m.net === 'online' && (m.rateKnown || m.lastRate || m.accepted > 0)) return { state: 'mining' };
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
    return (m.lastReject.reason ? quoted(m.lastReject.reason) : 'no reason given') + ', at ' + m.lastReject.time;
  }

  // ---- the benchmark of the self-test ---------------------------------------
  function newBench() {
    return { active: false, done: 0, total: 0, secs: 0, result: null, failed: '' };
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

  // The page's event stream, as the page tracks it: clock = {mono, wall},
  // the page's two clocks at one moment. How long it has been down or silent
  // is on the monotonic clock; the wall clock only says when the page last
  // heard from the controller.
  //   downSince (mono, 0 while up or before the first failure): since when
  //   the page holds no stream's snapshot; heardAt (mono) and heardWall: the
  //   stream's last record (heardAt also moves when a stream opens: its
  //   silence counts from there).
  function newLink() { return { downSince: 0, heardAt: 0, heardWall: 0 }; }
  function linkHeard(link, clock) { link.heardAt = clock.mono; link.heardWall = clock.wall; }
  function linkOpened(link, clock) { link.heardAt = clock.mono; }
  // A new stream's snapshot is in: the page sees the run again.
  function linkUp(link) { link.downSince = 0; }
  function linkDown(link, clock) { if (!link.downSince) link.downSince = Math.max(clock.mono, 1); }

  // Lost: down for more than a moment; the page then cannot see the run.
  function streamLost(link, mono) {
    return !!link && link.downSince > 0 && mono - link.downSince >= STREAM_GRACE_MS;
  }

  // A stream that has said nothing for too long since it opened or last spoke.
  function streamSilent(link, mono) {
    return !!link && link.heardAt > 0 && mono - link.heardAt >= STREAM_SILENT_MS;
  }

  // The time the page's figures are as of: now while it sees the run, the
  // last word from the controller while it cannot.
  function seenAt(link, clock) {
    return streamLost(link, clock.mono) ? link.heardWall : clock.wall;
  }

  // The badge and the sentences at the top of the page.
  //   label: the badge's text; cls: '', 'on', 'busy', 'warn', 'bad' or
  //   'off' (the run cannot be seen); reason: sentences or ''; info: the
  //   sentences only say what is under way; since: start of a preparation
  //   (0: none); stale: what the page shows is as last known.
  // lost: the page cannot see the run (streamLost); heardText: the time of
  // day it last heard from the controller, as the page writes it ('' when
  // never).
  function overall(st, miners, bench, now, lost, heardText) {
    const minerOf = (s) => miners[s] || newMiner();
    if (lost) {
      return {
        label: 'No connection to Quarrow', cls: 'off', info: false, since: 0, stale: true,
        reason: 'This page has lost its connection to Quarrow and keeps trying to reach it again. ' +
          (heardText ? 'What it shows is as last known at ' + heardText + '.' : 'It has not yet learnt the state of mining.'),
      };
    }
    // Before its first state the page knows nothing of the run.
    if (!st) return { label: 'Connecting', cls: 'busy', reason: '', info: false, since: 0 };
    if (!st.mining) {
      if (!st.error) return { label: 'Stopped', cls: '', reason: '', info: false, since: 0 };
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
      if (s.state === 'preparing') reasons.push(prepSentence(srcs[i], s.since, minerOf(srcs[i]).prepLast, now));
      if (s.state !== 'not mining') return;
      if (s.sentence) { reasons.push(s.sentence); return; }
      const who = srcs.length > 1 ? 'The ' + srcs[i].toUpperCase() + ' miner is not mining: ' : 'Not mining: ';
      reasons.push(who + s.reason + '.');
    });
    const reason = reasons.join(' ');
    const info = !statuses.some((s) => s.state === 'not mining');
    const any = (state) => statuses.some((s) => s.state === state);
    // A miner that is not mining is a warning, whatever the other does.
    const cls = any('not mining') ? 'warn' : any('mining') ? 'on' : 'busy';
    // Miners that do different things are named each with its own.
    if (statuses.some((s) => s.state !== statuses[0].state)) {
      return { label: srcs.map((s, i) => s.toUpperCase() + ' ' + stateWords[statuses[i].state]).join(' · '), cls, reason, info, since: 0 };
    }
    const state = statuses[0].state;
    const label = state.charAt(0).toUpperCase() + state.slice(1);
    const since = state === 'preparing' ? Math.min(...statuses.map((s) => s.since)) : 0;
    return { label, cls, reason, info, since };
  }

  // ---- the log ----------------------------------------------------------------
  // The page counts the log lines of the current log epoch that it got or was
  // told it missed: count = {epoch (0: none known yet), seen}. A "reset"
  // begins the next epoch.
  function countReset(count) {
    return { epoch: count.epoch ? count.epoch + 1 : 0, seen: 0 };
  }

  // A new stream's "backlog" record {epoch, lines, total}: the count from
  // now on, and after a reconnect the line that says the log was reloaded
  // and how many of the epoch's lines the page never got: those before the
  // backlog that it neither saw nor was told it missed (all of them when the
  // epoch began while the page was away).
  function backlogSays(count, e, reconnect) {
    const next = { epoch: e.epoch, seen: e.total };
    if (!reconnect) return { count: next, missed: 0, text: '' };
    const before = e.total - e.lines;
    const missed = Math.max(0, !count.epoch ? 0 : e.epoch === count.epoch ? before - count.seen : before);
    const text = '… the log was reloaded' + (missed > 0 ? ': ' + missed.toLocaleString('en') +
      (missed === 1 ? ' line' : ' lines') + ' of the miners\' output ' + (missed === 1 ? 'was' : 'were') + ' not shown.' : '.');
    return { count: next, missed, text };
  }

  // The words of a "skipped" record's count.
  function skippedText(n) {
    return '… ' + n.toLocaleString('en') + (n === 1 ? ' record' : ' records') +
      ' of the miners\' output skipped: this page fell behind.';
  }

  // The words of the lines that Quarrow left out because more came than it
  // sends a page a second (a "skipped" record with "rate").
  function leftOutText(n, rate) {
    return '… ' + n.toLocaleString('en') + (n === 1 ? ' line' : ' lines') +
      ' of the miners\' output left out: more than ' + rate + ' a second came.';
  }

  // The log's lines waiting to be drawn: only the last max of them can be
  // shown, so a line past that takes the place of the oldest, which is
  // counted in dropped and never kept. Oldest first from ringTake.
  function newRing(max) { return { items: new Array(max), start: 0, size: 0, dropped: 0 }; }
  function ringPush(ring, item) {
    const max = ring.items.length;
    if (ring.size < max) {
      ring.items[(ring.start + ring.size++) % max] = item;
      return;
    }
    ring.items[ring.start] = item;
    ring.start = (ring.start + 1) % max;
    ring.dropped++;
  }
  function ringTake(ring) {
    const max = ring.items.length;
    const out = [];
    for (let i = 0; i < ring.size; i++) {
      const at = (ring.start + i) % max;
      out.push(ring.items[at]);
      ring.items[at] = undefined;
    }
    ring.start = 0;
    ring.size = 0;
    return out;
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

  // The miners of a run: those the controller has facts of (every miner
  // that ran in it, also one that a later Start left out), else the ones
  // chosen.
  function runSources(kept, st) {
    const ran = ['cpu', 'gpu'].filter((s) => kept && kept[s]);
    return ran.length ? ran : sourcesOf(st);
  }

  // One line about a run that has ended: each miner of it with its own
  // counts and the average of the rates it reported.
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

  // The share marks of a chart from its seconds of shares: shares of one
  // kind closer than `ms` to the first of a mark are counted in it,
  // {t, ok, count}; a second counts while any of it is after `from`.
  function shareMarks(shares, from, ms) {
    const marks = [];
    const open = { true: null, false: null };
    for (const s of shares) {
      if (secondGone(s.t, from)) continue;
      for (const ok of [true, false]) {
        const n = ok ? s.accepted : s.rejected;
        if (!(n > 0)) continue;
        const mark = open[ok];
        if (mark && s.t - mark.t < ms) { mark.count += n; continue; }
        open[ok] = { t: s.t, ok, count: n };
        marks.push(open[ok]);
      }
    }
    return marks;
  }

  // The share marks as drawn, each on its row (accepted, rejected): a mark
  // at x(t), MARK_RADIUS px each side, with its count MARK_LABEL_AT px to its
  // right when above 1, labelWidth(count) px wide. A mark that would touch
  // the one before it on its row, or that one's count, is merged into it:
  // no two marks or counts are drawn over each other, and every share stays
  // counted. Gives {t, ok, count, x}.
  const MARK_RADIUS = 5;
  const MARK_LABEL_AT = 6;
  const MARK_GAP = 3;
  function placeMarks(marks, x, labelWidth) {
    const placed = [];
    const last = { true: null, false: null };
    const right = (k) => k.x + (k.count > 1 ? MARK_LABEL_AT + labelWidth(k.count) : MARK_RADIUS);
    for (const k of marks) {
      const at = x(k.t);
      const prev = last[k.ok];
      if (prev && at - MARK_RADIUS < right(prev) + MARK_GAP) { prev.count += k.count; continue; }
      last[k.ok] = { t: k.t, ok: k.ok, count: k.count, x: at };
      placed.push(last[k.ok]);
    }
    return placed;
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
    RETRY_CYCLE_MS, CHART_SPAN_MS, CHART_POINTS, STREAM_GRACE_MS, STREAM_SILENT_MS, LINE_CHARS, hiddenLine,
    newLink, linkHeard, linkOpened, linkUp, linkDown, streamLost, streamSilent, seenAt, cutText,
    MARK_RADIUS, MARK_LABEL_AT, MARK_GAP, placeMarks,
    runSources, countReset, backlogSays, skippedText, leftOutText, newRing, ringPush, ringTake,
    newMiner, applyFacts, trimChart, minerView,
    benchFromFacts, shareText,
    minerStatus, columnState, rateText, rejectText, prepSentence, newBench, benchStatus, benchStoppedText,
    benchProgress, sourcesOf, overall, rate, axisRate, duration, runSummary, niceMax, chartAxis, shareMarks, emptyChartText, chartWords,
  };
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.QdxModel = api;
})(this);
