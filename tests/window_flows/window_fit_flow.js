// The sign-in page as the window first shows it: the page's viewport in CSS
// pixels, how much of the document lies beyond it, and where the form's
// button is.
async function flow() {
  const button = await waitFor('the sign-in button', () => find('button', 'Se connecter'));
  await shot('sign-in');
  const root = document.documentElement;
  report('page', {
    inner: [window.innerWidth, window.innerHeight],
    client: [root.clientWidth, root.clientHeight],
    scroll: [root.scrollWidth, root.scrollHeight],
    dpr: window.devicePixelRatio,
    button: boxOf(button),
  });
}
