// The first document of the web-process crash test: it reports once the
// sign-in form shows; the harness then ends the web process, and this
// document with it. web_process_crash_document.js watches the next one.
async function flow() {
  await waitFor('the sign-in button', () => find('button', 'Se connecter'));
  await shot('before');
  report('ready', true);
  await new Promise(() => {});
}
