// The listen-back pages: plain HTML, CSS and a little script, no framework.
// A day is drawn as one bar per local hour (23 or 25 on a clock-change day);
// a tap plays from that second, a drag selects a clip.
#include "web/Pages.h"

namespace web::pages {

const char* const kDaysHtml = R"HTML(<!doctype html>
<html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Quillop: days</title><link rel="stylesheet" href="/app.css"></head>
<body><header><h1>Recorded days</h1><p id="now" class="now"></p></header>
<ul id="days" class="days"></ul>
<script src="/app.js"></script><script>quillop.daysPage();</script></body></html>
)HTML";

const char* const kDayHtml = R"HTML(<!doctype html>
<html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Quillop: day</title><link rel="stylesheet" href="/app.css"></head>
<body><header><a href="/">&larr; days</a><h1 id="title"></h1><p id="zone"></p><p id="now" class="now"></p></header>
<p class="legend"><span class="recorded">recorded</span> <span class="pause">pause</span>
<span class="loss">loss</span> <span class="off">logger off</span></p>
<div id="timeline" class="timeline"></div>
<section class="player"><audio id="player" controls preload="none"></audio>
<p id="playing"></p></section>
<form id="clip" class="clip" action="/clip" method="get">
<label>FROM <input id="from" name="from" required></label>
<label>TO <input id="to" name="to" required></label>
<button type="submit">Download clip</button></form>
<script src="/app.js"></script><script>quillop.dayPage();</script></body></html>
)HTML";

const char* const kStyle = R"CSS(
body { font: 16px/1.4 sans-serif; margin: 0 auto; max-width: 60em; padding: 0.5em; color: #222; }
h1 { font-size: 1.3em; margin: 0.2em 0; }
.now { font-weight: bold; }
.days { list-style: none; padding: 0; }
.days li { padding: 0.6em 0; border-bottom: 1px solid #ddd; }
.days a { font-size: 1.1em; }
.legend span { padding: 0 0.4em; color: #fff; border-radius: 3px; }
.timeline { user-select: none; touch-action: pan-y; }
.hour { display: flex; align-items: center; margin: 2px 0; }
.hour .label { width: 3.6em; font-size: 0.85em; font-variant-numeric: tabular-nums; }
.bar { position: relative; flex: 1; height: 1.6em; background: #eee; cursor: pointer; }
.bar div { position: absolute; top: 0; bottom: 0; pointer-events: none; }
.recorded { background: #2a7d2e; } .pause { background: #c9a227; }
.loss { background: #c62828; } .off { background: #888; }
.selection { background: rgba(30, 80, 200, 0.35); }
.cursor { background: #000; width: 2px; }
.nowline { background: #e65100; width: 3px; }
.player audio { width: 100%; }
.clip { display: flex; flex-wrap: wrap; gap: 0.5em; align-items: end; }
.clip input { font-size: 1em; width: 15.5em; max-width: 100%; }
.clip button { font-size: 1em; padding: 0.4em 1em; }
)CSS";

const char* const kScript = R"JS(
'use strict';
const quillop = (() => {
  const pad = (n, w = 2) => String(n).padStart(w, '0');
  let day = null;
  // The UTC offset (minutes) in force at a moment of the day.
  const offsetAt = (ms) => {
    let minutes = day.offsets[0].minutes;
    for (const change of day.offsets) if (change.atMs <= ms) minutes = change.minutes;
    return minutes;
  };
  const offsetText = (m) => (m < 0 ? '-' : '+') + pad(Math.floor(Math.abs(m) / 60)) + ':' + pad(Math.abs(m) % 60);
  // Local clock text of a moment, as the logger's clock reads it.
  const local = (ms) => new Date(ms + offsetAt(ms) * 60000).toISOString().slice(0, 19);
  const withOffset = (ms) => local(ms) + offsetText(offsetAt(ms));
  const showNow = (now) => {
    const el = document.getElementById('now');
    el.textContent = now.writing ? 'Writing now: ' + now.day + '/' + now.file : 'No logger writing now';
  };
  const daysPage = async () => {
    const data = await (await fetch('/api/days')).json();
    showNow(data.now);
    const list = document.getElementById('days');
    for (const d of data.days) {
      const li = document.createElement('li');
      const a = document.createElement('a');
      a.href = '/day/' + d.day;
      a.textContent = d.day;
      li.append(a, ' ' + (d.seconds / 3600).toFixed(1) + ' h recorded');
      list.append(li);
    }
  };
  const hours = () => {
    const rows = [];
    for (let at = day.startMs; at < day.endMs; at += 3600000) rows.push(at);
    return rows;
  };
  // The moment under a pointer, from the hour bar it is over.
  const momentAt = (x, y) => {
    const el = document.elementFromPoint(x, y);
    if (!el || !el.classList.contains('bar')) return null;
    const box = el.getBoundingClientRect();
    const fraction = Math.min(Math.max((x - box.left) / box.width, 0), 1);
    return Number(el.dataset.start) + Math.floor(fraction * 3600) * 1000;
  };
  const place = (bar, start, end, cls) => {
    const rowStart = Number(bar.dataset.start);
    const from = Math.max(start, rowStart), to = Math.min(end, rowStart + 3600000);
    if (to <= from && cls !== 'cursor' && cls !== 'nowline') return;
    const div = document.createElement('div');
    div.className = cls;
    div.style.left = ((from - rowStart) / 36000) + '%';
    if (cls !== 'cursor' && cls !== 'nowline') div.style.width = ((to - from) / 36000) + '%';
    bar.append(div);
  };
  const marks = (cls, start, end) => {
    document.querySelectorAll('.timeline .' + cls).forEach((e) => e.remove());
    for (const bar of document.querySelectorAll('.bar')) {
      const rowStart = Number(bar.dataset.start);
      if (end > rowStart && start < rowStart + 3600000 || start === end && start >= rowStart && start < rowStart + 3600000)
        place(bar, start, end, cls);
    }
  };
  const player = () => document.getElementById('player');
  let playingIndex = -1;
  // Plays the recording that holds a moment (or the next one after it) from that second.
  const playAt = (ms) => {
    const recorded = day.stretches.filter((s) => s.kind === 'recorded');
    const index = recorded.findIndex((s) => s.endMs > ms);
    if (index < 0) return;
    const stretch = recorded[index];
    const into = Math.max(ms, stretch.startMs) - stretch.startMs + stretch.offsetMs;
    const audio = player();
    playingIndex = day.stretches.indexOf(stretch);
    audio.dataset.file = stretch.file;
    audio.dataset.clicked = String(ms);
    audio.src = '/audio/' + day.day + '/' + stretch.file + '#t=' + (into / 1000).toFixed(3);
    audio.onloadedmetadata = () => { audio.currentTime = into / 1000; audio.play().catch(() => {}); };
    audio.load();
    document.getElementById('playing').textContent = 'Playing from ' + local(Math.max(ms, stretch.startMs)).slice(11) + ' (' + stretch.file + ')';
    marks('cursor', ms, ms);
  };
  const dayPage = async () => {
    const name = location.pathname.split('/').pop();
    day = await (await fetch('/api/day/' + name)).json();
    document.title = 'Quillop: ' + day.day;
    document.getElementById('title').textContent = day.day + ' (' + Math.round((day.endMs - day.startMs) / 3600000) + ' hours)';
    document.getElementById('zone').textContent = 'Local time, UTC' + day.offsets.map((o) => offsetText(o.minutes)).join(' then UTC');
    showNow(day.now);
    const timeline = document.getElementById('timeline');
    for (const start of hours()) {
      const row = document.createElement('div');
      row.className = 'hour';
      const label = document.createElement('span');
      label.className = 'label';
      label.textContent = local(start).slice(11, 16);
      const bar = document.createElement('div');
      bar.className = 'bar';
      bar.dataset.start = String(start);
      bar.title = local(start).slice(11, 16) + ' UTC' + offsetText(offsetAt(start));
      row.append(label, bar);
      timeline.append(row);
      for (const s of day.stretches) place(bar, s.startMs, s.endMs, s.kind);
    }
    const nowLine = () => { const now = Date.now(); if (now >= day.startMs && now < day.endMs) marks('nowline', now, now); };
    nowLine();
    setInterval(async () => { showNow(await (await fetch('/api/now')).json()); nowLine(); }, 10000);
    let down = null;
    timeline.addEventListener('pointerdown', (e) => { down = momentAt(e.clientX, e.clientY); });
    timeline.addEventListener('pointerup', (e) => {
      const up = momentAt(e.clientX, e.clientY);
      if (down === null || up === null) return;
      if (Math.abs(up - down) >= 2000) {
        const from = Math.min(up, down), to = Math.max(up, down);
        document.getElementById('from').value = withOffset(from);
        document.getElementById('to').value = withOffset(to);
        marks('selection', from, to);
      } else {
        playAt(up);
      }
      down = null;
    });
    // Across the end of a recording, on into the next one.
    player().addEventListener('ended', () => {
      const next = day.stretches.slice(playingIndex + 1).find((s) => s.kind === 'recorded');
      if (next) playAt(next.startMs);
    });
  };
  return { daysPage, dayPage, playAt, momentAt, local };
})();
)JS";

}  // namespace web::pages
