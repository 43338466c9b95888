// page.cpp: the frame every page shares: style, policy, script, cells and inline charts.
#include <cstdint>

#include "html.hpp"
#include "report.hpp"

namespace seasonreport {

namespace {

const char* const style = R"(
body{font-family:"DejaVu Sans",Verdana,sans-serif;margin:0 auto;max-width:1280px;padding:0 16px 40px;color:#222;background:#fff}
h1{font-size:1.6em;margin:18px 0 4px}h2{border-bottom:2px solid #ccd;padding-bottom:3px;margin-top:34px}
h3{margin:20px 0 6px}nav a{margin-right:14px}
table{border-collapse:collapse;margin:8px 0 14px;font-size:0.9em;display:block;overflow-x:auto;max-width:100%}
th,td{border:1px solid #ccd;padding:3px 7px;text-align:right;vertical-align:top}
th{background:#eef;text-align:center}td.t,th.t{text-align:left}
table.sortable th{cursor:pointer}table.sortable th:hover{background:#dde}
tbody tr:nth-child(even){background:#f7f7fb}
.iv{color:#555;white-space:nowrap}.missing{color:#844;font-style:italic}.note{color:#555;font-size:0.9em}
figure{display:inline-block;margin:6px 12px 12px 0;vertical-align:top}figcaption{font-size:0.85em;color:#444}
figure img{max-width:100%;height:auto;border:1px solid #ddd}
.maps figure img{width:420px}
td.b2{background:#1a9850;color:#fff}td.b1{background:#c7e9c0}td.a1{background:#fdd0a2}td.a2{background:#d7301f;color:#fff}
td.n0{background:#eee}code{background:#f3f3f3;padding:0 3px}
)";

// The page script. Clicking a header of a sortable table sorts its rows by each cell's data-v, or
// by its text, numerically when both values read as numbers, and a second click reverses the
// order. Each data-switch box with at least two data-pick groups gets a select that shows one
// group at a time.
const char* const script = R"(
document.querySelectorAll('table.sortable').forEach(function(t){
  t.querySelectorAll('thead th').forEach(function(th,i){
    th.title='sort';th.addEventListener('click',function(){
      var b=t.tBodies[0],rows=Array.prototype.slice.call(b.rows),up=th.dataset.up!=='1';th.dataset.up=up?'1':'0';
      function v(r){var c=r.cells[i];if(!c)return '';var e=c.querySelector('[data-v]')||c;var s=e.dataset.v!==undefined?e.dataset.v:e.textContent;var x=parseFloat(s);return isNaN(x)?s:x;}
      rows.sort(function(p,q){var a=v(p),c=v(q);if(typeof a!==typeof c){a=String(a);c=String(c);}return (a<c?-1:a>c?1:0)*(up?1:-1);});
      rows.forEach(function(r){b.appendChild(r);});});});});
document.querySelectorAll('[data-switch]').forEach(function(box){
  var groups=box.querySelectorAll('[data-pick]');if(groups.length<2)return;
  var s=document.createElement('select');s.setAttribute('aria-label',box.dataset.switch);
  groups.forEach(function(g){var o=document.createElement('option');o.textContent=g.dataset.pick;s.appendChild(o);});
  function show(){groups.forEach(function(g){g.hidden=g.dataset.pick!==s.value;});}
  s.addEventListener('change',show);var l=document.createElement('label');l.textContent=box.dataset.switch+' ';l.appendChild(s);
  box.insertBefore(l,box.firstChild);show();});
)";

}  // namespace

// The same content always gives the same nonce, so a page written twice from the same seasons is
// the same byte for byte.
std::string content_nonce(std::string_view content) {
  // Two 64-bit hashes of the content (FNV-1a, and FNV-1a from another offset with a shift in
  // each step), each finished by splitmix64's mixing.
  std::uint64_t a = 0xcbf29ce484222325u, b = 0x84222325cbf29ce4u;
  for (const char c : content) {
    a = (a ^ std::uint8_t(c)) * 0x100000001b3u;
    b = (b ^ std::uint8_t(c)) * 0x100000001b3u;
    b ^= b >> 29;
  }
  // The two finished hashes give 16 raw bytes, low byte first, so the nonce is 24 base64
  // characters.
  std::string raw;
  for (std::uint64_t z : {a, b}) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    z ^= z >> 31;
    for (int k = 0; k < 8; ++k) raw.push_back(char(z >> (8 * k)));
  }
  return base64(raw);
}

std::string page_head(const std::string& title, const std::string& nonce) {
  // The policy loads nothing from outside the page: images only as data: URIs, inline styles, and
  // only the script that carries this nonce; page_tail must be given the same nonce.
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
         "img-src data:; style-src 'unsafe-inline'; script-src 'nonce-" + nonce + "'\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
         esc(title) + "</title>\n<style>" + style + "</style>\n</head>\n<body>\n";
}

std::string page_tail(const std::string& nonce) {
  // The script sits last in the body, so the tables it sorts and the boxes it fills already exist
  // when it runs.
  return "<script nonce=\"" + nonce + "\">" + script + "</script>\n</body>\n</html>\n";
}

// data-v keeps the exact text for sorting, while the cell shows the field read as a number to four
// significant digits; an empty or NA field shows NA.
std::string num_cell(const std::string& col, const std::string& field) {
  return "<td data-col=\"" + esc(col) + "\" data-v=\"" + esc(field) + "\">" +
         esc(field == "NA" || field.empty() ? std::string("NA") : shown(number(field))) + "</td>";
}

std::string figure_svg(const std::string& svg_doc, const std::string& id, const std::string& caption) {
  std::string inl, why;
  // Each figure's ids get the figure's own id and a dash as a prefix, so ids must differ between
  // figures on one page; a refused document shows its caption and the reason instead.
  if (!inline_svg(svg_doc, id + "-", inl, why))
    return "<p class=\"missing\">" + esc(caption) + ": not shown (" + esc(why) + ")</p>\n";
  return "<figure class=\"chart\" id=\"" + esc(id) + "\">" + inl + "<figcaption>" + esc(caption) +
         "</figcaption></figure>\n";
}

}  // namespace seasonreport
