'use strict';
// The page of the Quarrow window: keeps the settings, calls the window's functions
// (qdxInfo, qdxStatus, qdxStart, qdxStop) and shows the live event stream. What
// the events mean is decided in model.js; this file draws it.
(function () {
  const M = window.QdxModel;
  const SETTINGS_KEY = 'qdx.settings';
  const PREP_KEY = 'qdx.prepTimes';
  const MAX_LOG_LINES = 500;
  const WORKER_MAX = 32;
  const $ = (id) => document.getElementById(id);
  const hasBridge = typeof window.qdxStart === 'function' && typeof window.qdxStop === 'function';

  function setText(id, text) { const el = $(id); if (el && el.textContent !== text) el.textContent = text; }

  // ---- what the page knows ----------------------------------------------------
  let st = null;                 // the last "state" record
  let miners = { cpu: M.newMiner(), gpu: M.newMiner() };  // from the controller's "miner" records
  let bench = M.newBench();
  let selfTest = false;
  let runSince = 0;              // start of the current run, kept past its end
  let prepTimes = {};            // per miner: its last preparation here took (ms)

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

  function loadSettings() {
    try { const s = JSON.parse(localStorage.getItem(SETTINGS_KEY) || '{}'); if (s && typeof s === 'object') fillForm(s); }
    catch (e) { /* unreadable settings are simply not restored */ }
  }

  function saveSettings(s) {
    try { localStorage.setItem(SETTINGS_KEY, JSON.stringify(s)); } catch (e) { /* storage may be unavailable */ }
  }

  // How long each miner's preparation took on this computer, kept for the next one.
  function loadPrepTimes() {
    try { const t = JSON.parse(localStorage.getItem(PREP_KEY) || '{}'); if (t && typeof t === 'object') prepTimes = t; }
    catch (e) { /* unreadable times are simply not used */ }
  }

  function rememberPrep(src, ms) {
    prepTimes[src] = ms;
    try { localStorage.setItem(PREP_KEY, JSON.stringify(prepTimes)); } catch (e) { /* storage may be unavailable */ }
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
    $('start').disabled = true;
    try { await window.qdxStart(JSON.stringify(s)); }
    catch (e) { setText('error', e && e.message ? e.message : String(e)); }
    finally { $('start').disabled = false; }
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
    const net = $('net-' + src);
    let text = '-';
    let cls = '';
    if (on) {
      const s = M.minerStatus(m, now, src);
      if (m.refused) { text = 'login refused: ' + m.refused; cls = 'offline'; }
      else if (m.net === 'online') { text = 'online ' + m.detail; cls = 'online'; }
      else if (m.net === 'offline') { text = (s.state === 'not mining' ? 'offline ' : 'retrying: ') + (m.cause || m.detail); cls = 'offline'; }
      else { text = 'connecting'; cls = 'waiting'; }
    }
    setText('net-' + src, text);
    net.className = cls;
    // The miner's own state; one that ended by itself keeps its reason after
    // mining was switched off.
    let state = { text: '-', cls: '' };
    if (on || (chosen && m.exited)) state = M.columnState(m, now, src);
    else if (chosen && st.mining && st.paused) state = { text: 'Paused', cls: 'waiting' };
    setText('state-' + src, state.text);
    $('state-' + src).className = state.cls;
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
    setText('acc-' + src, String(m.accepted));
    setText('rej-' + src, String(m.rejected));
    setText('share-' + src, M.shareText(m));
    setText('lastrej-' + src, M.rejectText(m));
  }

  function renderBench() {
    const shown = bench.active || selfTest;
    $('bench').hidden = !shown;
    // The offline benchmark has no pool, no shares and no rate of its own.
    for (const el of [$('settings'), document.querySelector('.chart'), document.querySelector('.mining')]) el.hidden = shown;
    $('start').hidden = selfTest;
    $('bench').classList.toggle('ok', !!(bench.result && bench.result.matched === true));
    if (!shown) return;
    const status = M.benchStatus(bench, !!(st && st.mining));
    const p = M.benchProgress(bench);
    const pct = bench.result ? 100 : Math.floor(p.fraction * 1000) / 10;
    $('benchBar').style.width = pct + '%';
    $('benchBar').parentNode.setAttribute('aria-valuenow', String(pct));
    setText('benchPct', bench.total ? pct.toFixed(1) + ' %' : (bench.active ? 'starting' : 'waiting for the miner'));
    setText('benchDone', bench.total ? bench.done.toLocaleString('en') + ' of ' + bench.total.toLocaleString('en') : '-');
    setText('benchRate', bench.result ? M.rate(bench.result.rate) : (p.rate > 0 ? M.rate(p.rate) : '-'));
    setText('benchLeft', bench.result ? 'took ' + M.duration(bench.result.secs * 1000)
      : status === 'stopped' ? 'stopped' : (p.left === null ? '-' : 'about ' + M.duration(p.left * 1000) + ' left'));
    const res = $('benchResult');
    if (bench.result) {
      const r = bench.result;
      const word = r.matched === true ? 'matches the reference' : r.matched === false ? 'does not match: the reference is ' + r.expected : 'checking';
      res.textContent = 'hash sum ' + r.sum + ' ' + word;
      res.className = r.matched === true ? 'match' : r.matched === false ? 'mismatch' : '';
    } else if (bench.failed) {
      res.textContent = bench.failed;
      res.className = 'mismatch';
    } else if (status === 'stopped') {
      res.textContent = M.benchStoppedText(bench);
      res.className = '';
    } else {
      res.textContent = 'not yet';
      res.className = '';
    }
  }

  function render() {
    const now = Date.now();
    const o = M.overall(st, miners, bench, now, prepTimes);
    const badge = $('stateBadge');
    setText('stateBadge', o.label);
    badge.className = 'badge' + (o.cls ? ' ' + o.cls : '');
    setText('badgeMore', o.since ? M.duration(now - o.since) : '');
    // "Mining", but "CPU mining · GPU preparing" as it is.
    const words = o.label.replace(/^[A-Z][a-z]/, (c) => c.toLowerCase());
    setText('stState', words + (o.since ? ' for ' + M.duration(now - o.since) : ''));
    // The controller's last error (a miner that could not start or kept
    // stopping) stands at the top until the next start.
    const why = o.reason || (st && st.error) || '';
    const reason = $('reason');
    reason.hidden = !why;
    setText('reason', why);
    reason.className = 'reason' + (o.cls === 'bad' || (!o.reason && why) ? ' bad' : o.info ? ' info' : '');
    setText('stRunning', st && st.running && st.running.length ? st.running.join(', ') : 'none');
    setText('stSince', timeOf(st ? st.since : 0));
    renderMiner('cpu', now);
    renderMiner('gpu', now);
    renderBench();
    drawCharts(now);
  }

  // ---- the charts -----------------------------------------------------------
  // Each miner has a chart of its own with its own scale: a GPU rate in kH/s
  // would flatten a CPU rate in H/s to the floor of a shared one.
  function drawCharts(now) {
    const axis = M.chartAxis(miners, now);
    const used = st ? M.sourcesOf(st) : ['cpu'];
    for (const src of ['cpu', 'gpu']) {
      const m = miners[src];
      const shown = used.includes(src) || m.samples.length > 0 || m.shares.length > 0;
      $('plot-' + src).hidden = !shown;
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
    // count are wide (22 px) share the mark, with their count beside it.
    const shareMarks = M.shareMarks(m.shares, now - span, (span * 22) / pw);
    g.font = '600 10px system-ui, sans-serif';
    g.textBaseline = 'middle';
    g.textAlign = 'left';
    for (const k of shareMarks) {
      const xx = x(k.t);
      const ym = top + ph + 4 + (k.ok ? 0.5 : 1.5) * marks;
      g.fillStyle = k.ok ? color('--good') : color('--bad');
      g.beginPath();
      if (k.ok) g.arc(xx, ym, 3.5, 0, 2 * Math.PI);
      else { g.moveTo(xx, ym - 5); g.lineTo(xx + 5, ym); g.lineTo(xx, ym + 5); g.lineTo(xx - 5, ym); g.closePath(); }
      g.fill();
      if (k.count > 1) { g.fillStyle = color('--fg'); g.fillText(String(k.count), xx + 6, ym); }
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
  let logFollows = true;
  let autoTop = 0;
  function clearLog() { $('log').textContent = ''; logFollows = true; autoTop = 0; }
  function followLog() {
    const log = $('log');
    if (!logFollows) return;
    log.scrollTop = log.scrollHeight;
    autoTop = log.scrollTop;
  }

  function appendLog(src, line) {
    if (M.hiddenLine(src, line)) return;
    const log = $('log');
    const div = document.createElement('div');
    const cls = [];
    if (src === 'app') cls.push('app');
    if (src === 'gpu') cls.push('gpu');
    if (src !== 'app' && errorWords.test(line)) cls.push('err');
    div.className = cls.join(' ');
    div.textContent = line;
    log.appendChild(div);
    while (log.childNodes.length > MAX_LOG_LINES) log.removeChild(log.firstChild);
    followLog();
  }

  // ---- events ---------------------------------------------------------------
  function forgetRun() {
    miners = { cpu: M.newMiner(), gpu: M.newMiner() };
    bench = M.newBench();
  }

  const handlers = {
    health(e) {
      setText('hPower', e.power === 'ac' ? 'mains' : e.power);
      setText('hBattery', e.battery >= 0 ? e.battery + ' %' : 'none');
      setText('hThermal', e.thermal);
      setText('hLowPower', e.lowPower ? 'on' : 'off');
    },
    state(e) {
      const before = st;
      st = e;
      if (e.since) runSince = e.since;
      // A run that ends leaves one line about itself.
      if (before && before.mining && !e.mining && runSince) {
        setText('summary', M.runSummary(runSince, Date.now(), miners, M.sourcesOf(before)));
        $('summary').hidden = false;
        runSince = 0;
      }
      if (e.mining) $('summary').hidden = true;
    },
    log(e) { appendLog(e.src, e.line); },
    // Everything the page shows of a miner, as the controller keeps it.
    miner(e) {
      if (!miners[e.src]) return;
      const m = M.fromFacts(e);
      if (m.prepTook > 0 && m.prepTook !== prepTimes[e.src]) rememberPrep(e.src, m.prepTook);
      miners[e.src] = m;
      if (e.src === 'cpu') bench = M.benchFromFacts(e);
      // A page that opens after a run ended shows its line too.
      if (st && !st.mining && e.runSince && e.runEnd) {
        setText('summary', M.runSummary(e.runSince, e.runEnd, miners, M.sourcesOf(st)));
        $('summary').hidden = false;
      }
    },
    reset() { clearLog(); forgetRun(); },
    metrics(e) {
      setText('mBusy', e.busy.toFixed(2) + ' cores');
      setText('mMiner', e.miner.toFixed(2) + ' cores');
      setText('mTemp', e.temp >= 0 ? e.temp.toFixed(1) + ' °C' : 'unknown');
      const cores = $('cores');
      while (cores.childNodes.length > e.cores.length) cores.removeChild(cores.lastChild);
      while (cores.childNodes.length < e.cores.length) cores.appendChild(document.createElement('span'));
      e.cores.forEach((v, i) => {
        const bar = cores.childNodes[i];
        bar.style.height = Math.round(Math.max(0, Math.min(1, v)) * 100) + '%';
        bar.title = 'CPU ' + i + ': ' + Math.round(v * 100) + ' %';
      });
    },
  };

  // ---- event stream ---------------------------------------------------------
  let source = null;
  let retryTimer = null;
  // The window loads the page with its stream key in the fragment ("#k=").
  const streamKey = (/(?:^#|&)k=([0-9a-f]+)/.exec(location.hash) || [])[1];

  function connect() {
    if (retryTimer) { clearTimeout(retryTimer); retryTimer = null; }
    setText('streamState', 'connecting');
    source = new EventSource(streamKey ? '/events?k=' + streamKey : '/events');
    source.onopen = () => {
      // A new stream sends the miners' facts and the backlog again: start afresh.
      clearLog();
      forgetRun();
      setText('streamState', 'live');
    };
    source.onmessage = (msg) => {
      let e;
      try { e = JSON.parse(msg.data); } catch (err) { return; }
      const h = e && handlers[e.t];
      if (h) { h(e); render(); }
    };
    source.onerror = () => {
      setText('streamState', 'reconnecting');
      if (source.readyState === EventSource.CLOSED) {
        source.close();
        retryTimer = setTimeout(connect, 2000);
      }
    };
  }

  function init() {
    loadSettings();
    loadPrepTimes();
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
        if (info && info.selfTest) { selfTest = true; render(); }
      }).catch(() => {});
    }
    render();
    setInterval(render, 1000);
    window.addEventListener('resize', () => { render(); followLog(); });
    $('log').addEventListener('scroll', () => {
      const log = $('log');
      if (log.scrollTop + log.clientHeight >= log.scrollHeight - 4) logFollows = true;
      else if (log.scrollTop < autoTop - 4) logFollows = false;
    });
    connect();
  }

  document.addEventListener('DOMContentLoaded', init);
})();
