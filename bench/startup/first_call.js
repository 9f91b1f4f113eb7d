// Evaluated once the shell reports the page loaded: one bridge call on an id
// of its own, made as soon as the page's own scripts have run
// (DOMContentLoaded; the shell may report the load finished before module
// scripts run). Reports when it is answered, then hands the answer on to the
// page's bridge (which ignores an id it did not send), so that the document
// start watcher sees it too. On the empty reference page, which has no bridge
// of its own, it brings the one function the reference window answers through.
(() => {
  const call = () => {
    const g = window.__QELVARN__ ?? (window.__QELVARN__ = { resolve() {} });
    const pageResolve = g.resolve.bind(g);
    const id = 900000000;
    g.resolve = (i, ok, v) => {
      if (i === id) window.webkit.messageHandlers.probe.postMessage(JSON.stringify({ k: 'call-answered' }));
      return pageResolve(i, ok, v);
    };
    window.webkit.messageHandlers.qelvarn.postMessage(
      JSON.stringify({ id, cmd: 'get_default_orchestrator_url', args: {} }));
  };
  if (performance.timing.domContentLoadedEventEnd > 0) call();
  else document.addEventListener('DOMContentLoaded', call, { once: true });
})();
