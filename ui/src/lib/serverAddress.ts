import { errorText } from './types';

/** The built-in orchestrator address, shown as the address field's hint. */
export const DEFAULT_ORCHESTRATOR_URL = 'https://orch.qelvarn.cloud';

type Call = <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

/** Tests the typed address and saves it only when its server answered.
 *  Resolves with the message to show, or null once the address is saved. */
export async function testAndSaveAddress(typed: string, call: Call): Promise<string | null> {
  const url = typed.trim();
  if (!url) return 'URL vide';
  try {
    const answered = await call<boolean>('ping_orchestrator_url', { url });
    if (answered !== true) return 'Serveur injoignable à cette URL.';
    await call('set_orchestrator_url', { url });
    return null;
  } catch (err) {
    return `Erreur : ${errorText(err)}`;
  }
}
