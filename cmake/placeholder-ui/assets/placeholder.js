// Stand-in page for builds without the web UI: it speaks the bridge protocol
// and shows which orchestrator address the program uses.
const pending = new Map();
const listeners = new Map();
let nextId = 1;

window.__QELVARN__ = {
  resolve(id, ok, value) {
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    ok ? p.resolve(value) : p.reject(value);
  },
  event(handler, record) {
    const fn = listeners.get(handler);
    if (fn) fn(record);
  },
  channel() {},
};

export function invoke(cmd, args = {}) {
  return new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    window.webkit.messageHandlers.qelvarn.postMessage(JSON.stringify({ id, cmd, args }));
  });
}

export async function listen(event, fn) {
  const handler = nextId++;
  listeners.set(handler, fn);
  const eventId = await invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler });
  return () => {
    listeners.delete(handler);
    return invoke('plugin:event|unlisten', { event, eventId });
  };
}

const app = document.getElementById('app');
app.style.cssText = 'box-sizing: border-box; font: 16px sans-serif; color: #d9c9a0; background: #0e0806; height: 100vh; padding: 2rem;';
app.textContent = 'Qelvarn';
invoke('get_orchestrator_url').then(
  (url) => { app.textContent = 'Qelvarn — ' + url; },
  () => {},
);
