// One bridge call on an id of its own; reports when it is answered.
(() => {
  const g = window.__QELVARN__;
  const pageResolve = g.resolve.bind(g);
  const id = 900000000;
  g.resolve = (i, ok, v) => {
    if (i !== id) return pageResolve(i, ok, v);
    window.webkit.messageHandlers.probe.postMessage(JSON.stringify({ k: 'answered' }));
  };
  window.webkit.messageHandlers.qelvarn.postMessage(
    JSON.stringify({ id, cmd: 'get_default_orchestrator_url', args: {} }));
})();
