#include "relay/ops/status_page.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace kh::relay {

std::string statusJson(const std::vector<WorkerSnapshot>& workers, double uptimeSeconds) {
  nlohmann::json list = nlohmann::json::array();
  std::uint64_t rooms = 0, peers = 0, players = 0, unlisted = 0;
  double messagesIn = 0, messagesOut = 0;
  struct Listed {
    const RoomSummary* room;
    int worker;
  };
  std::vector<Listed> listed;
  for (const WorkerSnapshot& w : workers) {
    rooms += w.totals.core.rooms;
    peers += w.totals.core.peers;
    players += static_cast<std::uint64_t>(w.players);
    unlisted += w.unlistedRooms;
    messagesIn += w.messagesInPerSecond;
    messagesOut += w.messagesOutPerSecond;
    list.push_back({{"worker", w.index},
                    {"port", w.port},
                    {"running", w.running},
                    {"rooms", w.totals.core.rooms},
                    {"peers", w.totals.core.peers},
                    {"players", w.players},
                    {"busy", w.busyShare},
                    {"tick_p99_ms", w.recentTicks.percentileSeconds(0.99) * 1000.0},
                    {"messages_in_per_s", w.messagesInPerSecond},
                    {"messages_out_per_s", w.messagesOutPerSecond},
                    {"dropped_malformed", w.totals.core.droppedMalformed},
                    {"refused", w.totals.core.refused}});
    for (const RoomSummary& room : w.rooms) listed.push_back({&room, w.index});
  }
  const std::size_t shown = std::min(listed.size(), kStatusListedRooms);
  std::partial_sort(listed.begin(), listed.begin() + static_cast<std::ptrdiff_t>(shown),
                    listed.end(), [](const Listed& a, const Listed& b) {
                      if (a.room->players != b.room->players)
                        return a.room->players > b.room->players;
                      return a.room->name < b.room->name;
                    });
  unlisted += listed.size() - shown;
  nlohmann::json roomList = nlohmann::json::array();
  for (std::size_t i = 0; i < shown; ++i) {
    const RoomSummary& room = *listed[i].room;
    roomList.push_back({{"name", room.name},
                        {"worker", listed[i].worker},
                        {"players", room.players},
                        {"max_players", room.maxPlayers},
                        {"open", room.open}});
  }
  const nlohmann::json status{
      {"uptime_seconds", uptimeSeconds},
      {"totals",
       {{"workers", workers.size()},
        {"rooms", rooms},
        {"peers", peers},
        {"players", players},
        {"messages_in_per_s", messagesIn},
        {"messages_out_per_s", messagesOut}}},
      {"workers", list},
      {"rooms", roomList},
      {"unlisted_rooms", unlisted},
  };
  return status.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

const char* const kStatusPageHtml = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>keyhouse-relay status</title>
<style>
body { font: 14px/1.4 sans-serif; margin: 1.5em; color: #222; background: #fafafa; }
h1 { font-size: 1.3em; margin: 0 0 .2em; }
h2 { font-size: 1.05em; margin: 1.4em 0 .4em; }
table { border-collapse: collapse; background: #fff; }
th, td { padding: .25em .7em; border-bottom: 1px solid #ddd; text-align: right; }
th { background: #eee; }
td.name, th.name { text-align: left; }
.bar { display: inline-block; height: .7em; background: #4a8; vertical-align: middle; }
.bar.hot { background: #c53; }
#state { color: #666; }
#state.down { color: #c53; font-weight: bold; }
dl { display: grid; grid-template-columns: max-content max-content; gap: .1em 1em; margin: 0; }
dt { color: #666; }
dd { margin: 0; font-weight: bold; }
</style>
</head>
<body>
<h1>keyhouse-relay</h1>
<div id="state">loading…</div>
<h2>Totals</h2>
<dl id="totals"></dl>
<h2>Workers</h2>
<table id="workers">
<thead><tr><th>worker</th><th>port</th><th>state</th><th>rooms</th><th>peers</th><th>players</th>
<th class="name">load</th><th>tick p99 ms</th><th>msgs in/s</th><th>msgs out/s</th>
<th>malformed</th><th>refused</th></tr></thead>
<tbody></tbody>
</table>
<h2>Rooms with the most players</h2>
<table id="rooms">
<thead><tr><th class="name">room</th><th>worker</th><th>players</th><th>max</th><th>open</th></tr>
</thead>
<tbody></tbody>
</table>
<p id="unlisted"></p>
<script src="status.js"></script>
</body>
</html>
)html";

const char* const kStatusPageScript = R"js('use strict';
// Fills the page from status.json. Everything from the relay goes in as text, never as markup.
function cell(row, text, className) {
  const td = document.createElement('td');
  td.textContent = String(text);
  if (className) td.className = className;
  row.appendChild(td);
  return td;
}
function fixed(value, digits) {
  return Number(value).toFixed(digits);
}
function fill(tbody, items, render) {
  const rows = items.map(function (item) {
    const row = document.createElement('tr');
    render(row, item);
    return row;
  });
  tbody.replaceChildren.apply(tbody, rows);
}
function show(status) {
  const state = document.getElementById('state');
  state.className = '';
  state.textContent = 'up ' + fixed(status.uptime_seconds, 0) + ' s';
  const totals = document.getElementById('totals');
  const t = status.totals;
  const pairs = [['workers', t.workers], ['rooms', t.rooms], ['peers', t.peers],
    ['players', t.players], ['messages in/s', fixed(t.messages_in_per_s, 0)],
    ['messages out/s', fixed(t.messages_out_per_s, 0)]];
  totals.replaceChildren();
  pairs.forEach(function (pair) {
    const dt = document.createElement('dt');
    dt.textContent = pair[0];
    const dd = document.createElement('dd');
    dd.textContent = String(pair[1]);
    dd.id = 'total-' + pair[0].replace(/[^a-z]+/g, '-');
    totals.appendChild(dt);
    totals.appendChild(dd);
  });
  fill(document.querySelector('#workers tbody'), status.workers, function (row, w) {
    cell(row, w.worker);
    cell(row, w.port);
    cell(row, w.running ? 'running' : 'stopped');
    cell(row, w.rooms);
    cell(row, w.peers);
    cell(row, w.players);
    const load = cell(row, '', 'name');
    const bar = document.createElement('span');
    const percent = Math.max(0, Math.min(100, w.busy * 100));
    bar.className = percent > 50 ? 'bar hot' : 'bar';
    bar.style.width = (percent * 1.2).toFixed(0) + 'px';
    load.appendChild(bar);
    load.appendChild(document.createTextNode(' ' + fixed(percent, 1) + ' %'));
    cell(row, fixed(w.tick_p99_ms, 3));
    cell(row, fixed(w.messages_in_per_s, 0));
    cell(row, fixed(w.messages_out_per_s, 0));
    cell(row, w.dropped_malformed);
    cell(row, w.refused);
  });
  fill(document.querySelector('#rooms tbody'), status.rooms, function (row, r) {
    cell(row, r.name, 'name');
    cell(row, r.worker);
    cell(row, r.players);
    cell(row, r.max_players === 0 ? '-' : r.max_players);
    cell(row, r.open ? 'yes' : 'no');
  });
  document.getElementById('unlisted').textContent =
      status.unlisted_rooms > 0 ? status.unlisted_rooms + ' more rooms not listed' : '';
}
function refresh() {
  fetch('status.json', {cache: 'no-store'})
      .then(function (answer) {
        if (!answer.ok) throw new Error('status ' + answer.status);
        return answer.json();
      })
      .then(show)
      .catch(function (error) {
        const state = document.getElementById('state');
        state.className = 'down';
        state.textContent = 'relay not answering: ' + error.message;
      });
}
refresh();
setInterval(refresh, 2000);
)js";

}  // namespace kh::relay
