// Injected at document start: reports the first bridge call the page gets
// answered, whoever made it (the page's own first question, or the bench's
// call). It watches the page's bridge object as the page installs it.
(() => {
  let entry;
  let seen = false;
  const watch = (target) => {
    if (!target || typeof target.resolve !== 'function') return target;
    const resolve = target.resolve;
    target.resolve = function (...args) {
      if (!seen) {
        seen = true;
        window.webkit.messageHandlers.probe.postMessage(JSON.stringify({ k: 'first-answered' }));
      }
      return resolve.apply(this, args);
    };
    return target;
  };
  Object.defineProperty(window, '__QELVARN__', {
    configurable: true,
    get: () => entry,
    set: (value) => {
      entry = watch(value);
    },
  });
})();
