// Injected at the start of every document of the room reload flow; acts only
// in the document that the flow's reload started. It sits in front of the
// page's entry object (the page's own object still gets everything but the
// call below), makes a call under the number of the old document's
// unanswered call, counts the deliveries of the harness's room event, and
// reports what it saw.
(function () {
  if (window.top !== window) return;
  let state = null;
  try {
    state = JSON.parse(window.name || 'null');
  } catch (_) {
    state = null;
  }
  if (!state || !state.reloaded) return;
  window.name = '';
  const report = (k, v) => window.webkit.messageHandlers.probe.postMessage(JSON.stringify({ k, v }));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const CALL = 777001;
  const answers = [];
  let deliveries = 0;
  let page = null;
  const entry = {
    resolve(id, ok, value) {
      if (id === CALL) answers.push({ ok, value });
      else if (page) page.resolve(id, ok, value);
    },
    event(handler, record) {
      const p = record && record.event === 'room:event' ? record.payload : null;
      if (p && p.t === 'loot' && p.item === 4242) deliveries++;
      if (page) page.event(handler, record);
    },
    channel(channel, message) {
      if (page) page.channel(channel, message);
    },
  };
  Object.defineProperty(window, '__QELVARN__', {
    configurable: true,
    get: () => entry,
    set: (v) => {
      page = v;
    },
  });
  window.webkit.messageHandlers.qelvarn.postMessage(
    JSON.stringify({ id: CALL, cmd: 'ping_orchestrator_url', args: { url: state.base + '/new' } }),
  );

  (async () => {
    try {
      const end = Date.now() + 60000;
      const quit = () => [...document.querySelectorAll('button')].find((b) => (b.textContent || '').includes('Quitter'));
      while (!quit()) {
        if (Date.now() > end) throw new Error('timed out waiting for the room view after the reload');
        await sleep(100);
      }
      await sleep(2000); // the page's room subscription is made after its boot
      report('reloaded', true);
      while ((deliveries < 1 || answers.length < 1) && Date.now() < end) await sleep(100);
      await sleep(1500); // time for a second delivery or answer
      report('after_reload', { deliveries, answers });
      report('done', true);
    } catch (e) {
      report('error', String(e));
    }
  })();
})();
