// The seal of each day as JSON (`/api/seals`: {"channel", "days": [{"day",
// "seal", "text"}]}, newest first), from the channel's SealStatus, which checks a
// day once per state of its seal; and the script that shows it on the days page.
#include "state/Json.h"
#include "web/SealStatus.h"
#include "web/routes/Routes.h"

namespace web::routes {
namespace {

// Beside each day of the list: "sealed, verified", "not sealed", "checking the
// seal", or the fault in red; looked at again every 5 s while a day is being checked.
// A channel without any seal (a station that doesn't seal) shows nothing. On the
// day page, a link beside "Download clip" fetches the range's evidence.
const char* const kSealScript = R"JS('use strict';
const quillopSeal = (() => {
  const base = (/^\/c\/[^/]+/.exec(location.pathname) || [''])[0] + '/';
  const words = { verified: 'sealed, verified', unsealed: 'not sealed', checking: 'checking the seal',
                  'not-sealed-yet': 'not sealed yet' };
  const style = document.createElement('style');
  style.textContent = '.seal { color: #2e7d32; font-size: 0.9em; } .seal-unsealed, .seal-checking, ' +
    '.seal-not-sealed-yet { color: #666; } .seal.error { color: #b71c1c; font-weight: bold; }';
  document.head.append(style);
  const days = async () => {
    const data = await (await fetch(base + 'api/seals')).json();
    let checking = false;
    if (!data.days.some((x) => x.seal !== 'unsealed')) return;
    for (const li of document.querySelectorAll('#days li')) {
      const a = li.querySelector('a');
      const d = data.days.find((x) => x.day === (a && a.textContent));
      if (!d) continue;
      let badge = li.querySelector('.seal');
      if (!badge) {
        badge = document.createElement('span');
        li.append(' ', badge);
      }
      const fault = !(d.seal in words);
      badge.className = 'seal seal-' + d.seal + (fault ? ' error' : '');
      badge.textContent = fault ? 'seal: ' + d.seal + (d.text ? ' (' + d.text + ')' : '') : words[d.seal];
      checking = checking || d.seal === 'checking';
    }
    if (checking) setTimeout(days, 5000);
  };
  // Beside "Download clip": the same range's evidence (quillop-clip --evidence) as one tar.
  const dayPage = () => {
    const form = document.getElementById('clip');
    if (!form) return;
    const day = (/\/day\/(\d{4}-\d{2}-\d{2})/.exec(location.pathname) || [])[1] || '';
    const link = document.createElement('a');
    link.id = 'evidence';
    link.textContent = 'Download evidence';
    link.title = 'The clip with its recordings\' digests, the days\' signed manifests and how to check them (a tar file)';
    const when = (id) => {
      const text = document.getElementById(id).value.trim();
      return /^\d{4}-/.test(text) || !day ? text : day + ' ' + text;
    };
    link.addEventListener('click', () => {
      link.href = base + 'evidence?from=' + encodeURIComponent(when('from')) + '&to=' + encodeURIComponent(when('to'));
    });
    form.append(' ', link);
  };
  return { days, dayPage };
})();
)JS";

}  // namespace

http::Response SealsJson(const Context& context, const http::Request&) {
  std::string folder = context.folder.Path();
  if (!folder.empty() && folder.back() != '/') folder += '/';
  const std::map<std::string, SealStatus::Day> seals = context.seals.Days(folder, context.folder.Days());
  json::Writer out;
  out.BeginObject().Field("channel", context.channel).Key("days").BeginArray();
  for (auto at = seals.rbegin(); at != seals.rend(); ++at)
    out.BeginObject().Field("day", at->first).Field("seal", at->second.status).Field("text", at->second.text).EndObject();
  out.EndArray().EndObject();
  return JsonReply(out.Text());
}

http::Response SealScript(const Site&, const http::Request&) {
  http::Response response = http::Content(kSealScript, "text/javascript; charset=utf-8");
  response.Set("Cache-Control", "max-age=300");
  return response;
}

}  // namespace web::routes
