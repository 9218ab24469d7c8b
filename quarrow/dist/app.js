'use strict';
// The page of the Quarrow window: keeps the settings, calls the window's functions
// (qdxInfo, qdxStatus, qdxStart, qdxStop) and shows the live event stream.
(function () {
  const SETTINGS_KEY = 'qdx.settings';
  const MAX_LOG_LINES = 500;
  const $ = (id) => document.getElementById(id);
  const hasBridge = typeof window.qdxStart === 'function' && typeof window.qdxStop === 'function';

  function setText(id, text) { const el = $(id); if (el) el.textContent = text; }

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

  // ---- window functions -----------------------------------------------------
  async function start(ev) {
    ev.preventDefault();
    setText('error', '');
    const s = readForm();
    saveSettings(s);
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

  // ---- formatting -----------------------------------------------------------
  function rate(h) {
    if (!(h > 0)) return '-';
    const units = ['H/s', 'kH/s', 'MH/s', 'GH/s', 'TH/s'];
    let i = 0;
    while (h >= 1000 && i < units.length - 1) { h /= 1000; i++; }
    return h.toFixed(h >= 100 ? 0 : 2) + ' ' + units[i];
  }
  function timeOf(ms) { return ms > 0 ? new Date(ms).toLocaleTimeString() : '-'; }

  // ---- event views ----------------------------------------------------------
  function resetMinerViews() {
    for (const src of ['cpu', 'gpu']) {
      for (const k of ['net', 'ready', 'hr', 'hravg', 'hrmax', 'share']) setText(k + '-' + src, '-');
      setText('acc-' + src, '0');
      setText('rej-' + src, '0');
      $('net-' + src).className = '';
    }
  }

  function clearLog() { $('log').textContent = ''; }

  function appendLog(src, line) {
    const log = $('log');
    const atBottom = log.scrollTop + log.clientHeight >= log.scrollHeight - 4;
    const div = document.createElement('div');
    div.className = src === 'app' ? 'app' : src === 'gpu' ? 'gpu' : '';
    div.textContent = line;
    log.appendChild(div);
    while (log.childNodes.length > MAX_LOG_LINES) log.removeChild(log.firstChild);
    if (atBottom) log.scrollTop = log.scrollHeight;
  }

  const handlers = {
    health(e) {
      setText('hPower', e.power === 'ac' ? 'mains' : e.power);
      setText('hBattery', e.battery >= 0 ? e.battery + ' %' : 'none');
      setText('hThermal', e.thermal);
      setText('hLowPower', e.lowPower ? 'on' : 'off');
    },
    state(e) {
      const badge = $('stateBadge');
      let text = 'Stopped';
      badge.className = 'badge';
      if (e.mining && e.paused) { text = 'Paused (' + e.paused + ')'; badge.className = 'badge paused'; }
      else if (e.mining) { text = 'Mining'; badge.className = 'badge on'; }
      badge.textContent = text;
      setText('stState', text.toLowerCase());
      setText('stRunning', e.running && e.running.length ? e.running.join(', ') : 'none');
      setText('stSince', timeOf(e.since));
      if (e.error) setText('error', e.error);
      if (!e.mining) resetMinerViews();
    },
    log(e) { appendLog(e.src, e.line); },
    reset() { clearLog(); resetMinerViews(); },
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
    hashrate(e) {
      setText('hr-' + e.src, rate(e.now));
      setText('hravg-' + e.src, rate(e.avg60) + ' / ' + rate(e.avg15m));
      setText('hrmax-' + e.src, rate(e.max));
    },
    share(e) {
      setText('acc-' + e.src, String(e.accepted));
      setText('rej-' + e.src, String(e.rejected));
      let text = e.ok ? 'accepted' : 'rejected';
      if (e.diff) text += ', diff ' + e.diff;
      if (e.ms) text += ', ' + e.ms + ' ms';
      if (e.reason) text += ' (' + e.reason + ')';
      setText('share-' + e.src, text);
    },
    ready(e) { setText('ready-' + e.src, String(e.threads)); },
    net(e) {
      const el = $('net-' + e.src);
      if (!el) return;
      el.textContent = e.status + (e.detail ? ' ' + e.detail : '');
      el.className = e.status === 'online' ? 'online' : 'offline';
    },
  };

  // ---- event stream ---------------------------------------------------------
  let source = null;
  let retryTimer = null;

  function connect() {
    if (retryTimer) { clearTimeout(retryTimer); retryTimer = null; }
    setText('streamState', 'connecting');
    source = new EventSource('/events');
    source.onopen = () => {
      // A new stream resends the backlog: start the log view afresh.
      clearLog();
      setText('streamState', 'live');
    };
    source.onmessage = (msg) => {
      let e;
      try { e = JSON.parse(msg.data); } catch (err) { return; }
      const h = e && handlers[e.t];
      if (h) h(e);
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
    $('settings').addEventListener('submit', start);
    $('stop').addEventListener('click', stop);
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
      }).catch(() => {});
    }
    connect();
  }

  document.addEventListener('DOMContentLoaded', init);
})();
