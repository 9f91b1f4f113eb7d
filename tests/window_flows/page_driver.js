// Helpers for page flows in the real window: evaluated in the page before a
// flow's `flow()` function, they find the page's parts the way a player does
// (by the texts on buttons and fields) and report to the harness through the
// "probe" message handler, one JSON object per report.
const report = (k, v) => window.webkit.messageHandlers.probe.postMessage(JSON.stringify({ k, v }));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const textOf = (el) => (el.textContent || '').replace(/\s+/g, ' ').trim();

async function waitFor(what, probe, timeout = 30000) {
  const end = Date.now() + timeout;
  for (;;) {
    let found = null;
    try {
      found = probe();
    } catch (_) {
      found = null;
    }
    if (found) return found;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await sleep(100);
  }
}

// The first element matching `selector` whose text contains `text`.
const find = (selector, text) =>
  [...document.querySelectorAll(selector)].find((el) => text === undefined || textOf(el).includes(text)) || null;

// Clicks the enabled button whose text (or label) contains `text`.
async function click(text, scope = 'button') {
  const b = await waitFor(`an enabled button "${text}"`, () => {
    const el = [...document.querySelectorAll(scope)].find(
      (e) => textOf(e).includes(text) || (e.getAttribute('aria-label') || '') === text,
    );
    return el && !el.disabled ? el : null;
  });
  b.scrollIntoView({ block: 'center' });
  b.click();
}

// Types into the input named `name` (or labelled so) as the keyboard would,
// for the page's bindings.
async function fill(name, value) {
  const input = await waitFor(
    `the field "${name}"`,
    () => document.querySelector(`[name="${name}"]`) || document.querySelector(`input[aria-label="${name}"]`),
  );
  input.focus();
  input.value = value;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  input.dispatchEvent(new Event('change', { bubbles: true }));
}

const waitText = (text, selector = 'body', timeout) => waitFor(`"${text}"`, () => find(selector, text), timeout);

// Moves the real pointer (X input, as a player's mouse) to a point of `el`,
// `fx` and `fy` being fractions of its width and height.
function pointAt(el, fx = 0.5, fy = 0.5) {
  const r = el.getBoundingClientRect();
  report('pointer', { x: r.left + r.width * fx, y: r.top + r.height * fy, vw: window.innerWidth });
}

// Where `el` is in the viewport, and the classes of the ancestors that cut
// part of it off (those that clip their content and do not hold it whole).
function boxOf(el) {
  const b = el.getBoundingClientRect();
  const clipped = [];
  for (let a = el.parentElement; a; a = a.parentElement) {
    if (getComputedStyle(a).overflow === 'visible') continue;
    const r = a.getBoundingClientRect();
    if (b.top < r.top - 0.5 || b.bottom > r.bottom + 0.5 || b.left < r.left - 0.5 || b.right > r.right + 0.5)
      clipped.push(String(a.className));
  }
  return { left: b.left, top: b.top, right: b.right, bottom: b.bottom, clipped };
}

// Asks the harness for a screen capture and gives it time to take it.
async function shot(name) {
  // Let the page paint what the last step changed before the capture.
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  await sleep(400);
  report('shot', name);
  await sleep(1500);
}

(async () => {
  try {
    await waitFor('the page bridge', () => typeof window.__QELVARN__ === 'object', 60000);
    await flow();
    report('done', true);
  } catch (e) {
    report('error', String(e) + (e && e.stack ? '\n' + e.stack : ''));
  }
})();
