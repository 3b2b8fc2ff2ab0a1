// The day page's stream titles: under each hour bar a strip of the titles the
// stream gave, each at its times (from its line to the next title or the end of
// its recording; not over a loss), that plays from the title's start when tapped
// and says the whole title; the title of what the player plays; and a search of
// the channel's titles for words ("when did this song or this show run"), each
// found playable and downloadable. A day without titles shows none of it.
// Titles are outside input: they reach the page only through textContent and
// the title attribute, never as markup.
#include "web/Pages.h"

namespace web::pages {

const char* const kTitlesScript = R"JS('use strict';
const quillopTitles = (() => {
  const byId = (id) => document.getElementById(id);
  const base = (/^\/c\/[^/]+/.exec(location.pathname) || [''])[0] + '/';
  let page = null, day = null;
  // The date `days` after a day's "yyyy-mm-dd", at its local midnight as the routes read a time without an offset.
  const midnight = (dayText, days) => {
    const [y, m, d] = dayText.split('-').map(Number);
    return new Date(Date.UTC(y, m - 1, d + days)).toISOString().slice(0, 10) + ' 00:00:00';
  };
  const clock = (ms) => page.local(ms).slice(11, 19);
  const length = (ms) => {
    const s = Math.round(ms / 1000);
    if (s < 60) return s + ' s';
    if (s < 3600) return Math.floor(s / 60) + ' min' + (s % 60 ? ' ' + (s % 60) + ' s' : '');
    return Math.floor(s / 3600) + ' h' + (Math.floor(s / 60) % 60 ? ' ' + (Math.floor(s / 60) % 60) + ' min' : '');
  };
  const say = (id, text, bad) => { const el = byId(id); el.textContent = text; el.classList.toggle('error', !!bad); };
  const style = document.createElement('style');
  style.textContent = `
.trow { display: flex; margin: -2px 0 6px; }
.trow .tlabel { width: 3.6em; flex: none; }
.tstrip { position: relative; flex: 1; height: 1.5em; background: #f3f3f3; }
.tband { position: absolute; top: 0; bottom: 0; overflow: hidden; white-space: nowrap; text-overflow: ellipsis;
  box-sizing: border-box; min-width: 3px; padding: 0 2px; border-left: 1px solid #fff; font-size: 0.8em;
  line-height: 1.9em; color: #102a43; background: #c9dcf2; cursor: pointer; }
.tband.odd { background: #e4d4f0; }
.tband.chosen { outline: 2px solid #1e50c8; z-index: 1; }
.tsaid { margin: -4px 0 6px 3.6em; padding: 0.2em 0.4em; background: #eef3fb; border-left: 3px solid #1e50c8;
  overflow-wrap: anywhere; }
.titlenow { font-style: italic; min-height: 1.4em; overflow-wrap: anywhere; }
.tsearch h2 { font-size: 1.1em; margin: 0.6em 0 0.2em; }
.tlist { padding-left: 1.4em; } .tlist li { margin: 0.3em 0; overflow-wrap: anywhere; }
.tlist .ttitle { font-weight: bold; }
.tsearch audio { width: 100%; }`;
  document.head.append(style);

  // The title in force at a moment of the day, or null.
  const titleAt = (ms) => day.titles.find((t) => t.startMs <= ms && ms < t.endMs &&
    t.pieces.some((p) => p.startMs <= ms && ms < p.endMs)) || null;
  const describe = (t) => clock(Math.max(t.startMs, day.startMs)) + ' to ' +
    (t.endMs >= day.endMs ? 'midnight' : clock(t.endMs)) + ' (' + length(t.endMs - t.startMs) + '): ' + t.title;

  // A strip under each hour bar that had titles: a band for each piece of each title.
  const strips = () => {
    for (const old of document.querySelectorAll('.trow, .tsaid')) old.remove();
    day.titles.forEach((t, n) => {
      for (const p of t.pieces) {
        for (const bar of document.querySelectorAll('.timeline .bar')) {
          const start = Number(bar.dataset.start), end = start + 3600000;
          if (p.endMs <= start || p.startMs >= end) continue;
          const row = bar.parentElement;
          let strip = row.nextElementSibling && row.nextElementSibling.classList.contains('trow') ?
            row.nextElementSibling.querySelector('.tstrip') : null;
          if (!strip) {
            const tr = document.createElement('div');
            tr.className = 'trow';
            const spacer = document.createElement('span');
            spacer.className = 'tlabel';
            strip = document.createElement('div');
            strip.className = 'tstrip';
            tr.append(spacer, strip);
            row.after(tr);
          }
          const from = Math.max(p.startMs, start), to = Math.min(p.endMs, end);
          const band = document.createElement('div');
          band.className = 'tband' + (n % 2 ? ' odd' : '');
          band.dataset.index = String(n);
          band.style.left = ((from - start) / 36000) + '%';
          band.style.width = ((to - from) / 36000) + '%';
          band.textContent = t.title;
          band.title = describe(t);
          band.addEventListener('click', () => choose(n, tr(strip)));
          strip.append(band);
        }
      }
    });
  };
  const tr = (strip) => strip.parentElement;
  // A tapped title: said whole under the strip tapped (where a phone's reader looks), and
  // played from its start in the day's player.
  const choose = (n, row) => {
    const t = day.titles[n];
    for (const b of document.querySelectorAll('.tband')) b.classList.toggle('chosen', b.dataset.index === String(n));
    for (const old of document.querySelectorAll('.tsaid')) old.remove();
    const said = document.createElement('p');
    said.className = 'tsaid';
    said.textContent = describe(t);
    row.after(said);
    say('titlenow', describe(t));
    page.playAt(Math.max(t.startMs, day.startMs));
  };
  // The title of what the day's player plays.
  const heard = () => {
    const audio = byId('player');
    if (audio.readyState === 0 || audio.seeking) return;
    const at = page.heardAt(audio);
    if (at === null) return;
    const t = titleAt(at);
    say('titlenow', t ? 'Title: ' + t.title : '');
  };

  const shown = (t) => t.replace('T', ' ').slice(0, 19);
  const show = (answer, words) => {
    const list = byId('tslist');
    list.replaceChildren();
    for (const r of answer.titles) {
      const item = document.createElement('li');
      item.className = 'tfound';
      const when = document.createElement('span');
      when.textContent = shown(r.from) + ' to ' + (r.to.slice(0, 10) === r.from.slice(0, 10) ? r.to.slice(11, 19) :
        shown(r.to)) + ' (' + length(r.toMs - r.fromMs) + (r.secondsLost > 0 ? ', ' + length(r.secondsLost * 1000) +
        ' of it lost' : '') + ') ';
      const title = document.createElement('span');
      title.className = 'ttitle';
      title.textContent = r.title;
      const play = document.createElement('button');
      play.type = 'button';
      play.textContent = 'Play';
      play.disabled = !r.audio;
      play.addEventListener('click', () => {
        const a = byId('tsplayer');
        a.dataset.file = r.file;
        a.src = r.audio + '#t=' + (r.offsetMs / 1000).toFixed(3);
        a.onloadedmetadata = () => { a.currentTime = r.offsetMs / 1000; a.play().catch(() => {}); };
        a.load();
        say('tsnow', 'Playing ' + shown(r.from) + ': ' + r.title);
      });
      const download = document.createElement('a');
      download.href = r.clip;
      download.textContent = 'Download clip';
      download.title = r.clipToMs < r.toMs ? 'The first ' + length(r.clipToMs - r.fromMs) + ' (a clip is at most that long)' : '';
      item.append(when, title, ' ', play, ' ', download);
      if (r.day) {
        const open = document.createElement('a');
        open.href = base + 'day/' + r.day;
        open.textContent = 'day';
        item.append(' ', open);
      }
      list.append(item);
    }
    if (!answer.found) return say('tsmsg', 'No title holding "' + words + '" between ' + byId('tsfrom').value +
      ' and ' + byId('tsto').value + '.');
    say('tsmsg', answer.found > answer.listed ? 'The first ' + answer.listed + ' of ' + answer.found +
      ' titles found: give more words or a shorter stretch.' : answer.found + (answer.found === 1 ? ' title' : ' titles') +
      ' found.');
  };
  const search = async () => {
    const words = byId('tsq').value.trim();
    const query = new URLSearchParams({ q: words, from: byId('tsfrom').value, to: byId('tsto').value });
    say('tsmsg', 'Searching...');
    byId('tslist').replaceChildren();
    try {
      const answer = await fetch(base + 'api/titles?' + query);
      if (!answer.ok) return say('tsmsg', (await answer.text()).trim(), true);
      show(await answer.json(), words);
    } catch (e) {
      say('tsmsg', 'The server did not answer.', true);
    }
  };

  const dayPage = async (quillop) => {
    page = quillop;
    day = page.day();
    if (!day || !byId('player')) return;
    day.titles = day.titles || [];
    if (!day.titles.length) return;  // a sound card's day, or a stream that gave no titles
    const now = document.createElement('p');
    now.id = 'titlenow';
    now.className = 'titlenow';
    now.setAttribute('role', 'status');
    byId('playing').after(now);
    strips();
    byId('player').addEventListener('timeupdate', heard);
    const section = document.createElement('section');
    section.className = 'tsearch';
    section.id = 'titlesearch';
    section.innerHTML = `<h2>Search the titles</h2><form id="tsform" class="clip">
<label>Words <input id="tsq" required placeholder="artist, song or show" autocomplete="off"></label>
<label>FROM <input id="tsfrom" required></label> <label>TO <input id="tsto" required></label>
<button type="submit">Search</button></form><p id="tsmsg" class="message" role="status"></p>
<ol id="tslist" class="tlist"></ol><audio id="tsplayer" controls preload="none"></audio>
<p id="tsnow" class="playing" role="status"></p>
<p class="hint">The titles the stream gave (its ICY StreamTitle, or its Ogg or HLS title) that hold every word,
in any case and with or without accents, between FROM and TO (at most 31 days; the 30 days up to this day's end
at first). Each plays from its start, or downloads as a clip.</p>`;
    byId('player').parentElement.after(section);
    byId('tsfrom').value = midnight(day.day, -29);
    byId('tsto').value = midnight(day.day, 1);
    byId('tsform').addEventListener('submit', (e) => { e.preventDefault(); search(); });
  };
  return { dayPage, search, titleAt };
})();
)JS";

}  // namespace web::pages
