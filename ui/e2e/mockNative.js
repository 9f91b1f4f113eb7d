// Stands in for the native side of the IPC bridge inside the page. Installed
// before any page script runs: it records every call, answers from a table
// the test provides, can hold answers back, and emits events to listeners.
// `config` = { answers: { [cmd]: answer | answer[] }, hold: [cmd] } where an
// answer is { ok, value }; a list is consumed one answer per call (the last
// one repeats), and { by: argKey, answers: { argValue: answer } } answers by
// the value of one argument.
(config) => {
  const defaults = {
    ping_orchestrator: { ok: true, value: true },
    try_auto_login: { ok: true, value: null },
    get_current_room: { ok: true, value: null },
    get_stored_username: { ok: true, value: null },
    get_client_cache_root: { ok: true, value: '/srv/client-cache' },
    get_orchestrator_url: { ok: true, value: 'https://orchestrator.example' },
    get_default_orchestrator_url: { ok: true, value: 'https://default.example' },
    'plugin:updater|check': { ok: true, value: null },
    'plugin:event|unlisten': { ok: true, value: null },
    'plugin:window|minimize': { ok: true, value: null },
    'plugin:window|close': { ok: true, value: null },
  };
  const answers = Object.assign({}, defaults, config.answers || {});
  const held = new Set(config.hold || []);
  const waiting = [];
  const listeners = [];
  let nextEventId = 1;
  const mock = {
    calls: [],
    violations: [],
    set(cmd, answer) {
      answers[cmd] = answer;
    },
    hold(cmd) {
      held.add(cmd);
    },
    release(cmd) {
      held.delete(cmd);
      for (const w of waiting.splice(0)) {
        if (w.cmd === cmd) answer(w.msg);
        else waiting.push(w);
      }
    },
    listeners(event) {
      return listeners.filter((l) => l.event === event).length;
    },
    emit(event, payload) {
      for (const l of listeners.filter((x) => x.event === event)) {
        window.__QELVARN__.event(l.handler, { event, id: l.eventId, payload });
      }
    },
    count(cmd) {
      return mock.calls.filter((c) => c.cmd === cmd).length;
    },
  };
  function pick(cmd, args) {
    let a = answers[cmd];
    // { by: key, answers: { value: answer } } answers by one argument's value.
    if (a && a.by) a = a.answers[args[a.by]];
    if (Array.isArray(a)) return a.length > 1 ? a.shift() : a[0];
    return a;
  }
  function answer(msg) {
    let reply;
    if (msg.cmd === 'plugin:event|listen') {
      const eventId = nextEventId++;
      listeners.push({ event: msg.args.event, handler: msg.args.handler, eventId });
      reply = { ok: true, value: eventId };
    } else if (msg.cmd === 'plugin:event|unlisten') {
      const i = listeners.findIndex((l) => l.event === msg.args.event && l.eventId === msg.args.eventId);
      if (i >= 0) listeners.splice(i, 1);
      reply = { ok: true, value: null };
    } else {
      reply = pick(msg.cmd, msg.args) || { ok: false, value: `Command ${msg.cmd} not found` };
    }
    setTimeout(() => window.__QELVARN__.resolve(msg.id, reply.ok, reply.value), 0);
  }
  window.webkit = {
    messageHandlers: {
      qelvarn: {
        postMessage(text) {
          const msg = JSON.parse(text);
          mock.calls.push({ cmd: msg.cmd, args: msg.args });
          if (held.has(msg.cmd)) waiting.push({ cmd: msg.cmd, msg });
          else answer(msg);
        },
      },
    },
  };
  document.addEventListener('securitypolicyviolation', (e) => {
    mock.violations.push(`${e.violatedDirective} ${e.blockedURI}`);
  });
  window.__mock = mock;
};
