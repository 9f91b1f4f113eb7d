// Sign in, open the raid picker from the lobby, create a Naxxramas room for
// ten, follow it in the room view while a player joins, then leave.
async function flow() {
  await fill('username', 'aldric');
  await fill('password', 'braise-du-nord');
  await click('Se connecter');
  await waitText('Karazhan', 'main');
  await shot('1-lobby');

  await click('+ Créer une room');
  await waitText('10 joueurs', 'button');
  await shot('2-raid-picker');
  const card = await waitFor('the Naxxramas card', () => find('.raid-card, article, section', 'Naxxramas'));
  const mode = [...card.querySelectorAll('button')].find((b) => textOf(b).includes('10 joueurs'));
  mode.click();

  await waitFor('the room view', () => find('button', 'Quitter'));
  report('room', true);
  await shot('3-room');

  // The harness has a second player join through the orchestrator.
  await waitText('Brannok', 'main', 30000);
  await shot('4-room-joined');

  await click('Quitter');
  await waitFor('the lobby again', () => find('button', '+ Créer une room'));
  await shot('5-left');
}
