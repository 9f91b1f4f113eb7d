// Drives the page through the bridge exactly as the UI does, on ids and
// handler numbers of its own, and reports each observation to the harness.
(async () => {
  const report = (k, v) => window.webkit.messageHandlers.probe.postMessage(JSON.stringify({ k, v }));
  try {
    // The page's module script may still be on its way when the load
    // finishes on a busy machine: wait for its bridge object first.
    for (let i = 0; i < 300 && typeof window.__QELVARN__ !== 'object'; i++) {
      await new Promise((r) => setTimeout(r, 100));
    }
    const g = window.__QELVARN__;
    report('bridge', typeof g === 'object' && typeof g.resolve === 'function');
    const pending = new Map();
    const handlers = new Map();
    const pageResolve = g.resolve.bind(g);
    const pageEvent = g.event.bind(g);
    g.resolve = (id, ok, v) => {
      const p = pending.get(id);
      if (!p) return pageResolve(id, ok, v);
      pending.delete(id);
      ok ? p.resolve(v) : p.reject(v);
    };
    g.event = (h, rec) => (handlers.has(h) ? handlers.get(h)(rec) : pageEvent(h, rec));
    let next = 900000000;
    const invoke = (cmd, args = {}) =>
      new Promise((resolve, reject) => {
        const id = next++;
        pending.set(id, { resolve, reject });
        window.webkit.messageHandlers.qelvarn.postMessage(JSON.stringify({ id, cmd, args }));
      });
    const rejection = (p) => p.then(() => 'fulfilled', (e) => e);

    report('title', document.title);
    report('default_url', await invoke('get_default_orchestrator_url'));
    report('url', await invoke('get_orchestrator_url'));
    report('acl', await rejection(invoke('plugin:window|maximize', { label: 'main' })));
    report('not_found', await rejection(invoke('Login')));

    const got = new Promise((resolve) => handlers.set(800000001, resolve));
    const eventId = await invoke('plugin:event|listen', { event: 'probe:ping', target: { kind: 'Any' }, handler: 800000001 });
    await invoke('plugin:event|emit', { event: 'probe:ping', payload: { n: 1 } });
    const rec = await got;
    report('event', { event: rec.event, same_id: rec.id === eventId, payload: rec.payload });
    await invoke('plugin:event|unlisten', { event: 'probe:ping', eventId });

    report('ready', true);
    await new Promise((r) => setTimeout(r, 1500));
    report('closing', await invoke('plugin:window|close', { label: 'main' }));
  } catch (e) {
    report('error', String(e));
  }
})();
