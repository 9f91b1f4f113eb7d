// Injected at the start of every document of the web-process crash test.
// The documents are counted in the page's storage, which the network process
// keeps when a web process ends: in the second one (the window's reload
// after the end of the first one's process) it reports when the sign-in
// form shows again.
(function () {
  if (window.top !== window) return;
  const report = (k, v) => window.webkit.messageHandlers.probe.postMessage(JSON.stringify({ k, v }));
  const key = 'web-process-crash-test-documents';
  const n = Number(localStorage.getItem(key) || 0) + 1;
  localStorage.setItem(key, String(n));
  report('document', n);
  if (n < 2) return;
  const timer = setInterval(() => {
    const button = [...document.querySelectorAll('button')].find((b) => (b.textContent || '').includes('Se connecter'));
    if (!button) return;
    clearInterval(timer);
    // A capture once the form is drawn, then the end of the test.
    requestAnimationFrame(() =>
      requestAnimationFrame(() =>
        setTimeout(() => {
          report('shot', 'after');
          setTimeout(() => report('done', n), 1500);
        }, 400),
      ),
    );
  }, 100);
})();
