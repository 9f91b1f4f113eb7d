// Sign in, make a room from the raid picker, then watch what the page's
// listeners of "room:event" receive while the harness has the orchestrator
// send a numbered burst of loot events: every listener must get every event
// once, in order.
const BURST = 100000; // what the harness sends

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

  // Every delivery still goes to the page's own listener; this only looks.
  const entry = window.__QELVARN__;
  const deliver = entry.event;
  const next = new Map(); // listener -> the item it expects next
  let wrong = null;
  entry.event = (handler, record) => {
    const p = record && record.event === 'room:event' ? record.payload : null;
    if (p && p.t === 'loot') {
      const want = next.get(handler) || 0;
      if (p.item !== want && !wrong) wrong = { handler, want, got: p.item };
      next.set(handler, want + 1);
    }
    return deliver(handler, record);
  };
  report('room', true);
  await waitFor(
    `${BURST} events at every listener`,
    () => wrong || (next.size > 0 && [...next.values()].every((n) => n >= BURST)),
    150000,
  );
  report('burst', { listeners: next.size, counts: [...next.values()], wrong });
}
