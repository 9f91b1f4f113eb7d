// The page side of the window event benchmark: signs in, makes a room from
// the raid picker, then watches what the page's listener of "room:event"
// gets. The harness sends phases of events; each phase is a run of loot
// events numbered from 0 whose player_guid names the phase and whose count
// is the phase's number of loot events, each loot event followed by a
// player_ready of the room's creator (so the room store changes and the
// room view redraws). The loot's ts is its send time (wall clock, µs).
// For each phase the page reports the arrival time of the first and last
// event, whether they came in order, and latencies. Phase 9 asks for the
// page's own limit: the same events handed to the room store by a script in
// the page, through the page's own listener, without the bridge.
const nowUs = () => (performance.timeOrigin + performance.now()) * 1000;

async function flow() {
  await fill('username', 'aldric');
  await fill('password', 'braise-du-nord');
  await click('Se connecter');
  await click('+ Créer une room');
  await waitText('10 joueurs', 'button');
  const card = await waitFor('the Naxxramas card', () => find('.raid-card, article, section', 'Naxxramas'));
  const mode = [...card.querySelectorAll('button')].find((b) => textOf(b).includes('10 joueurs'));
  mode.click();
  await waitFor('the room view', () => find('button', 'Quitter'));

  const entry = window.__QELVARN__;
  const deliver = entry.event;
  let roomHandler = null;
  let phase = null;
  let finished = null;
  const finishedPromise = new Promise((r) => (finished = r));

  const startPhase = (guid, count) => ({ guid, count, seen: 0, inOrder: true, first: 0, last: 0, lat: [] });
  const endPhase = (p) => {
    p.lat.sort((a, b) => a - b);
    const pct = (q) => (p.lat.length ? p.lat[Math.min(p.lat.length - 1, Math.floor(q * p.lat.length))] : -1);
    report('phase', {
      guid: p.guid, count: p.seen, inOrder: p.inOrder, first: p.first, last: p.last,
      p50: pct(0.5), p99: pct(0.99), max: p.lat.length ? p.lat[p.lat.length - 1] : -1,
    });
  };

  entry.event = (handler, record) => {
    const ev = record && record.event === 'room:event' ? record.payload : null;
    if (ev) roomHandler = handler;
    if (ev && ev.t === 'player_ready') window.__benchPlayer = ev.player_id;
    if (ev && ev.t === 'loot') {
      const t = nowUs();
      if (ev.player_guid === 9) {
        setTimeout(() => pageLimit(deliver, roomHandler).then(finished));
        return deliver(handler, record);
      }
      if (!phase || phase.guid !== ev.player_guid) phase = startPhase(ev.player_guid, ev.count);
      if (ev.item !== phase.seen) phase.inOrder = false;
      if (phase.seen === 0) phase.first = t;
      phase.seen++;
      phase.last = t;
      phase.lat.push((t - ev.ts) / 1000);
      const r = deliver(handler, record);
      if (phase.seen === phase.count) {
        // The last loot's player_ready follows it; count the phase as ended
        // once that one has been handed over too.
        const done = phase;
        phase = null;
        setTimeout(() => endPhase(done));
      }
      return r;
    }
    return deliver(handler, record);
  };
  report('room', true);
  await finishedPromise;
}

// The page's own limit: 50,000 loot and 50,000 player_ready records made in
// the page and handed to its listener in chunks, one chunk per task (so the
// room view redraws between chunks, as between evaluations).
async function pageLimit(deliver, handler) {
  const me = window.__benchPlayer;
  for (const chunk of [1000, 5000]) {
    const records = [];
    for (let i = 0; i < 50000; i++) {
      records.push({ event: 'room:event', id: 1, payload: { t: 'loot', ts: 0, player_guid: 8, item: i, count: 1 } });
      records.push({
        event: 'room:event', id: 1,
        payload: { t: 'player_ready', player_id: me, ready: i % 2 === 0, preset_id: null },
      });
    }
    const t0 = nowUs();
    for (let i = 0; i < records.length; i += chunk) {
      for (let j = i; j < Math.min(records.length, i + chunk); j++) deliver(handler, records[j]);
      await new Promise((r) => setTimeout(r, 0));
    }
    report('limit', { chunk, events: records.length, us: nowUs() - t0 });
  }
}
