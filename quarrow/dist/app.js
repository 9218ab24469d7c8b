'use strict';
// The page of the Quarrow window: keeps the settings, calls the window's functions
// (qdxInfo, qdxStatus, qdxStart, qdxStop) and shows the live event stream. What
// the events mean is decided in model.js; this file draws it.
(function () {
  const M = window.QdxModel;
  const SETTINGS_KEY = 'qdx.settings';
  const MAX_LOG_LINES = 500;
  // A note pinned over the log stays until newer lines have been in view
  // this long.
  const NOTE_MS = 8000;
  const WORKER_MAX = 32;
  const $ = (id) => document.getElementById(id);
  const hasBridge = typeof window.qdxStart === 'function' && typeof window.qdxStop === 'function';

  // Writes only what changed: a write of the same value still costs the
  // engine a new style and layout.
  function setText(id, text) { const el = $(id); if (el && el.textContent !== text) el.textContent = text; }
  function setClass(el, cls) { if (el.className !== cls) el.className = cls; }
  function setHidden(el, hidden) { if (el.hidden !== hidden) el.hidden = hidden; }

  // ---- what the page knows ----------------------------------------------------
  let st = null;                 // the last "state" record; none before the stream's first
  let kept = { cpu: null, gpu: null };  // what the controller's "miner" records said (M.applyFacts)
  let miners = { cpu: M.newMiner(), gpu: M.newMiner() };  // the same as the page uses it
  let health = null;             // the last "health" record
  let metrics = null;            // the last "metrics" record
  let bench = M.newBench();
  let selfTest = false;
  let starting = false;          // a start call is under way
  // The event stream (M.newLink): down since, last heard.
  const link = M.newLink();
  let streams = 0;               // streams opened so far
  // The page's clocks: the stream's timers on the monotonic one, which a step
  // of the wall clock does not move.
  const clock = () => ({ mono: performance.now(), wall: Date.now() });
  // The log's lines of the current log epoch that the page got or was told
  // it missed, to tell after a reconnect how many it never showed.
  let logCount = { epoch: 0, seen: 0 };

  // ---- settings -------------------------------------------------------------
  function readForm() {
    const miner = document.querySelector('input[name=miner]:checked');
    const toInt = (v) => { const n = parseInt(v, 10); return Number.isFinite(n) ? n : 0; };
    return {
      symbol: $('symbol').value,
      address: $('address').value,
      workerName: $('workerName').value,
      referralCode: $('referralCode').value,
      miner: miner ? miner.value : 'CPU',
      threads: toInt($('threads').value),
      cpuUsage: toInt($('cpuUsage').value),
      pauseOnBattery: $('pauseOnBattery').checked,
      pauseWhenHot: $('pauseWhenHot').checked,
    };
  }

  function fillForm(s) {
    for (const k of ['symbol', 'address', 'workerName', 'referralCode']) {
      if (typeof s[k] === 'string') $(k).value = s[k];
    }
    if (Number.isInteger(s.threads)) $('threads').value = s.threads;
    if (Number.isInteger(s.cpuUsage)) $('cpuUsage').value = s.cpuUsage;
    if (typeof s.pauseOnBattery === 'boolean') $('pauseOnBattery').checked = s.pauseOnBattery;
    if (typeof s.pauseWhenHot === 'boolean') $('pauseWhenHot').checked = s.pauseWhenHot;
    const m = document.querySelector('input[name=miner][value="' + String(s.miner || 'CPU').toUpperCase() + '"]');
    if (m) m.checked = true;
  }

  // The settings as last stored, to store again after a reconnect: the web
  // engine keeps the page's storage in its network process, and one that
  // ended (its end is what broke the stream) may not have written them yet.
  let storedSettings = null;
  function loadSettings() {
    try {
      storedSettings = localStorage.getItem(SETTINGS_KEY);
      const s = JSON.parse(storedSettings || '{}');
      if (s && typeof s === 'object') fillForm(s);
    } catch (e) { /* unreadable settings are simply not restored */ }
  }

  function saveSettings(s) {
    storedSettings = JSON.stringify(s);
    storeSettingsAgain();
  }

  function storeSettingsAgain() {
    if (storedSettings === null) return;
    try { localStorage.setItem(SETTINGS_KEY, storedSettings); } catch (e) { /* storage may be unavailable */ }
  }

  // The usage percentage bounds only the miner's own choice of threads.
  function syncUsage() {
    const threads = parseInt($('threads').value, 10);
    const auto = !(threads > 0);
    $('cpuUsage').disabled = !auto;
    setText('threadsHint', auto ? '0 = automatic: the miner picks the count.' : 'Set by hand: ' + threads + (threads === 1 ? ' thread.' : ' threads.'));
    setText('usageHint', auto ? 'Only with automatic threads: how much of the CPU the miner may take.'
      : 'Not used: the thread count is set. Set threads to 0 to use it.');
  }

  // A name that is too long is refused, never cut.
  function checkWorker() {
    const n = $('workerName').value.trim().length;
    const long = n > WORKER_MAX;
    $('workerName').classList.toggle('invalid', long);
    $('workerHint').classList.toggle('bad', long);
    setText('workerHint', long ? 'The name has ' + n + ' characters: ' + WORKER_MAX + ' at most.'
      : 'This computer\'s name at the pool: letters, numbers, dots, dashes and underscores, ' + WORKER_MAX + ' at most.');
    return !long;
  }

  // ---- window functions -----------------------------------------------------
  async function start(ev) {
    ev.preventDefault();
    setText('error', '');
    const s = readForm();
    saveSettings(s);
    if (!checkWorker()) { setText('error', 'The name can only have letters, numbers, dots, dashes and underscores, 32 at most.'); return; }
    if (!hasBridge) { setText('error', 'Start works only inside the Quarrow window.'); return; }
    if (!st || M.streamLost(link, performance.now())) return;  // nothing is offered before the page knows the run
    starting = true;
    schedule(false);
    try { await window.qdxStart(JSON.stringify(s)); }
    catch (e) { setText('error', e && e.message ? e.message : String(e)); }
    finally { starting = false; schedule(false); }
  }

  async function stop() {
    setText('error', '');
    if (!hasBridge) { setText('error', 'Stop works only inside the Quarrow window.'); return; }
    try { await window.qdxStop(); } catch (e) { setText('error', e && e.message ? e.message : String(e)); }
  }

  // ---- views ----------------------------------------------------------------
  function timeOf(ms) { return ms > 0 ? new Date(ms).toLocaleTimeString() : '-'; }
  const live = (src) => !!(st && st.mining && !st.paused && M.sourcesOf(st).includes(src));

  function renderMiner(src, now) {
    const m = miners[src];
    const on = live(src);
    const chosen = !!st && M.sourcesOf(st).includes(src);
    // A miner of this run that the last Start left out.
    const left = !!st && st.mining && !chosen && !!kept[src];
    const net = $('net-' + src);
    let text = '-';
    let cls = '';
    if (on) {
      const s = M.minerStatus(m, now, src);
      if (m.exited) { text = 'not connected: the miner is not running'; cls = 'offline'; }
      else if (m.refused) { text = 'login refused: ' + m.refused; cls = 'offline'; }
      else if (m.net === 'online') { text = 'online ' + m.detail; cls = 'online'; }
      else if (m.net === 'offline') { text = (s.state === 'not mining' ? 'offline ' : 'retrying: ') + (m.cause || m.detail); cls = 'offline'; }
      else { text = 'connecting'; cls = 'waiting'; }
    }
    setText('net-' + src, text);
    setClass(net, cls);
    // The miner's own state; one that ended by itself keeps its reason after
    // mining was switched off.
    let state = { text: '-', cls: '' };
    if (on || (chosen && m.exited)) state = M.columnState(m, now, src);
    else if (chosen && st.mining && st.paused) state = { text: 'Paused', cls: 'waiting' };
    else if (left) state = { text: 'Not running: not chosen at the last Start', cls: 'waiting' };
    setText('state-' + src, state.text);
    setClass($('state-' + src), state.cls);
    setText('ready-' + src, on && m.threads ? String(m.threads) : '-');
    // Rates are shown only while the miner runs; the counts stay after Stop.
    setText('hr-' + src, on ? M.rateText(m, now) : '-');
    const shown = (v) => (on ? (v > 0 ? M.rate(v) : 'not reported yet') : '-');
    if (src === 'gpu') {
      // The GPU miner reports its current rate only.
      setText('hravg-' + src, on ? 'not reported' : '-');
      setText('hrmax-' + src, on ? 'not reported' : '-');
    } else {
      const a60 = shown(m.avg60);
      const a15 = shown(m.avg15m);
      setText('hravg-' + src, a60 === a15 ? a60 : a60 + ' / ' + a15);
      setText('hrmax-' + src, shown(m.max));
    }
    // Before its first state the page knows no counts.
    setText('acc-' + src, st ? String(m.accepted) : '-');
    setText('rej-' + src, st ? String(m.rejected) : '-');
    setText('share-' + src, M.shareText(m));
    setText('lastrej-' + src, M.rejectText(m));
  }

  function renderBench() {
    const shown = bench.active || selfTest;
    setHidden($('bench'), !shown);
    // The offline benchmark has no pool, no shares and no rate of its own.
    for (const el of [$('settings'), document.querySelector('.chart'), document.querySelector('.mining')]) setHidden(el, shown);
    setHidden($('start'), selfTest);
    $('bench').classList.toggle('ok', !!(bench.result && bench.result.matched === true));
    if (!shown) return;
    const status = M.benchStatus(bench, !!(st && st.mining));
    const p = M.benchProgress(bench);
    const pct = bench.result ? 100 : Math.floor(p.fraction * 1000) / 10;
    if ($('benchBar').style.width !== pct + '%') $('benchBar').style.width = pct + '%';
    if ($('benchBar').parentNode.getAttribute('aria-valuenow') !== String(pct)) $('benchBar').parentNode.setAttribute('aria-valuenow', String(pct));
    setText('benchPct', bench.total ? pct.toFixed(1) + ' %' : (bench.active ? 'starting' : 'waiting for the miner'));
    setText('benchDone', bench.total ? bench.done.toLocaleString('en') + ' of ' + bench.total.toLocaleString('en') : '-');
    setText('benchRate', bench.result ? M.rate(bench.result.rate) : (p.rate > 0 ? M.rate(p.rate) : '-'));
    setText('benchLeft', bench.result ? 'took ' + M.duration(bench.result.secs * 1000)
      : status === 'stopped' ? 'stopped' : (p.left === null ? '-' : 'about ' + M.duration(p.left * 1000) + ' left'));
    const res = $('benchResult');
    if (bench.result) {
      const r = bench.result;
      const word = r.matched === true ? 'matches the reference' : r.matched === false ? 'does not match: the reference is ' + r.expected : 'checking';
      setText('benchResult', 'hash sum ' + r.sum + ' ' + word);
      setClass(res, r.matched === true ? 'match' : r.matched === false ? 'mismatch' : '');
    } else if (bench.failed) {
      setText('benchResult', bench.failed);
      setClass(res, 'mismatch');
    } else if (status === 'stopped') {
      setText('benchResult', M.benchStoppedText(bench));
      setClass(res, '');
    } else {
      setText('benchResult', 'not yet');
      setClass(res, '');
    }
  }

  function renderHealth() {
    const e = health;
    setText('hPower', !e ? '-' : e.power === 'ac' ? 'mains' : e.power);
    setText('hBattery', !e ? '-' : e.battery >= 0 ? e.battery + ' %' : 'none');
    setText('hThermal', e ? e.thermal : '-');
    setText('hLowPower', !e ? '-' : e.lowPower ? 'on' : 'off');
  }

  function renderMetrics() {
    const e = metrics;
    if (!e) {
      for (const id of ['mBusy', 'mMiner', 'mTemp']) setText(id, '-');
      $('cores').textContent = '';
      return;
    }
    setText('mBusy', e.busy.toFixed(2) + ' cores');
    setText('mMiner', e.miner.toFixed(2) + ' cores');
    setText('mTemp', e.temp >= 0 ? e.temp.toFixed(1) + ' °C' : 'unknown');
    const cores = $('cores');
    while (cores.childNodes.length > e.cores.length) cores.removeChild(cores.lastChild);
    while (cores.childNodes.length < e.cores.length) cores.appendChild(document.createElement('span'));
    e.cores.forEach((v, i) => {
      const bar = cores.childNodes[i];
      const height = Math.round(Math.max(0, Math.min(1, v)) * 100) + '%';
      if (bar.style.height !== height) bar.style.height = height;
      const title = 'CPU ' + i + ': ' + Math.round(v * 100) + ' %';
      if (bar.title !== title) bar.title = title;
    });
  }

  function render() {
    const c = clock();
    const lost = M.streamLost(link, c.mono);
    // Durations stop at the last-known time while the page cannot see.
    const now = M.seenAt(link, c);
    // Start is offered once the page knows the run, not while a start is
    // under way, and not while the page cannot see the run. Stop stays: it
    // is right whatever the run does.
    const noStart = !hasBridge || !st || starting || lost;
    if ($('start').disabled !== noStart) $('start').disabled = noStart;
    const heard = link.heardWall ? timeOf(link.heardWall) : '';
    const o = M.overall(st, miners, bench, now, lost, heard);
    document.body.classList.toggle('stale', !!o.stale);
    const badge = $('stateBadge');
    setText('stateBadge', o.label);
    setClass(badge, 'badge' + (o.cls ? ' ' + o.cls : ''));
    setText('badgeMore', o.since ? M.duration(now - o.since) : '');
    // "Mining", but "CPU mining · GPU preparing" as it is.
    const words = o.label.replace(/^[A-Z][a-z]/, (c) => c.toLowerCase());
    setText('stState', words + (o.since ? ' for ' + M.duration(now - o.since) : ''));
    // The controller's last error (a miner that could not start or kept
    // stopping) stands at the top until the next start.
    const why = o.reason || (st && st.error) || '';
    const reason = $('reason');
    setHidden(reason, !why);
    setText('reason', why);
    setClass(reason, 'reason' + (o.cls === 'bad' || (!o.reason && why) ? ' bad' : o.info ? ' info' : ''));
    setText('streamState', lost ? 'last known at ' + (heard || '-')
      : link.downSince ? 'reconnecting' : st ? 'live' : 'connecting');
    setText('stRunning', st && st.running && st.running.length ? st.running.join(', ') : 'none');
    setText('stSince', timeOf(st ? st.since : 0));
    renderMiner('cpu', now);
    renderMiner('gpu', now);
    renderBench();
    renderHealth();
    renderMetrics();
  }

  // ---- the charts -----------------------------------------------------------
  // Each miner has a chart of its own with its own scale: a GPU rate in kH/s
  // would flatten a CPU rate in H/s to the floor of a shared one.
  // moved: only the clock moved since the last drawing, which is then drawn
  // again once the time axis has moved by a pixel.
  let chartsDrawnAt = -1;
  function drawCharts(now, moved) {
    for (const src of ['cpu', 'gpu']) {
      M.trimChart(miners[src].samples, now);
      M.trimChart(miners[src].shares, now, true);
    }
    const axis = M.chartAxis(miners, now);
    const pixel = Math.floor(now / (axis.span / Math.max(1, $('chart-cpu').clientWidth || $('chart-gpu').clientWidth)));
    if (moved && pixel === chartsDrawnAt) return;
    chartsDrawnAt = pixel;
    const used = st ? M.sourcesOf(st) : ['cpu'];
    for (const src of ['cpu', 'gpu']) {
      const m = miners[src];
      const shown = used.includes(src) || m.samples.length > 0 || m.shares.length > 0;
      setHidden($('plot-' + src), !shown);
      if (shown) drawChart(src, now, axis);
    }
  }

  function drawChart(src, now, { span, step }) {
    const canvas = $('chart-' + src);
    const w = canvas.clientWidth;
    const h = canvas.clientHeight;
    if (!w || !h) return;
    const dpr = window.devicePixelRatio || 1;
    if (canvas.width !== Math.round(w * dpr) || canvas.height !== Math.round(h * dpr)) {
      canvas.width = Math.round(w * dpr);
      canvas.height = Math.round(h * dpr);
    }
    const g = canvas.getContext('2d');
    g.setTransform(dpr, 0, 0, dpr, 0, 0);
    g.clearRect(0, 0, w, h);
    const css = getComputedStyle(document.documentElement);
    const color = (name) => css.getPropertyValue(name).trim();
    const left = 64, right = 8, top = 8, marks = 12, bottom = 20 + 2 * marks;
    const pw = w - left - right, ph = h - top - bottom;
    const x = (t) => left + pw * (1 - (now - t) / span);
    const m = miners[src];
    const pts = m.samples.filter((s) => s.t >= now - span);
    let peak = 0;
    let any = false;
    for (const s of pts) if (s.v !== null) { any = true; peak = Math.max(peak, s.v); }
    const max = M.niceMax(peak);
    const y = (v) => top + ph * (1 - v / max);
    const lineColor = src === 'gpu' ? color('--gpu') : color('--accent');

    g.font = '11px system-ui, sans-serif';
    g.fillStyle = color('--muted');
    g.strokeStyle = color('--line');
    g.lineWidth = 1;
    g.textBaseline = 'middle';
    for (const f of [0, 0.5, 1]) {
      const yy = Math.round(y(max * f)) + 0.5;
      g.beginPath(); g.moveTo(left, yy); g.lineTo(w - right, yy); g.stroke();
      g.textAlign = 'right';
      if (any || !f) g.fillText(M.axisRate(max * f), left - 6, yy);
    }
    g.textAlign = 'center';
    g.textBaseline = 'top';
    for (let back = span; back >= 0; back -= step) {
      const xx = x(now - back);
      g.textAlign = back === span ? 'left' : back === 0 ? 'right' : 'center';
      g.fillText(back ? '-' + back / 60000 + ' min' : 'now', xx, h - 14);
    }
    // The miner's name in its colour, top left of the plot.
    g.font = '600 11px system-ui, sans-serif';
    g.fillStyle = lineColor;
    g.textAlign = 'left';
    g.fillText(src.toUpperCase(), left + 4, top + 2);

    g.strokeStyle = lineColor;
    g.lineWidth = 2;
    g.beginPath();
    let prev = null;
    for (const s of pts) {
      if (s.v === null) { prev = null; continue; }
      if (prev) g.lineTo(x(s.t), y(s.v));
      else { g.moveTo(x(s.t) - 2, y(s.v)); g.lineTo(x(s.t), y(s.v)); }
      prev = s;
    }
    g.stroke();
    // The shares under the plot, in two rows: a dot for each accepted one, a
    // red diamond for each rejected one; shares closer than a mark and its
    // count are wide (22 px) share the mark, with their count beside it, and
    // a mark that would touch its neighbour's count joins it.
    g.font = '600 10px system-ui, sans-serif';
    g.textBaseline = 'middle';
    g.textAlign = 'left';
    const shareMarks = M.placeMarks(M.shareMarks(m.shares, now - span, (span * 22) / pw), x,
      (n) => g.measureText(String(n)).width);
    for (const k of shareMarks) {
      const xx = k.x;
      const ym = top + ph + 4 + (k.ok ? 0.5 : 1.5) * marks;
      g.fillStyle = k.ok ? color('--good') : color('--bad');
      g.beginPath();
      if (k.ok) g.arc(xx, ym, 3.5, 0, 2 * Math.PI);
      else { g.moveTo(xx, ym - 5); g.lineTo(xx + 5, ym); g.lineTo(xx, ym + 5); g.lineTo(xx - 5, ym); g.closePath(); }
      g.fill();
      if (k.count > 1) { g.fillStyle = color('--fg'); g.fillText(String(k.count), xx + M.MARK_LABEL_AT, ym); }
    }
    const empty = M.emptyChartText(!!st && st.mining, M.minerStatus(m, now, src));
    if (!any) {
      g.font = '11px system-ui, sans-serif';
      g.fillStyle = color('--muted');
      g.textAlign = 'center';
      g.textBaseline = 'middle';
      g.fillText(empty, left + pw / 2, top + ph / 3);
    }
    const words = M.chartWords(src, span, max, shareMarks, any, empty);
    if (canvas.getAttribute('aria-label') !== words) canvas.setAttribute('aria-label', words);
  }

  // ---- the log --------------------------------------------------------------
  const errorWords = /\b(error|errors|failed|refused|rejected|mismatch|not authorized|unable to|no connection|disconnected|could not|cannot|invalid)\b/i;

  // The log follows new lines while the person has not scrolled up.
  // Scroll events arrive late, after more lines may have come: only a move
  // above the place the page itself scrolled to counts as the person's.
  // A line takes its true height only once drawn in view (see style.css),
  // which moves the bottom: the log follows it for a few frames after lines
  // were added.
  let logFollows = true;
  let autoTop = 0;
  let followFrames = 0;
  function followLog() {
    const log = $('log');
    if (!logFollows) return;
    log.scrollTop = log.scrollHeight;
    autoTop = log.scrollTop;
  }

  // Lines wait here and are added in one go, at most every LOG_EVERY_MS (a
  // person reads no faster, and each addition costs the view a layout of
  // what it holds); only the last MAX_LOG_LINES can be shown. A miner's line
  // waits as the stream's text, read only if it is drawn; the page's own
  // lines as {src, line, cls}.
  const LOG_EVERY_MS = 250;
  let logAddedAt = -LOG_EVERY_MS;
  const waitingLines = M.newRing(MAX_LOG_LINES);
  let clearPending = false;
  function clearLog() { M.ringTake(waitingLines); clearPending = true; }
  function addLine(item) { M.ringPush(waitingLines, item); }

  // A line's element, its text cut to what the view shows; null for a line
  // that is not shown.
  function lineElement(item) {
    let src = item.src, line = item.line, cls = item.cls;
    if (typeof item === 'string') {
      let e;
      try { e = JSON.parse(item); } catch (err) { return null; }
      if (typeof e.line !== 'string' || M.hiddenLine(e.src, e.line)) return null;
      src = e.src;
      line = M.cutText(e.line, M.LINE_CHARS);
    }
    const div = document.createElement('div');
    const classes = cls ? [cls] : [];
    if (src === 'app') classes.push('app');
    if (src === 'gpu') classes.push('gpu');
    if (!cls && src !== 'app' && errorWords.test(line)) classes.push('err');
    div.className = classes.join(' ');
    div.textContent = line;
    return div;
  }

  // A note pinned over the log: what the page did not show. It stays until
  // newer lines have been in view for a while.
  let noteAt = 0;        // when the note was last set (mono); 0: none shown
  let noteLines = 0;     // lines shown since
  let noteSkipped = 0;   // records skipped since the note went up
  let noteLeftOut = 0;   // lines Quarrow left out since
  let noteRate = 0;      // the rate it gave for them
  let noteDue = false;   // the counts changed: the note says them with the next lines
  function pinNote(text) {
    setText('logNote', text);
    setHidden($('logNote'), false);
    noteAt = performance.now();
    noteLines = 0;
  }
  function ageNote(mono) {
    if (noteAt && noteLines > 0 && mono - noteAt >= NOTE_MS) {
      setHidden($('logNote'), true);
      noteAt = 0;
      noteSkipped = 0;
      noteLeftOut = 0;
    }
  }

  // Adds the waiting lines when it is time; the log then follows the bottom
  // for the next few drawings.
  function flushLog(mono) {
    if (mono - logAddedAt < LOG_EVERY_MS) {
      if (waitingLines.size || clearPending || noteDue) laterIn(LOG_EVERY_MS - (mono - logAddedAt));
      return;
    }
    if (noteDue) {
      noteDue = false;
      pinNote([noteSkipped ? M.skippedText(noteSkipped) : '', noteLeftOut ? M.leftOutText(noteLeftOut, noteRate) : '']
        .filter((t) => t).join(' '));
    }
    const log = $('log');
    if (clearPending) {
      log.textContent = '';
      logFollows = true;
      autoTop = 0;
      clearPending = false;
    }
    if (!waitingLines.size) return;
    logAddedAt = mono;
    const lines = M.ringTake(waitingLines);
    const batch = document.createDocumentFragment();
    let shown = 0;
    for (const l of lines) {
      const div = lineElement(l);
      if (div) { batch.appendChild(div); shown++; }
    }
    if (noteAt) noteLines += shown;
    log.appendChild(batch);
    for (let extra = log.childNodes.length - MAX_LOG_LINES; extra > 0; extra--) log.removeChild(log.firstChild);
    followFrames = 4;
  }

  // ---- frames ---------------------------------------------------------------
  // Records are taken as they come (see takeRecord); the page then draws what
  // it knows at most once a frame (a hidden page, which gets no frames, on a
  // timer however late the browser lets it run) when it changed, and once a
  // second for the times that move with the clock; the charts only when their
  // points changed or time moved them. A page that comes into view draws at
  // once, before its first frame.
  let frame = 0;
  let frameTimer = false;  // frame is a timer's, not an animation frame's
  let changed = true;     // what the page knows changed
  let chartsDue = true;   // the charts' points changed
  let clockMoved = false;  // time passed
  function schedule(charts) {
    changed = true;
    if (charts) chartsDue = true;
    later();
  }
  function later() {
    if (frame) return;
    frameTimer = document.hidden;
    frame = frameTimer ? setTimeout(draw, 250) : requestAnimationFrame(draw);
  }
  // A drawing once ms have passed (lines that wait for their turn), not a
  // frame each frame until then.
  let wakeTimer = 0;
  function laterIn(ms) {
    if (frame || wakeTimer) return;
    wakeTimer = setTimeout(() => { wakeTimer = 0; later(); }, ms);
  }
  function tick() {
    clockMoved = true;
    later();
  }
  function cancelFrame() {
    if (!frame) return;
    if (frameTimer) clearTimeout(frame);
    else cancelAnimationFrame(frame);
    frame = 0;
  }
  // The window is told once, after the page first drew a run's state and
  // that frame was shown, so that it uncovers a page that shows the run.
  let drawnSaid = false;
  function draw() {
    frame = 0;
    const c = clock();
    const now = M.seenAt(link, c);
    flushLog(c.mono);
    if (followFrames > 0) {
      followFrames--;
      followLog();
      if (followFrames) later();
    }
    ageNote(c.mono);
    if (changed || clockMoved) render();
    if (chartsDue || clockMoved) drawCharts(now, !chartsDue);
    changed = chartsDue = clockMoved = false;
    if (st && !drawnSaid) {
      drawnSaid = true;
      // Two frames on: the one that drew the state has been painted and shown.
      requestAnimationFrame(() => requestAnimationFrame(() => {
        if (typeof window.qdxDrawn === 'function') window.qdxDrawn().catch(() => {});
      }));
    }
  }

  // ---- events ---------------------------------------------------------------
  function forgetRun() {
    kept = { cpu: null, gpu: null };
    miners = { cpu: M.newMiner(), gpu: M.newMiner() };
    bench = M.newBench();
  }

  function showSummary(text) {
    setText('summary', text);
    setHidden($('summary'), false);
  }

  // A new stream's first write is the whole truth: what the page knew from
  // the stream before is forgotten, the run's state and its summary too, so
  // no figure of an earlier stream (or an earlier Quarrow) stays beside it.
  function fresh() {
    st = null;
    health = null;
    metrics = null;
    forgetRun();
    clearLog();
    setHidden($('summary'), true);
  }

  // Each handler takes a record into what the page knows and says whether
  // the charts changed; drawing waits for the next frame.
  const handlers = {
    health(e) { health = e; },
    state(e) {
      const before = st;
      st = e;
      // A run that this stream saw end leaves one line about itself, from
      // what the page saw of it; the controller's own record of the run
      // follows and takes its place.
      if (before && before.mining && !e.mining && before.since) {
        showSummary(M.runSummary(before.since, Date.now(), miners, M.runSources(kept, before)));
      }
      if (e.mining) setHidden($('summary'), true);
      return true;
    },
    // A reader that fell behind lost these lines; the states it has are
    // whole. With "rate", Quarrow left out the older lines of a flood: the
    // note says so (shares show in the counts, not as records).
    skipped(e) {
      logCount.seen += e.lines || 0;
      if (e.rate) {
        if (!e.lines) return;
        noteLeftOut += e.lines;
        noteRate = e.rate;
      } else {
        const n = (e.lines || 0) + (e.shares || 0);
        addLine({ src: 'app', line: M.skippedText(n), cls: 'skip' });
        noteSkipped += n;
      }
      noteDue = true;
    },
    // The backlog that a new stream sends: after a reconnect, the log says
    // it was reloaded and how many of its lines the page never got.
    backlog(e) {
      const said = M.backlogSays(logCount, e, streams > 1);
      logCount = said.count;
      if (said.text) addLine({ src: 'app', line: said.text, cls: 'skip' });
      if (said.missed > 0) pinNote(said.text);
    },
    // What the page shows of a miner, as the controller keeps it: whole, or
    // what changed since the last record.
    miner(e) {
      if (!(e.src in kept)) return false;
      kept[e.src] = M.applyFacts(kept[e.src], e);
      const m = M.minerView(kept[e.src]);
      miners[e.src] = m;
      if (e.src === 'cpu') bench = M.benchFromFacts(kept.cpu.fields);
      // The run's summary as the controller keeps it, also for a page that
      // opens after the run ended.
      if (st && !st.mining && m.runSince && m.runEnd) {
        showSummary(M.runSummary(m.runSince, m.runEnd, miners, M.runSources(kept, st)));
      }
      return !!(e.full || e.samples || e.shares);
    },
    reset() {
      clearLog();
      forgetRun();
      logCount = M.countReset(logCount);
      return true;
    },
    metrics(e) { metrics = e; },
  };

  // Every record is taken as it comes, whatever the browser does to a hidden
  // page's timers, so the page holds no more than it can show: a "log" record
  // costs a count and a place among the lines the log can show (its text is
  // read only if it is drawn); any other record the page reads is parsed and
  // taken at once (the controller sends a few a second); the rest ("share",
  // "hashrate" ...) is not parsed at all.
  function takeRecord(data) {
    const type = /^\{"t":"([a-z]+)"/.exec(data);
    if (!type) return;
    if (type[1] === 'log') {
      logCount.seen++;
      addLine(data);
      later();
      return;
    }
    const h = handlers[type[1]];
    if (!h) return;
    let e;
    try { e = JSON.parse(data); } catch (err) { return; }
    schedule(!!h(e));
  }

  // ---- event stream ---------------------------------------------------------
  // A stream that fails is closed and opened again by the page itself, after
  // a pause that grows with each failure in a row: in the window, the window
  // first gives its key cookie again (qdxReconnect), so that the new stream
  // is the window's even when the web engine's cookies were lost.
  // A new stream's first write (its states, the miners' whole records and the
  // log's backlog, up to its "backlog" record) is held until it is whole, then
  // taken in one go in place of all the page knew: the page never draws half
  // of it, and a stream that fails before it is whole leaves the page as it
  // was, saying it cannot see the run. A first write that is not whole within
  // FIRST_WRITE_MS, or grows past FIRST_WRITE_RECORDS, is a stream the page
  // gives up for a new one.
  const FIRST_WRITE_MS = 10000;
  const FIRST_WRITE_RECORDS = 1000;
  const isBacklog = (data) => typeof data === 'string' && data.startsWith('{"t":"backlog"');
  let source = null;
  let retryTimer = null;
  let failures = 0;
  let firstWrite = null;  // the current stream's first write while it comes
  let firstSince = 0;     // when that stream opened (mono)

  function takeFirstWrite(records) {
    fresh();
    M.linkUp(link);
    M.linkHeard(link, clock());
    for (const data of records) takeRecord(data);
    schedule(true);
  }

  function connect() {
    retryTimer = null;
    const es = new EventSource('/events');  // in the window, with the web view's key cookie
    source = es;
    firstWrite = [];
    firstSince = performance.now();
    es.onopen = () => {
      if (source !== es) return;
      failures = 0;
      if (++streams > 1) storeSettingsAgain();
      M.linkOpened(link, clock());
    };
    es.onmessage = (msg) => {
      if (source !== es) return;
      if (firstWrite) {
        // Heard, for the stream's silence; what the page shows is still as of
        // the last stream.
        M.linkOpened(link, clock());
        firstWrite.push(msg.data);
        if (isBacklog(msg.data)) {
          const records = firstWrite;
          firstWrite = null;
          takeFirstWrite(records);
        } else if (firstWrite.length > FIRST_WRITE_RECORDS) {
          lose();
        }
        return;
      }
      M.linkHeard(link, clock());
      takeRecord(msg.data);
    };
    es.onerror = () => { if (source === es) lose(); };
  }

  // The stream failed or went silent: it is closed, and opened again later.
  function lose() {
    if (source) { source.close(); source = null; }
    firstWrite = null;
    M.linkDown(link, clock());
    schedule(false);
    if (retryTimer) return;
    const delay = Math.min(5000, 250 * Math.pow(2, failures++));
    retryTimer = setTimeout(() => {
      // The window's answer is waited for 5 s at most: a stream without the
      // key beats none.
      const rekey = typeof window.qdxReconnect === 'function' ? window.qdxReconnect() : Promise.resolve();
      Promise.race([rekey.catch(() => {}), new Promise((done) => setTimeout(done, 5000))]).then(connect);
    }, delay);
  }

  // Once a second: a stream that has said nothing for too long is lost.
  function watchStream() {
    const mono = performance.now();
    if (source && (M.streamSilent(link, mono) || (firstWrite && mono - firstSince >= FIRST_WRITE_MS))) lose();
  }

  function init() {
    loadSettings();
    syncUsage();
    checkWorker();
    $('settings').addEventListener('submit', start);
    $('stop').addEventListener('click', stop);
    $('threads').addEventListener('input', syncUsage);
    $('workerName').addEventListener('input', checkWorker);
    if (!hasBridge) {
      const n = $('notice');
      n.textContent = 'This page is not running inside the Quarrow window, so Start and Stop are unavailable here. Live views still update.';
      n.hidden = false;
      $('start').disabled = true;
      $('stop').disabled = true;
    } else if (typeof window.qdxInfo === 'function') {
      window.qdxInfo().then((info) => {
        if (info && info.cores > 0) $('threads').max = String(info.cores);
        if (info && info.gpuMiner === false) {
          const gpu = document.querySelector('input[name=miner][value=GPU]');
          if (gpu) gpu.title = 'The GPU miner is not installed';
        }
        if (info && info.selfTest) { selfTest = true; schedule(false); }
      }).catch(() => {});
    }
    schedule(true);
    // Durations and the charts' time axis move with the clock.
    setInterval(() => { watchStream(); tick(); }, 1000);
    // A page that comes into view draws what it knows at once: a timer set
    // while it was hidden may be held back for a minute.
    document.addEventListener('visibilitychange', () => {
      if (document.hidden) return;
      cancelFrame();
      changed = chartsDue = true;
      draw();
    });
    window.addEventListener('resize', () => { schedule(true); followLog(); });
    $('log').addEventListener('scroll', () => {
      const log = $('log');
      if (log.scrollTop + log.clientHeight >= log.scrollHeight - 4) logFollows = true;
      else if (log.scrollTop < autoTop - 4) logFollows = false;
    });
    connect();
  }

  document.addEventListener('DOMContentLoaded', init);
})();
