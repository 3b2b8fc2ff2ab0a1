// The day page's loudness, a script of its own beside the page's: the level drawn
// in each hour bar (the band of the momentary loudness and the short-term line, so
// speech, music, quiet and dead air look different), and a loudness view of any
// range (momentary, short-term, the target line, the integrated loudness over the
// range written on it) that zooms from the day to a minute; the pointer or a tap
// says the clock time and the figures there. It reads api/loudness beside the
// page's own API, so it works for every channel's page alike.
#include "web/Pages.h"

namespace web::pages {

const char* const kLoudnessScript = R"JS(
'use strict';
const quillopLoudness = (() => {
  // The API beside this page: "/" for /day/..., "/c/fm/" for /c/fm/day/...
  const base = (/^\/c\/[^/]+/.exec(location.pathname) || [''])[0] + '/';
  const low = -60, high = 0;  // the level scale of the bars and the view, LUFS (dB for peaks)
  const minSpan = 60000;      // the view zooms in to a minute
  let page = null;            // the day page's own script (clock texts)
  const byId = (id) => document.getElementById(id);
  const has = (v) => v !== null && v !== undefined;
  const clock = (ms) => page.local(ms).slice(11, 19);
  // The view's clock: its day's end is 24:00:00.
  const viewClock = (ms) => (ms >= view.dayTo ? '24:00:00' : clock(ms));
  const iso = (ms) => new Date(ms).toISOString().replace('Z', '+00:00');
  const figure = (v, unit) => (has(v) ? v.toFixed(1) + ' ' + unit : '-');
  const span = (ms) => {
    const s = Math.round(ms / 1000);
    if (s < 120) return s + ' s';
    if (s < 3600) return Math.floor(s / 60) + ' min' + (s % 60 ? ' ' + (s % 60) + ' s' : '');
    return Math.floor(s / 3600) + ' h' + (Math.round(s / 60) % 60 ? ' ' + (Math.round(s / 60) % 60) + ' min' : '');
  };
  const ask = async (fromMs, toMs, step) => {
    const query = new URLSearchParams({ from: iso(fromMs), to: iso(toMs), step: String(step) });
    const answer = await fetch(base + 'api/loudness?' + query);
    if (!answer.ok) throw new Error((await answer.text()).trim());
    return answer.json();
  };
  const sharp = (canvas, width, height) => {
    const ratio = window.devicePixelRatio || 1;
    canvas.width = Math.max(1, Math.round(width * ratio));
    canvas.height = Math.max(1, Math.round(height * ratio));
    const g = canvas.getContext('2d');
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    g.clearRect(0, 0, width, height);
    return g;
  };
  const fraction = (level) => (Math.min(Math.max(level, low), high) - low) / (high - low);
  const style = document.createElement('style');
  style.textContent = `
.bar canvas.level { position: absolute; left: 0; top: 0; width: 100%; height: 100%; pointer-events: none; }
.lview { margin: 0.8em 0; }
.lview .ltools { display: flex; flex-wrap: wrap; gap: 0.4em 1em; align-items: center; }
.lview h2 { font-size: 1.1em; margin: 0; }
.lview button, .lview select { font-size: 0.95em; }
.lview canvas { display: block; width: 100%; height: 240px; margin-top: 0.3em; background: #fafafa;
  border: 1px solid #ccc; touch-action: none; cursor: crosshair; }
.lsummary { font-weight: bold; }
.lreadout { min-height: 1.4em; font-variant-numeric: tabular-nums; }
.hour .label.lhour { cursor: pointer; text-decoration: underline dotted; }`;
  document.head.append(style);

  // The level in the hour bars: per point, the band from the lowest to the highest
  // momentary loudness (light) and the short-term loudness (a dark line).
  const bars = { data: null };
  const drawBars = () => {
    const data = bars.data;
    if (!data) return;
    for (const bar of document.querySelectorAll('.timeline .bar')) {
      const start = Number(bar.dataset.start);
      let canvas = bar.querySelector('canvas.level');
      if (!canvas) {
        canvas = document.createElement('canvas');
        canvas.className = 'level';
        bar.append(canvas);
      }
      const w = bar.clientWidth, h = bar.clientHeight;
      const g = sharp(canvas, w, h);
      const width = Math.max(1, data.stepMs / 3600000 * w);
      let drawn = 0;
      for (const p of data.points) {
        if (p.startMs < start || p.startMs >= start + 3600000 || !p.seconds) continue;
        const x = (p.startMs - start) / 3600000 * w;
        if (has(p.momentary_lufs)) {
          const top = h * (1 - fraction(p.momentary_lufs));
          const bottom = h * (1 - fraction(has(p.momentary_min_lufs) ? p.momentary_min_lufs : p.momentary_lufs));
          g.fillStyle = 'rgba(255, 255, 255, 0.6)';
          g.fillRect(x, top, width, Math.max(1, bottom - top));
          ++drawn;
        }
        if (has(p.short_term_lufs)) {
          g.fillStyle = '#0b3310';
          g.fillRect(x, h * (1 - fraction(p.short_term_lufs)) - 1, width, 2);
        }
      }
      canvas.dataset.points = String(drawn);
    }
  };

  // The loudness view of [from, to).
  const view = { from: 0, to: 0, dayFrom: 0, dayTo: 0, data: null, asked: 0, down: null, at: null, target: -23 };
  const margin = { left: 36, right: 8, top: 22, bottom: 20 };
  const plotArea = (canvas) => ({
    x: margin.left, y: margin.top, w: canvas.clientWidth - margin.left - margin.right,
    h: canvas.clientHeight - margin.top - margin.bottom,
  });
  const msAt = (canvas, clientX) => {
    const box = canvas.getBoundingClientRect();
    const area = plotArea(canvas);
    const f = Math.min(Math.max((clientX - box.left - area.x) / area.w, 0), 1);
    return view.from + f * (view.to - view.from);
  };
  const pointAt = (ms) => {
    const data = view.data;
    if (!data || !data.points.length) return null;
    const i = Math.min(Math.max(Math.floor((ms - data.fromMs) / data.stepMs), 0), data.points.length - 1);
    return data.points[i];
  };
  // A straight line of a colour, a width and a dash pattern (none: solid).
  const rule = (g, x0, y0, x1, y1, colour, width, dash = []) => {
    g.strokeStyle = colour;
    g.lineWidth = width;
    g.setLineDash(dash);
    g.beginPath();
    g.moveTo(x0, y0);
    g.lineTo(x1, y1);
    g.stroke();
    g.setLineDash([]);
  };
  const drawView = () => {
    const canvas = byId('lcanvas');
    const g = sharp(canvas, canvas.clientWidth, canvas.clientHeight);
    const a = plotArea(canvas);
    const data = view.data;
    const xOf = (ms) => a.x + (ms - view.from) / (view.to - view.from) * a.w;
    const yOf = (level) => a.y + a.h * (1 - fraction(level));
    g.font = '11px sans-serif';
    g.fillStyle = '#555';
    for (let level = low; level <= high; level += 10) {
      rule(g, a.x, yOf(level), a.x + a.w, yOf(level), '#ddd', 1);
      g.fillText(String(level), 4, yOf(level) + 4);
    }
    for (let i = 0; i <= 5; ++i) {
      const ms = view.from + i * (view.to - view.from) / 5;
      const text = viewClock(ms);
      const x = Math.min(Math.max(xOf(ms) - g.measureText(text).width / 2, a.x), a.x + a.w - g.measureText(text).width);
      g.fillText(text, x, a.y + a.h + 14);
    }
    if (data) {
      const width = data.stepMs / (view.to - view.from) * a.w;
      g.fillStyle = 'rgba(136, 136, 136, 0.35)';  // no audio: not silence
      for (const p of data.points) if (!p.seconds) g.fillRect(xOf(p.startMs), a.y, Math.max(1, width), a.h);
      const line = (key, colour, thickness) => {
        g.strokeStyle = colour;
        g.lineWidth = thickness;
        g.beginPath();
        let open = false;
        for (const p of data.points) {
          if (!p.seconds || !has(p[key])) {
            open = false;
            continue;
          }
          const x = xOf(p.startMs) + width / 2, y = yOf(p[key]);
          if (open) g.lineTo(x, y); else g.moveTo(x, y);
          open = true;
        }
        g.stroke();
      };
      line('momentary_lufs', '#64b5f6', 1);
      line('short_term_lufs', '#0d47a1', 2.5);
      if (has(data.integrated_lufs))
        rule(g, a.x, yOf(data.integrated_lufs), a.x + a.w, yOf(data.integrated_lufs), '#2e7d32', 1, [2, 3]);
    }
    rule(g, a.x, yOf(view.target), a.x + a.w, yOf(view.target), '#c62828', 1.5, [6, 4]);
    g.fillStyle = '#c62828';
    g.fillText('target ' + view.target, a.x + a.w - 62, yOf(view.target) - 4);
    g.fillStyle = '#222';
    g.font = 'bold 12px sans-serif';
    g.fillText(data ? (has(data.integrated_lufs) ? 'integrated ' + figure(data.integrated_lufs, 'LUFS') +
        ', range ' + figure(data.range_lu, 'LU') + ', true peak ' + figure(data.true_peak_dbtp, 'dBTP')
        : 'no audio measured') : 'reading...', a.x, 14);
    if (view.down !== null && view.at !== null) {
      g.fillStyle = 'rgba(30, 80, 200, 0.25)';
      const [x0, x1] = [xOf(Math.min(view.down, view.at)), xOf(Math.max(view.down, view.at))];
      g.fillRect(x0, a.y, x1 - x0, a.h);
    } else if (view.at !== null) {
      rule(g, xOf(view.at), a.y, xOf(view.at), a.y + a.h, '#000', 1);
    }
  };
  const readout = (ms) => {
    const p = pointAt(ms);
    const el = byId('lreadout');
    if (!p) return void (el.textContent = '');
    const one = view.data.stepMs <= 100;
    el.textContent = clock(ms) + ': ' + (!p.seconds ? 'no audio measured (not silence)' :
        (one ? 'momentary ' : 'momentary up to ') + figure(p.momentary_lufs, 'LUFS') +
        (!one && has(p.momentary_min_lufs) ? ' (from ' + figure(p.momentary_min_lufs, 'LUFS') + ')' : '') +
        ', short-term ' + (one ? '' : 'up to ') + figure(p.short_term_lufs, 'LUFS') +
        ', true peak ' + figure(p.true_peak_dbtp, 'dBTP') + ', sample peak ' + figure(p.sample_peak_dbfs, 'dBFS') +
        (p.seconds * 1000 < view.data.stepMs - 50 ? ' (audio for ' + p.seconds.toFixed(1) + ' s of ' +
            (view.data.stepMs / 1000).toFixed(1) + ' s)' : ''));
  };
  const summary = () => {
    const d = view.data;
    const range = viewClock(view.from) + ' to ' + viewClock(view.to) + ' (' + span(view.to - view.from) + ')';
    byId('lrange').textContent = range;
    if (!d.seconds)
      return void (byId('lsummary').textContent = 'No loudness figures from ' + range + ': no audio was measured then.');
    byId('lsummary').textContent = 'Integrated ' + figure(d.integrated_lufs, 'LUFS') + ', range ' +
        figure(d.range_lu, 'LU') + ', true peak ' + figure(d.true_peak_dbtp, 'dBTP') + ', highest momentary ' +
        figure(d.max_momentary_lufs, 'LUFS') + ', highest short-term ' + figure(d.max_short_term_lufs, 'LUFS') +
        ' from ' + range + (d.no_audio_seconds >= 0.1 ? '; ' + span(d.no_audio_seconds * 1000) +
            ' without audio, not counted as silence' : '') + '.';
  };
  const show = async (from, to) => {
    from = Math.max(view.dayFrom, from);
    to = Math.min(view.dayTo, to);
    if (to - from < minSpan) {
      const middle = (from + to) / 2;
      from = Math.max(view.dayFrom, Math.min(middle - minSpan / 2, view.dayTo - minSpan));
      to = Math.min(view.dayTo, from + minSpan);
    }
    view.from = from;
    view.to = to;
    byId('lreadout').textContent = '';
    const canvas = byId('lcanvas');
    const step = Math.max(0.1, Math.ceil((to - from) / 1000 / Math.max(100, plotArea(canvas).w) * 10) / 10);
    const token = ++view.asked;
    byId('lsummary').textContent = 'Reading the loudness figures...';
    try {
      const data = await ask(from, to, step);
      if (token !== view.asked) return;
      view.data = data;
      summary();
    } catch (e) {
      if (token !== view.asked) return;
      view.data = null;
      byId('lsummary').textContent = 'No loudness figures: ' + e.message;
    }
    drawView();
  };
  const zoom = (factor) => {
    const middle = (view.from + view.to) / 2, half = (view.to - view.from) * factor / 2;
    let from = middle - half, to = middle + half;
    if (from < view.dayFrom) [from, to] = [view.dayFrom, view.dayFrom + 2 * half];
    if (to > view.dayTo) [from, to] = [view.dayTo - 2 * half, view.dayTo];
    show(from, to);
  };

  const dayPage = async (quillop) => {
    page = quillop;
    const barsFound = [...document.querySelectorAll('.timeline .bar')];
    if (!barsFound.length) return;
    view.dayFrom = Number(barsFound[0].dataset.start);
    view.dayTo = Number(barsFound[barsFound.length - 1].dataset.start) + 3600000;
    const section = document.createElement('section');
    section.className = 'lview';
    section.id = 'loudness';
    section.innerHTML = `<div class="ltools"><h2>Loudness</h2> <span id="lrange"></span>
<button type="button" id="lzoomin">Zoom in</button> <button type="button" id="lzoomout">Zoom out</button>
<button type="button" id="lday">Whole day</button>
<label>Target <select id="ltarget"><option value="-23">-23 LUFS (EBU R128)</option>
<option value="-24">-24 LKFS (ATSC A/85)</option><option value="-16">-16 LUFS</option>
<option value="-14">-14 LUFS</option></select></label></div>
<canvas id="lcanvas"></canvas><p id="lreadout" class="lreadout" role="status"></p>
<p id="lsummary" class="lsummary" role="status"></p>
<p class="hint">Momentary loudness (thin), short-term (thick), the target (dashed red) and the integrated loudness
over the range shown (dotted green); grey where there was no audio. Drag across the view to zoom in (down to a
minute), or click an hour's time on the left of the bars; the pointer or a tap says the time and the figures there.
In the bars: the band of the momentary loudness and the short-term line, from -60 LUFS at the bottom to 0 at the top.</p>`;
    (byId('clipmsg') || byId('timeline')).after(section);
    const canvas = byId('lcanvas');
    byId('lzoomin').addEventListener('click', () => zoom(0.5));
    byId('lzoomout').addEventListener('click', () => zoom(2));
    byId('lday').addEventListener('click', () => show(view.dayFrom, view.dayTo));
    byId('ltarget').addEventListener('change', (e) => { view.target = Number(e.target.value); drawView(); });
    for (const bar of barsFound) {
      const label = bar.parentElement.querySelector('.label');
      if (!label) continue;
      label.classList.add('lhour');
      label.title = "This hour's loudness";
      label.addEventListener('click', () => show(Number(bar.dataset.start), Number(bar.dataset.start) + 3600000));
    }
    canvas.addEventListener('pointerdown', (e) => {
      view.down = view.at = msAt(canvas, e.clientX);
      canvas.setPointerCapture(e.pointerId);
      drawView();
    });
    canvas.addEventListener('pointermove', (e) => {
      view.at = msAt(canvas, e.clientX);
      if (view.down === null) readout(view.at);
      drawView();
    });
    canvas.addEventListener('pointerup', (e) => {
      const down = view.down, up = msAt(canvas, e.clientX);
      view.down = null;
      view.at = up;
      const pixels = Math.abs(up - down) / (view.to - view.from) * plotArea(canvas).w;
      if (down !== null && pixels >= 5) return show(Math.min(up, down), Math.max(up, down));
      readout(up);  // a tap says the figures there
      drawView();
    });
    canvas.addEventListener('pointerleave', () => { if (view.down === null) { view.at = null; drawView(); } });
    window.addEventListener('resize', () => { drawBars(); drawView(); });
    const loadBars = async () => {
      try {
        bars.data = await ask(view.dayFrom, view.dayTo, 30);
        drawBars();
      } catch (e) { /* the view says why */ }
    };
    await Promise.all([loadBars(), show(view.dayFrom, view.dayTo)]);
    // Today's figures grow: the bars are read again every minute.
    if (Date.now() < view.dayTo) setInterval(loadBars, 60000);
  };
  return { dayPage, show, view };
})();
)JS";

}  // namespace web::pages
