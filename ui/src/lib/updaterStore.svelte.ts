import { errorText } from './types';

import { APP_VERSION } from './constants';

/** The program's own version, shown by the update badge. */
export const UI_VERSION = APP_VERSION;

export type UpdaterState = 'idle' | 'checking' | 'available' | 'up-to-date' | 'downloading' | 'ready' | 'error';

export interface CheckResult {
  available: boolean;
  version: string;
  body: string | null;
  download: () => Promise<void>;
  install: () => Promise<void>;
}

export type Fetcher = () => Promise<CheckResult>;

const none = async () => {};

/** Asks through the on-demand updater script (loaded by the first check). */
export const updaterFetcher: Fetcher = async () => {
  const updater = await import('./updater');
  const update = await updater.check();
  if (!update) return { available: false, version: '', body: null, download: none, install: none };
  return {
    available: true,
    version: update.version,
    body: update.body ?? null,
    download: () => update.download(),
    install: () => update.install(),
  };
};

/** State of the self-update flow. */
export class UpdaterStore {
  state = $state<UpdaterState>('idle');
  availableVersion = $state<string | null>(null);
  releaseNotes = $state<string | null>(null);
  errorMessage = $state<string | null>(null);
  currentUpdate: CheckResult | null = null;

  get hasUpdate(): boolean {
    return this.state === 'available' || this.state === 'downloading' || this.state === 'ready';
  }

  async check(fetcher: Fetcher): Promise<void> {
    this.state = 'checking';
    this.errorMessage = null;
    try {
      const result = await fetcher();
      if (result.available) {
        this.currentUpdate = result;
        this.availableVersion = result.version;
        this.releaseNotes = result.body;
        this.state = 'available';
      } else {
        this.state = 'up-to-date';
      }
    } catch (err) {
      this.state = 'error';
      this.errorMessage = errorText(err);
    }
  }

  async applyUpdate(): Promise<void> {
    const update = this.currentUpdate;
    if (this.state !== 'available' || !update) return;
    this.state = 'downloading';
    try {
      await update.download();
      await update.install();
      this.state = 'ready';
    } catch (err) {
      this.state = 'error';
      this.errorMessage = errorText(err);
    }
  }
}

export const updaterStore = new UpdaterStore();
