import type { ClientStatus, DownloadProgress } from './types';

/** The two clients that can be installed from the client page. */
export type ClientKey = 'wotlk' | 'tbc';
export const installableClients: readonly ClientKey[] = ['wotlk', 'tbc'];

export type CardState = 'idle_missing' | 'idle_found' | 'downloading' | 'extracting' | 'rar_manual' | 'error';

export interface CardModel {
  state: CardState;
  progress: DownloadProgress | null;
  message: string;
}

export { TBC_SOURCE_HOST } from './constants';

/** Fill of a progress bar, as a CSS width. */
export function progressPercent(p: Pick<DownloadProgress, 'bytes_done' | 'bytes_total'>): string {
  if (p.bytes_total > 0) return `${((p.bytes_done / p.bytes_total) * 100).toFixed(1)}%`;
  return '0%';
}

function isInstallable(expansion: string): expansion is ClientKey {
  return expansion === 'wotlk' || expansion === 'tbc';
}

/** State of one client page instance: what each card shows and which download
 *  this page started. Progress events name no expansion, so they all go to
 *  the download started last. */
export class ClientPageModel {
  statuses = $state<ClientStatus[]>([]);
  cards = $state<Record<ClientKey, CardModel>>({
    wotlk: { state: 'idle_missing', progress: null, message: '' },
    tbc: { state: 'idle_missing', progress: null, message: '' },
  });
  activeDownload = $state<ClientKey | null>(null);

  /** Takes a fresh status list; cards busy with a download keep their state. */
  applyStatus(list: ClientStatus[]): void {
    this.statuses = list;
    for (const entry of list) {
      if (!isInstallable(entry.expansion)) continue;
      const card = this.cards[entry.expansion];
      if (card.state === 'downloading' || card.state === 'extracting' || card.state === 'rar_manual') continue;
      card.state = entry.present ? 'idle_found' : 'idle_missing';
    }
  }

  pathOf(expansion: ClientKey): string | undefined {
    return this.statuses.find((s) => s.expansion === expansion)?.path;
  }

  startDownload(expansion: ClientKey): void {
    const card = this.cards[expansion];
    card.state = 'downloading';
    card.message = '';
    card.progress = null;
    this.activeDownload = expansion;
  }

  /** The download call of a card was rejected. When no progress event came
   *  for it (the native side failed before its first one), the card shows the
   *  error and offers a retry; otherwise the events already told the story. */
  downloadRejected(expansion: ClientKey, text: string): void {
    const card = this.cards[expansion];
    if (this.activeDownload !== expansion || card.state !== 'downloading' || card.progress !== null) return;
    card.state = 'error';
    card.message = text;
    this.activeDownload = null;
  }

  /** Applies one progress payload; true when the status must be refreshed. */
  applyProgress(payload: DownloadProgress): boolean {
    const target = this.activeDownload;
    if (!target) return false;
    const card = this.cards[target];
    card.progress = payload;
    switch (payload.state) {
      case 'done':
        card.state = 'idle_found';
        card.progress = null;
        this.activeDownload = null;
        return true;
      case 'error':
        card.state = 'error';
        card.message = payload.message;
        card.progress = null;
        this.activeDownload = null;
        return false;
      case 'extracting':
        card.state = 'extracting';
        return false;
      case 'rar_manual':
        card.state = 'rar_manual';
        card.message = payload.message;
        card.progress = null;
        this.activeDownload = null;
        return false;
      default:
        card.state = 'downloading';
        return false;
    }
  }
}
