// The listen-back pages: plain HTML, CSS and a little script, no framework.
// The days list says how each day's clock time went (recorded, lost, paused,
// off). A day is drawn as one bar per local hour (23 or 25 on a clock-change
// day); a tap plays from that second, a drag selects a clip, a hover shows the
// minutes, and a time typed into "Go to" plays from there. While playing, the
// page shows the clock time of what is heard.
#include "web/Pages.h"

namespace web::pages {

// The order of the scripts matters here. /app.js defines the object whose daysPage() fetches
// api/days and fills the empty list, and the seal step waits on its promise, so it starts with one
// list item already in place for each day returned. If that fetch or its JSON fails, the promise
// rejects and the seal step does not run. The Live button has no handler until the answer is in,
// because the stream address is built from the channel name in it. The ids are a contract with the
// script, which looks elements up by id and writes to most of them without checking for null.
const char* const kDaysHtml = R"HTML(<!doctype html>
<html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Quillop: days</title><link rel="stylesheet" href="/app.css"></head>
<body><header><p id="channel" class="channel"></p><h1>Recorded days</h1><p id="now" class="now"></p>
<p class="live"><button id="livebutton" type="button">Live</button><audio id="liveplayer" controls preload="none"></audio></p></header>
<ul id="days" class="days"></ul>
<script src="/app.js"></script><script src="/seal.js"></script>
<script>quillop.daysPage().then(() => quillopSeal.days());</script></body></html>
)HTML";

// The steps chained with then() run strictly one after another: dayPage() loads the day and draws
// the bars, then titles, loudness and find follow, each waiting for the promise before it. A
// rejection anywhere skips the steps after it. The seal call sits in a script element of its own
// and starts without waiting for the day to load, so it cannot count on bars being there.
const char* const kDayHtml = R"HTML(<!doctype html>
<html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Quillop: day</title><link rel="stylesheet" href="/app.css"></head>
<body><header><a id="back" href="/">&larr; days</a><p id="channel" class="channel"></p><h1 id="title"></h1><p id="zone"></p>
<p id="totals" class="totals"></p><p id="now" class="now"></p></header>
<div class="tools"><p class="legend"><span class="recorded">recorded</span> <span class="pause">pause</span>
<span class="loss">&#9660; loss</span> <span class="off">logger off</span></p>
<form id="goto" class="goto"><label>Go to <input id="gototime" name="time" size="8" placeholder="14:35"
 title="A time of this day: H:MM, HH:MM or HH:MM:SS" autocomplete="off"></label>
<button type="submit">Play</button></form></div>
<p id="gotomsg" class="message" role="status"></p>
<div id="timeline" class="timeline"></div>
<ul id="alerts" class="alerts"></ul>
<section class="player"><audio id="player" controls preload="none"></audio>
<p id="playing" class="playing" role="status"></p></section>
<form id="clip" class="clip" action="/clip" method="get">
<label>FROM <input id="from" name="from" required placeholder="yyyy-mm-dd HH:MM:SS"
 title="yyyy-mm-dd HH:MM:SS in local time, optionally with a UTC offset such as +01:00"></label>
<label>TO <input id="to" name="to" required placeholder="yyyy-mm-dd HH:MM:SS"
 title="yyyy-mm-dd HH:MM:SS in local time, optionally with a UTC offset such as +01:00"></label>
<button type="submit">Download clip</button></form>
<p id="cliphint" class="hint">FROM and TO in local time as <b>yyyy-mm-dd HH:MM:SS</b>, or <b>HH:MM:SS</b>
for a time of this day (a <b>T</b> may stand for the space; seconds may have decimals; a UTC offset such
as <b>+01:00</b> may follow, and is needed in the hour the clock repeats when summer time ends). Drag
across the bars to fill them in. A clip is at most <b>4 hours</b> long.</p>
<p id="clipmsg" class="message" role="status"></p>
<script src="/app.js"></script><script src="/loudness.js"></script><script src="/seal.js"></script><script src="/find.js"></script>
<script src="/titles.js"></script>
<script>quillop.dayPage().then(() => quillopTitles.dayPage(quillop)).then(() => quillopLoudness.dayPage(quillop))
.then(() => quillopFind.dayPage());</script>
<script>quillopSeal.dayPage();</script></body></html>
)HTML";

// The live player stands outside the tiles element on purpose: wallPage() replaces all the tiles
// every two seconds, and a player inside one would be thrown away while sounding. The side element
// is separate for the same reason, since openMoment() puts a player per channel there and clears
// it only when another valid moment is asked for. The wide class on the body lifts the 60em limit
// so that the tile grid can use the whole window. The time field is plain text because
// wallMoment() accepts words such as yesterday.
const char* const kWallHtml = R"HTML(<!doctype html>
<html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Quillop: channels</title><link rel="stylesheet" href="/app.css"></head>
<body class="wide"><header><h1>Channels</h1>
<form id="moment" class="goto"><label>Open the moment <input id="momenttime" name="time" size="16"
 placeholder="14:35 yesterday" title="A time: 14:35, 14:35 yesterday, 2024-03-07 14:35 or 14:35:20" autocomplete="off"></label>
<button type="submit">Open on every channel</button></form>
<p id="momentmsg" class="message" role="status"></p>
<p class="live"><span id="livename">Live: press a channel's Live button</span>
<audio id="liveplayer" controls preload="none"></audio></p></header>
<div id="tiles" class="tiles"></div>
<div id="side" class="side"></div>
<script src="/app.js"></script><script>quillop.wallPage();</script></body></html>
)HTML";

// Stretch kinds from the server (recorded, pause, loss, off) are used directly as class names, so
// renaming one here leaves its stretches without colour. Each bar is position: relative because
// the script places its children by percentages of the hour. A loss of 1 second is 1000 / 36000,
// about 0.03%, or a quarter of a pixel on a 900 pixel bar, which is why losses have a minimum
// width of 3px and a z-index above their neighbours.
const char* const kStyle = R"CSS(
body { font: 16px/1.4 sans-serif; margin: 0 auto; max-width: 60em; padding: 0.5em; color: #222; }
h1 { font-size: 1.3em; margin: 0.2em 0; }
p { margin: 0.3em 0; }
.now { font-weight: bold; }
body.wide { max-width: none; }
.tiles { display: grid; grid-template-columns: repeat(auto-fill, minmax(15em, 1fr)); gap: 0.6em; }
.tile { border: 2px solid #2a7d2e; border-radius: 6px; padding: 0.5em; background: #f4faf4; }
.tile.stopped { border-color: #c62828; background: #fdecea; }
.tile h2 { font-size: 1.1em; margin: 0 0 0.2em; } .tile h2 a { color: inherit; }
.tile .onair { font-style: italic; overflow-wrap: anywhere; } .tile .onair:empty { display: none; }
.tile .state { font-weight: bold; } .tile.stopped .state { color: #c62828; }
.tile .meter { height: 0.5em; background: #ddd; border-radius: 3px; overflow: hidden; margin: 0.3em 0; }
.tile .meter span { display: block; height: 100%; width: 0; background: #2a7d2e; }
.tile .alert { color: #8a4b00; } .tile .lost { color: #c62828; font-weight: bold; }
.side { display: grid; grid-template-columns: repeat(auto-fill, minmax(18em, 1fr)); gap: 0.6em; margin-top: 1em; }
.side section { border: 1px solid #bbb; border-radius: 6px; padding: 0.5em; }
.side audio { width: 100%; }
.live { display: flex; align-items: center; gap: 0.6em; } .livebutton { margin-left: 0.4em; }
.channel { color: #555; text-transform: uppercase; letter-spacing: 0.05em; font-size: 0.9em; }
.days { list-style: none; padding: 0; }
.days li { padding: 0.6em 0; border-bottom: 1px solid #ddd; }
.days a { font-size: 1.1em; margin-right: 0.6em; }
.total { white-space: nowrap; margin-right: 0.9em; }
.total::before { content: ''; display: inline-block; width: 0.7em; height: 0.7em; margin-right: 0.3em;
  border-radius: 2px; background: #888; }
.t-recorded::before { background: #2a7d2e; } .t-pause::before { background: #c9a227; }
.t-loss::before { background: #c62828; } .t-off::before { background: #888; }
.trouble { color: #b71c1c; font-weight: bold; }
.tools { display: flex; flex-wrap: wrap; align-items: center; gap: 0.4em 1.5em; }
.legend span { padding: 0 0.4em; color: #fff; border-radius: 3px; }
.goto input { font-size: 1em; font-variant-numeric: tabular-nums; }
.goto button { font-size: 1em; }
.message { min-height: 1.4em; }
.message.error { color: #b71c1c; font-weight: bold; }
.timeline { user-select: none; touch-action: pan-y; }
.hour { display: flex; align-items: center; margin: 4px 0; }
.hour .label { width: 3.6em; font-size: 0.85em; font-variant-numeric: tabular-nums; }
.bar { position: relative; flex: 1; height: 1.6em; background: #eee; cursor: pointer; }
.bar div { position: absolute; top: 0; bottom: 0; pointer-events: none; }
.recorded { background: #2a7d2e; } .pause { background: #c9a227; }
.loss { background: #c62828; } .off { background: #888; }
/* However short a loss, it stays a visible stripe with a marker above it. */
.bar .loss { min-width: 3px; z-index: 1; }
.bar .lossmark { top: -6px; bottom: auto; width: 0; height: 0; transform: translateX(-50%); z-index: 1;
  border-left: 5px solid transparent; border-right: 5px solid transparent; border-top: 7px solid #c62828; }
.selection { background: rgba(30, 80, 200, 0.35); }
.cursor { background: #000; width: 2px; z-index: 1; }
.nowline { background: #e65100; width: 3px; }
.bar .alertmark { background: #8a4b00; width: 2px; z-index: 2; }
.alerts { list-style: none; padding: 0; color: #8a4b00; } .alerts li { margin: 0.2em 0; }
/* The minute scale under the hour bar the pointer is over. */
.bar .scale { top: 100%; bottom: auto; left: 0; right: 0; height: 1.5em; z-index: 2;
  background-color: rgba(255, 255, 255, 0.94); border-top: 1px solid #333;
  background-image: linear-gradient(to right, #333 1px, transparent 1px),
    linear-gradient(to right, #777 1px, transparent 1px);
  background-size: calc(100% / 12) 0.5em, calc(100% / 60) 0.3em; background-repeat: repeat-x; }
.scale span { position: absolute; top: 0.45em; transform: translateX(-50%); font-size: 0.7em;
  font-variant-numeric: tabular-nums; pointer-events: none; }
.bar .hoverline { width: 1px; background: #000; z-index: 2; }
.bar .readout { top: auto; bottom: 100%; z-index: 3; margin-bottom: 3px; padding: 1px 6px; border-radius: 3px;
  background: #222; color: #fff; font-size: 0.8em; white-space: nowrap; font-variant-numeric: tabular-nums; }
.player audio { width: 100%; }
.playing { font-size: 1.2em; font-variant-numeric: tabular-nums; }
.clip { display: flex; flex-wrap: wrap; gap: 0.5em; align-items: end; }
.clip input { font-size: 1em; width: 15.5em; max-width: 100%; }
.clip button { font-size: 1em; padding: 0.4em 1em; }
.hint { font-size: 0.85em; color: #555; }
)CSS";

// All pages share one closure, and its variable day is the state most helpers read: offsetAt(),
// local(), clock(), stretchAt(), momentsOf() and playAt() fail while it is null. dayPage() sets it
// once before anything else. openMoment() sets it again for each channel, so it must finish the
// clock and stretch work for one channel before fetching the next, which is why its loop awaits
// each answer in turn. The audio callback there uses only into and audio, both local to the loop
// pass, and is unaffected when day moves on.
const char* const kScript = R"JS(
'use strict';
const quillop = (() => {
  const pad = (n, w = 2) => String(n).padStart(w, '0');
  const byId = (id) => document.getElementById(id);
  // A channel's pages live under /c/NAME/ (or at the root for a server of one channel).
  const base = (/^\/c\/[^/]+/.exec(location.pathname) || [''])[0] + '/';
  const showChannel = (name) => {
    const el = byId('channel');
    if (el && name) el.textContent = 'Channel ' + name;
    if (name) document.title += ' (' + name + ')';
  };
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
  const clock = (ms) => local(ms).slice(11, 19);
  // A length of time as people say it: "0.4 s", "5 s", "3 min 20 s", "2 h 5 min".
  const duration = (seconds) => {
    if (seconds < 59.5) return (seconds > 0 && seconds < 9.95 ? Number(seconds.toFixed(1)) : Math.round(seconds)) + ' s';
    const s = Math.round(seconds);
    if (s < 3600) return Math.floor(s / 60) + ' min' + (s % 60 ? ' ' + (s % 60) + ' s' : '');
    const m = Math.round(s / 60);
    return Math.floor(m / 60) + ' h' + (m % 60 ? ' ' + (m % 60) + ' min' : '');
  };
  // How a day's time went, one coloured item each; a loss in bold red.
  const totals = (recorded, d) => [
    ['t-recorded', duration(recorded) + ' recorded'],
    [d.losses > 0 ? 't-loss trouble' : 't-loss',
      d.losses > 0 ? duration(d.secondsLost) + ' lost in ' + d.losses + (d.losses === 1 ? ' loss' : ' losses') : 'no loss'],
    ['t-pause', duration(d.secondsPaused) + ' paused'],
    ['t-off', duration(d.secondsOff) + ' logger off'],
  ].map(([cls, text]) => {
    const span = document.createElement('span');
    span.className = 'total ' + cls;
    span.textContent = text;
    return span;
  });
  const say = (id, text, error = false) => {
    const el = byId(id);
    el.textContent = text;
    el.classList.toggle('error', error);
  };
  const showNow = (now) => {
    byId('now').textContent = now.writing ? 'Writing now: ' + now.day + '/' + now.file +
        (now.title ? ' (' + now.title + ')' : '') : 'No logger writing now';
  };
  const daysPage = async () => {
    const data = await (await fetch(base + 'api/days')).json();
    showChannel(data.channel);
    byId('livebutton').addEventListener('click', () => {
      const audio = byId('liveplayer');
      audio.src = '/c/' + data.channel + '/live';
      audio.play().catch(() => {});
    });
    showNow(data.now);
    const list = byId('days');
    for (const d of data.days) {
      const li = document.createElement('li');
      const a = document.createElement('a');
      a.href = base + 'day/' + d.day;
      a.textContent = d.day;
      li.append(a, ...totals(d.seconds, d));
      list.append(li);
    }
  };
  const hours = () => {
    const rows = [];
    for (let at = day.startMs; at < day.endMs; at += 3600000) rows.push(at);
    return rows;
  };
  // The hour bar under a pointer, and the moment there.
  const barAt = (x, y) => {
    const el = document.elementFromPoint(x, y);
    return el && el.classList.contains('bar') ? el : null;
  };
  const fractionAt = (bar, x) => {
    const box = bar.getBoundingClientRect();
    return Math.min(Math.max((x - box.left) / box.width, 0), 1);
  };
  const momentAt = (x, y) => {
    const bar = barAt(x, y);
    if (!bar) return null;
    return Number(bar.dataset.start) + Math.min(Math.floor(fractionAt(bar, x) * 3600), 3599) * 1000;
  };
  const point = (cls) => cls === 'cursor' || cls === 'nowline' || cls === 'alertmark';
  const place = (bar, start, end, cls) => {
    const rowStart = Number(bar.dataset.start);
    const from = Math.max(start, rowStart), to = Math.min(end, rowStart + 3600000);
    if (to <= from && !point(cls)) return;
    const div = document.createElement('div');
    div.className = cls;
    div.style.left = ((from - rowStart) / 36000) + '%';
    if (!point(cls)) div.style.width = ((to - from) / 36000) + '%';
    bar.append(div);
    if (cls === 'loss') {
      const mark = document.createElement('div');
      mark.className = 'lossmark';
      mark.style.left = ((from + to) / 2 - rowStart) / 36000 + '%';
      bar.append(mark);
    }
  };
  const marks = (cls, start, end) => {
    document.querySelectorAll('.timeline .' + cls).forEach((e) => e.remove());
    for (const bar of document.querySelectorAll('.bar')) {
      const rowStart = Number(bar.dataset.start);
      if (end > rowStart && start < rowStart + 3600000 || start === end && start >= rowStart && start < rowStart + 3600000)
        place(bar, start, end, cls);
    }
  };
  const stretchAt = (ms) => day.stretches.find((s) => s.startMs <= ms && ms < s.endMs);
  const kindText = { recorded: 'recorded', pause: 'paused on silence', loss: 'audio lost', off: 'logger off' };

  // The minute scale, the line and the clock time under the pointer, on the bar it is over.
  const hover = { scale: null, line: null, readout: null };
  const showHover = (x, y) => {
    const bar = barAt(x, y);
    if (!bar) return hideHover();
    if (!hover.scale) {
      hover.scale = document.createElement('div');
      hover.scale.className = 'scale';
      for (let m = 5; m < 60; m += 5) {
        const label = document.createElement('span');
        label.textContent = ':' + pad(m);
        label.style.left = (m / 0.6) + '%';
        hover.scale.append(label);
      }
      hover.line = document.createElement('div');
      hover.line.className = 'hoverline';
      hover.readout = document.createElement('div');
      hover.readout.className = 'readout';
    }
    const fraction = fractionAt(bar, x);
    const ms = momentAt(x, y);
    const stretch = stretchAt(ms);
    hover.line.style.left = fraction * 100 + '%';
    hover.readout.textContent = clock(ms) + (day.offsets.length > 1 ? ' UTC' + offsetText(offsetAt(ms)) : '') +
        (stretch ? ' ' + kindText[stretch.kind] : '');
    hover.readout.style.left = fraction * 100 + '%';
    hover.readout.style.transform = 'translateX(' + (-Math.round(fraction * 100)) + '%)';
    if (hover.scale.parentElement !== bar) bar.append(hover.scale, hover.line, hover.readout);
  };
  const hideHover = () => { if (hover.scale) [hover.scale, hover.line, hover.readout].forEach((e) => e.remove()); };

  const player = () => byId('player');
  // The recorded stretches of the file playing, in the order of its audio.
  const playingStretches = (audio) => day.stretches.filter((s) => s.kind === 'recorded' &&
      s.file === audio.dataset.file && s.folder === audio.dataset.folder);
  // The clock time of what is heard: the file's position placed by its stretches,
  // so a loss inside the file moves the clock on by what was lost.
  const heardAt = (audio) => {
    const stretches = playingStretches(audio);
    if (stretches.length === 0) return null;
    const position = audio.currentTime * 1000;
    let s = stretches[0];
    for (const t of stretches) if (t.offsetMs <= position) s = t;
    return s.startMs + position - s.offsetMs;
  };
  const showHeard = () => {
    const audio = player();
    const heard = audio.readyState > 0 && !audio.seeking ? heardAt(audio) : null;
    if (heard === null) return;
    byId('playing').textContent = (audio.paused ? 'Paused at ' : 'Playing ') + clock(heard) +
        ' (' + audio.dataset.folder + '/' + audio.dataset.file + ')';
    marks('cursor', heard, heard);
  };
  // Plays the recording that holds a moment (or the next one after it) from that second.
  const playAt = (ms) => {
    const stretch = day.stretches.find((s) => s.kind === 'recorded' && s.endMs > ms);
    if (!stretch) return;
    const into = Math.max(ms, stretch.startMs) - stretch.startMs + stretch.offsetMs;
    const audio = player();
    audio.dataset.file = stretch.file;
    audio.dataset.folder = stretch.folder;
    audio.dataset.clicked = String(ms);
    audio.src = base + 'audio/' + stretch.folder + '/' + stretch.file + '#t=' + (into / 1000).toFixed(3);
    audio.onloadedmetadata = () => { audio.currentTime = into / 1000; audio.play().catch(() => {}); };
    audio.load();
    byId('playing').textContent = 'Playing from ' + clock(Math.max(ms, stretch.startMs)) +
        ' (' + stretch.folder + '/' + stretch.file + ')';
    marks('cursor', ms, ms);
  };

  // A time of this day typed as H:MM, HH:MM or HH:MM:SS as the moments it names:
  // none where the clock skipped it, two in the hour it repeated; null for other text.
  const momentsOf = (text) => {
    const m = /^\s*(\d{1,2}):([0-5]\d)(?::([0-5]\d))?\s*$/.exec(text);
    if (!m || Number(m[1]) > 23) return null;
    const [y, mo, d] = day.day.split('-').map(Number);
    const wall = Date.UTC(y, mo - 1, d, Number(m[1]), Number(m[2]), Number(m[3] || 0));
    const found = [];
    for (const o of day.offsets) {
      const ms = wall - o.minutes * 60000;
      if (ms >= day.startMs && ms < day.endMs && offsetAt(ms) === o.minutes && !found.includes(ms)) found.push(ms);
    }
    return found.sort((a, b) => a - b);
  };
  const goTo = (text) => {
    const moments = momentsOf(text);
    if (moments === null)
      return say('gotomsg', 'Type a time of this day as H:MM, HH:MM or HH:MM:SS, for example 14:35 or 14:35:20.', true);
    if (moments.length === 0) return say('gotomsg', 'The clock skipped ' + text.trim() + ' on this day.', true);
    const ms = moments[0];
    const stretch = stretchAt(ms);
    if (!stretch || stretch.kind !== 'recorded') {
      const next = day.stretches.find((s) => s.kind === 'recorded' && s.startMs > ms);
      const why = !stretch ? 'not recorded yet' : kindText[stretch.kind] + ' ' + clock(stretch.startMs) + ' to ' +
          (stretch.endMs === day.endMs ? 'midnight' : clock(stretch.endMs));
      return say('gotomsg', 'No audio at ' + clock(ms) + ': ' + why + '.' +
          (next ? ' The next audio is at ' + clock(next.startMs) + '.' : ''), true);
    }
    playAt(ms);
    say('gotomsg', moments.length > 1 ? 'The clock passed ' + text.trim() + ' twice this day: playing the first, at UTC' +
        offsetText(offsetAt(ms)) + '.' : '');
  };

  // The clip form: the server's answer is checked first, so a refusal is shown on
  // this page; an accepted clip is then fetched as a download.
  // A time typed without a date is one of this page's day (the server would take today's).
  const submitClip = async (form) => {
    for (const field of [form.elements.from, form.elements.to])
      if (/^\s*\d{1,2}:\d\d(:\d\d(\.\d+)?)?\s*$/.test(field.value)) field.value = day.day + ' ' + field.value.trim();
    const url = form.action + '?' + new URLSearchParams(new FormData(form));
    const stop = new AbortController();
    say('clipmsg', 'Asking for the clip...');
    try {
      const answer = await fetch(url, { signal: stop.signal });
      if (!answer.ok) return say('clipmsg', 'No clip: ' + (await answer.text()).trim(), true);
      stop.abort();
      say('clipmsg', 'Downloading ' + (answer.headers.get('Content-Disposition') || '').replace(/.*filename="?([^"]*)"?.*/, '$1') +
          (answer.headers.get('X-Clip-Notes') ? ' (' + answer.headers.get('X-Clip-Notes') + ')' : ''));
      location.assign(url);
    } catch (e) {
      say('clipmsg', 'No clip: the server did not answer.', true);
    }
  };

  const dayPage = async () => {
    const name = location.pathname.split('/').pop();
    day = await (await fetch(base + 'api/day/' + name)).json();
    document.title = 'Quillop: ' + day.day;
    showChannel(day.channel);
    byId('back').href = base;
    byId('clip').action = base + 'clip';
    byId('title').textContent = day.day + ' (' + Math.round((day.endMs - day.startMs) / 3600000) + ' hours)';
    byId('zone').textContent = 'Local time, UTC' + day.offsets.map((o) => offsetText(o.minutes)).join(' then UTC');
    byId('totals').append(...totals(day.secondsRecorded, day));
    byId('from').placeholder = byId('to').placeholder = day.day + ' HH:MM:SS';
    showNow(day.now);
    const timeline = byId('timeline');
    for (const start of hours()) {
      const row = document.createElement('div');
      row.className = 'hour';
      const label = document.createElement('span');
      label.className = 'label';
      label.textContent = local(start).slice(11, 16);
      const bar = document.createElement('div');
      bar.className = 'bar';
      bar.dataset.start = String(start);
      row.append(label, bar);
      timeline.append(row);
      for (const s of day.stretches) place(bar, s.startMs, s.endMs, s.kind);
    }
    // The logger's alerts of the day: a mark on the bars at each, and a line each below them.
    for (const a of day.alerts || []) {
      for (const bar of document.querySelectorAll('.bar')) {
        const rowStart = Number(bar.dataset.start);
        if (a.atMs >= rowStart && a.atMs < rowStart + 3600000) place(bar, a.atMs, a.atMs, 'alertmark');
      }
      const li = document.createElement('li');
      li.dataset.event = a.event;
      li.textContent = clock(a.atMs) + ' ' + a.event + (a.text ? ': ' + a.text : '');
      byId('alerts').append(li);
    }
    const nowLine = () => { const now = Date.now(); if (now >= day.startMs && now < day.endMs) marks('nowline', now, now); };
    nowLine();
    setInterval(async () => { showNow(await (await fetch(base + 'api/now')).json()); nowLine(); }, 10000);
    let down = null;
    timeline.addEventListener('pointerdown', (e) => { down = momentAt(e.clientX, e.clientY); });
    timeline.addEventListener('pointermove', (e) => showHover(e.clientX, e.clientY));
    timeline.addEventListener('pointerleave', hideHover);
    timeline.addEventListener('pointerup', (e) => {
      const up = momentAt(e.clientX, e.clientY);
      if (down === null || up === null) return;
      if (Math.abs(up - down) >= 2000) {
        const from = Math.min(up, down), to = Math.max(up, down);
        byId('from').value = withOffset(from);
        byId('to').value = withOffset(to);
        marks('selection', from, to);
        say('clipmsg', to - from > 4 * 3600000 ? 'That is ' + duration((to - from) / 1000) +
            ': a clip is at most 4 hours long.' : '', to - from > 4 * 3600000);
      } else {
        playAt(up);
      }
      down = null;
    });
    byId('goto').addEventListener('submit', (e) => { e.preventDefault(); goTo(byId('gototime').value); });
    byId('clip').addEventListener('submit', (e) => { e.preventDefault(); submitClip(e.target); });
    const audio = player();
    audio.addEventListener('timeupdate', showHeard);
    audio.addEventListener('pause', showHeard);
    // At the end of a file, on into the next recording (past the stretches of this one).
    audio.addEventListener('ended', () => {
      const mine = playingStretches(audio);
      const last = mine[mine.length - 1];
      const next = last && day.stretches.slice(day.stretches.indexOf(last) + 1).find((s) => s.kind === 'recorded');
      if (next) playAt(next.startMs);
    });
  };
  // The wall: a tile a channel, refreshed every two seconds.
  const since = (text) => text ? ' since ' + text.replace('T', ' ').slice(0, 19) : '';
  const tile = (c) => {
    const el = document.createElement('article');
    el.className = 'tile' + (c.writing ? '' : ' stopped');
    el.dataset.channel = c.name;
    const h = document.createElement('h2');
    const a = document.createElement('a');
    a.href = '/c/' + c.name + '/';
    a.textContent = c.name;
    h.append(a);
    const state = document.createElement('p');
    state.className = 'state';
    state.textContent = (c.writing ? 'Writing' : 'Not writing') + since(c.since);
    // What the stream says it plays now (its words as text, never markup).
    const title = document.createElement('p');
    title.className = 'onair';
    title.textContent = c.writing && c.title ? 'On air: ' + c.title : '';
    const today = document.createElement('p');
    today.className = 'today';
    today.textContent = 'Today ' + duration(c.recorded_today_seconds) + ' recorded';
    if (c.lost_today_seconds > 0) {
      const lost = document.createElement('span');
      lost.className = 'lost';
      lost.textContent = ', ' + duration(c.lost_today_seconds) + ' lost';
      today.append(lost);
    }
    const alert = document.createElement('p');
    alert.className = 'alert';
    alert.textContent = c.last_alert ? c.last_alert.event + ' ' + c.last_alert.time.replace('T', ' ').slice(0, 19) +
        (c.last_alert.text ? ': ' + c.last_alert.text : '') : 'No alert';
    const level = document.createElement('p');
    level.className = 'level';
    const meter = document.createElement('div');
    meter.className = 'meter';
    const fill = document.createElement('span');
    if (c.level) fill.style.width = Math.max(0, Math.min(100, (c.level.lufs + 60) / 60 * 100)) + '%';
    meter.append(fill);
    level.textContent = c.level ? 'Level ' + c.level.lufs.toFixed(1) + ' LUFS' +
        (c.level.peak_dbfs !== null ? ', peak ' + c.level.peak_dbfs.toFixed(1) + ' dBFS' : '') : 'Level: no figures now';
    const live = document.createElement('button');
    live.className = 'livebutton';
    live.textContent = 'Live';
    live.addEventListener('click', () => listenLive(c.name));
    h.append(' ', live);
    el.append(h, state, title, meter, level, today, alert);
    return el;
  };
  // What the channel's logger writes now, a few seconds behind, in the one live player.
  const listenLive = (name) => {
    const audio = byId('liveplayer');
    audio.src = '/live/' + name;
    audio.dataset.channel = name;
    byId('livename').textContent = 'Live: ' + name;
    audio.play().catch(() => {});
  };
  let wallChannels = [];
  // "14:35", "14:35:20", "14:35 yesterday", "yesterday 14:35", "2024-03-07 14:35" as a day and a time.
  const wallMoment = (text, today) => {
    const m = /^(?:(\d{4}-\d\d-\d\d)\s+|(yesterday|today)\s+)?(\d{1,2}:[0-5]\d(?::[0-5]\d)?)(?:\s+(yesterday|today))?$/
        .exec(text.trim().toLowerCase());
    if (!m || (m[1] && (m[2] || m[4]))) return null;
    let date = m[1] || today;
    if ((m[2] || m[4]) === 'yesterday') {
      const [y, mo, d] = today.split('-').map(Number);
      date = new Date(Date.UTC(y, mo - 1, d - 1)).toISOString().slice(0, 10);
    }
    return { date, time: m[3] };
  };
  // One moment on every channel side by side, each in a player of its own, set to that second.
  const openMoment = async (text) => {
    const today = wallChannels.length ? wallChannels[0].today : new Date().toISOString().slice(0, 10);
    const moment = wallMoment(text, today);
    if (!moment) return say('momentmsg', 'Type a time as 14:35, 14:35 yesterday or 2024-03-07 14:35:20.', true);
    const side = byId('side');
    side.replaceChildren();
    for (const c of wallChannels) {
      const section = document.createElement('section');
      section.dataset.channel = c.name;
      const h = document.createElement('h2');
      h.textContent = c.name;
      const what = document.createElement('p');
      what.className = 'what';
      const audio = document.createElement('audio');
      audio.controls = true;
      audio.preload = 'metadata';
      section.append(h, what, audio);
      side.append(section);
      const channelBase = '/c/' + c.name + '/';
      const answer = await fetch(channelBase + 'api/day/' + moment.date);
      if (!answer.ok) {
        what.textContent = 'Nothing recorded on ' + moment.date;
        continue;
      }
      day = await answer.json();  // the day's helpers below read it
      const moments = momentsOf(moment.time);
      const ms = moments && moments.length ? moments[0] : null;
      const stretch = ms === null ? null : stretchAt(ms);
      if (!stretch || stretch.kind !== 'recorded') {
        what.textContent = ms === null ? 'The clock skipped ' + moment.time : 'No audio at ' + clock(ms) +
            (stretch ? ': ' + kindText[stretch.kind] : ': not recorded');
        continue;
      }
      const into = (ms - stretch.startMs + stretch.offsetMs) / 1000;
      audio.dataset.file = stretch.file;
      audio.dataset.folder = stretch.folder;
      audio.dataset.at = String(into);
      audio.src = channelBase + 'audio/' + stretch.folder + '/' + stretch.file + '#t=' + into.toFixed(3);
      audio.onloadedmetadata = () => { audio.currentTime = into; };
      const link = document.createElement('a');
      link.href = channelBase + 'day/' + moment.date;
      link.textContent = moment.date;
      what.append(clock(ms) + ' of ', link, ' (' + stretch.folder + '/' + stretch.file + ')');
    }
    say('momentmsg', moment.date + ' ' + moment.time + ' on ' + wallChannels.length +
        (wallChannels.length === 1 ? ' channel' : ' channels'));
  };
  const wallPage = async () => {
    const refresh = async () => {
      try {
        wallChannels = await (await fetch('/api/channels')).json();
        byId('tiles').replaceChildren(...wallChannels.map(tile));
      } catch (e) { /* the next refresh tries again */ }
    };
    await refresh();
    setInterval(refresh, 2000);
    byId('moment').addEventListener('submit', (e) => { e.preventDefault(); openMoment(byId('momenttime').value); });
  };
  return { daysPage, dayPage, wallPage, playAt, momentAt, local, goTo, heardAt, day: () => day };
})();
)JS";

}  // namespace web::pages
