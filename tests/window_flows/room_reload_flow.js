// Sign in, make a room, then reload the page (as the web view's context menu
// does) while a call of this document is still unanswered. The new document
// is watched by room_reload_document.js, injected at document start; this
// script ends with the old document.
const OLD_CALL = 777001; // the number the new document reuses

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
  report('room', true);
  const base = await new Promise((resolve) => {
    const entry = window.__QELVARN__;
    const pageResolve = entry.resolve;
    entry.resolve = (id, ok, value) => (id === OLD_CALL - 1 ? resolve(value) : pageResolve(id, ok, value));
    window.webkit.messageHandlers.qelvarn.postMessage(
      JSON.stringify({ id: OLD_CALL - 1, cmd: 'get_orchestrator_url', args: {} }),
    );
  });
  // Answered only after the reload (the harness delays it).
  window.webkit.messageHandlers.qelvarn.postMessage(
    JSON.stringify({ id: OLD_CALL, cmd: 'ping_orchestrator_url', args: { url: base + '/old' } }),
  );
  window.name = JSON.stringify({ reloaded: true, base });
  location.reload();
  await new Promise(() => {}); // the document ends here
}
