// What the update badge shows and what a click on it does, derived from the
// state of the self-update flow.
import { UI_VERSION, type Fetcher, type UpdaterState } from './updaterStore.svelte';

/** The parts of the update flow that the badge reads. */
export interface BadgeSource {
  readonly state: UpdaterState;
  readonly hasUpdate: boolean;
  readonly availableVersion: string | null;
  readonly errorMessage: string | null;
}

/** Colour of the badge's status light: gold while an update is known, dim
 *  after a failure, green otherwise. */
export type BadgeLight = 'update' | 'failed' | 'fine';

/** Tooltip and accessible name of the badge. */
export function badgeLabel(s: BadgeSource): string {
  if (s.hasUpdate) return `v${s.availableVersion ?? ''} disponible — clic pour installer`;
  if (s.state === 'checking') return 'Vérification…';
  if (s.state === 'error') return s.errorMessage ? `Vérification échouée: ${s.errorMessage}` : 'Vérification échouée';
  return `À jour (v${UI_VERSION})`;
}

export function badgeLight(s: BadgeSource): BadgeLight {
  if (s.hasUpdate) return 'update';
  if (s.state === 'error') return 'failed';
  return 'fine';
}

/** A click on the badge: opens the dialog when an update is known, otherwise
 *  starts a new check (also while one is running; the later answer wins). */
export function badgeClick(
  s: BadgeSource & { check(fetcher: Fetcher): Promise<void> },
  fetcher: Fetcher,
  openDialog: () => void,
): void {
  if (s.hasUpdate) openDialog();
  else void s.check(fetcher);
}
