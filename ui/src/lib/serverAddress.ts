import { pingOrchestratorUrl, setOrchestratorUrl } from './api';
import { errorText } from './types';

export interface AddressCommands {
  pingOrchestratorUrl: (url: string) => Promise<boolean>;
  setOrchestratorUrl: (url: string) => Promise<unknown>;
}

/** Tests the typed address and saves it only when its server answered.
 *  Resolves with the message to show, or null once the address is saved. */
export async function testAndSaveAddress(
  typed: string,
  commands: AddressCommands = { pingOrchestratorUrl, setOrchestratorUrl },
): Promise<string | null> {
  const url = typed.trim();
  if (!url) return 'URL vide';
  try {
    const answered = await commands.pingOrchestratorUrl(url);
    if (answered !== true) return 'Serveur injoignable à cette URL.';
    await commands.setOrchestratorUrl(url);
    return null;
  } catch (err) {
    return `Erreur : ${errorText(err)}`;
  }
}
