// The day page's "Find a spot": a spot chosen from the station's folder of spots,
// FROM and TO (the day by default), and the airings found: each marked on the hour
// bars of the day, playable on the page and downloadable as a clip.
#include "web/Pages.h"

namespace web::pages {

const char* const kFindScript = R"JS('use strict';
const quillopFind = (() => {
  const byId = (id) => document.getElementById(id);
  const base = (/^\/c\/[^/]+/.exec(location.pathname) || [''])[0] + '/';
  const two = (n) => String(n).padStart(2, '0');
  // Local time with the UTC offset, as the clip route reads it.
  const withOffset = (ms) => {
    const d = new Date(ms), off = -d.getTimezoneOffset();
    return d.getFullYear() + '-' + two(d.getMonth() + 1) + '-' + two(d.getDate()) + 'T' + two(d.getHours()) + ':' +
      two(d.getMinutes()) + ':' + two(d.getSeconds()) + '.' + String(d.getMilliseconds()).padStart(3, '0') +
      (off < 0 ? '-' : '+') + two(Math.floor(Math.abs(off) / 60)) + ':' + two(Math.abs(off) % 60);
  };
  const clipUrl = (m) => base + 'clip?from=' + encodeURIComponent(withOffset(m.fromMs)) + '&to=' +
    encodeURIComponent(withOffset(m.toMs));
  const say = (text, bad) => { const el = byId('findmsg'); el.textContent = text; el.classList.toggle('bad', !!bad); };

  // A mark on the hour bars for each airing of this day.
  const mark = (matches) => {
    for (const old of document.querySelectorAll('.findmark')) old.remove();
    for (const bar of document.querySelectorAll('.timeline .bar')) {
      const start = Number(bar.dataset.start), end = start + 3600000;
      for (const m of matches) {
        if (m.toMs <= start || m.fromMs >= end) continue;
        const el = document.createElement('span');
        el.className = 'findmark';
        const from = Math.max(m.fromMs, start), to = Math.min(m.toMs, end);
        el.style.cssText = 'position:absolute;top:0;bottom:0;background:rgba(200,0,160,0.45);min-width:3px;' +
          'left:' + ((from - start) / 36000) + '%;width:' + ((to - from) / 36000) + '%';
        el.title = 'Spot ' + m.from.slice(11, 23) + ' (score ' + m.score + ')';
        if (getComputedStyle(bar).position === 'static') bar.style.position = 'relative';
        bar.append(el);
      }
    }
  };

  const show = (answer) => {
    const list = byId('findlist');
    list.replaceChildren();
    for (const m of answer.matches) {
      const item = document.createElement('li');
      item.className = 'finding';
      const text = document.createElement('span');
      text.textContent = m.from.replace('T', ' ').slice(0, 23) + ' to ' + m.to.slice(11, 23) + ', score ' +
        m.score.toFixed(2) + (m.file ? ' (' + m.file + ')' : ' (not recorded)');
      const play = document.createElement('button');
      play.type = 'button';
      play.textContent = 'Play';
      play.disabled = !m.file;
      play.addEventListener('click', () => { const a = byId('findplayer'); a.src = clipUrl(m); a.play(); });
      const download = document.createElement('a');
      download.href = clipUrl(m);
      download.textContent = 'Download clip';
      item.append(text, ' ', play, ' ', download);
      list.append(item);
    }
    mark(answer.matches);
    say(answer.matches.length + ' airing' + (answer.matches.length === 1 ? '' : 's') + ' of ' + answer.spot +
      ' in ' + (answer.secondsSearched / 3600).toFixed(1) + ' h of fingerprinted audio' +
      (answer.notes.length ? ' (' + answer.notes.join('; ') + ')' : ''));
  };

  const find = async () => {
    const query = 'spot=' + encodeURIComponent(byId('findspot').value) + '&from=' +
      encodeURIComponent(byId('findfrom').value) + '&to=' + encodeURIComponent(byId('findto').value);
    say('Searching...');
    try {
      const answer = await fetch(base + 'api/find?' + query);
      if (!answer.ok) return say(await answer.text(), true);
      show(await answer.json());
    } catch (e) {
      say('The server did not answer.', true);
    }
  };

  const dayPage = async () => {
    const bars = [...document.querySelectorAll('.timeline .bar')];
    if (!bars.length) return;
    const section = document.createElement('section');
    section.className = 'find';
    section.id = 'find';
    section.innerHTML = `<h2>Find a spot</h2><form id="findform" class="clip">
<label>Spot <select id="findspot" required></select></label>
<label>FROM <input id="findfrom" required></label> <label>TO <input id="findto" required></label>
<button type="submit">Find</button></form><p id="findmsg" class="message" role="status"></p>
<ol id="findlist" class="findlist"></ol><audio id="findplayer" controls preload="none"></audio>
<p class="hint">Every time the chosen spot aired between FROM and TO (at most 31 days), from the fingerprints
the logger keeps; each airing is marked on the bars. The spots are the files of the station's spots folder.</p>`;
    (byId('clipmsg') || byId('timeline')).after(section);
    byId('findfrom').value = withOffset(Number(bars[0].dataset.start));
    byId('findto').value = withOffset(Number(bars[bars.length - 1].dataset.start) + 3600000);
    byId('findform').addEventListener('submit', (e) => { e.preventDefault(); find(); });
    try {
      const spots = await (await fetch(base + 'api/spots')).json();
      for (const name of spots.spots) {
        const option = document.createElement('option');
        option.value = option.textContent = name;
        byId('findspot').append(option);
      }
      if (!spots.spots.length) say(spots.folder ? 'The spots folder holds no files.' :
        'This server keeps no spots: start quillop-web with --spots FOLDER (or use quillop-find).', true);
    } catch (e) {
      say('The spots could not be listed.', true);
    }
  };
  return { dayPage, find };
})();
)JS";

}  // namespace web::pages
