// Parts of the page that the first screen does not show travel in chunks of
// their own: each is fetched the first time it is shown, or earlier, once the
// first screen is drawn and the page has loaded, so that opening it later
// does not wait.
import type { Component } from 'svelte';

type AnyComponent = Component<any>;

export class LazyComponent {
  /** The component once its chunk has arrived; null until then. */
  component = $state<AnyComponent | null>(null);
  #loading: Promise<void> | null = null;
  readonly #importer: () => Promise<{ default: AnyComponent }>;

  constructor(importer: () => Promise<{ default: AnyComponent }>) {
    this.#importer = importer;
  }

  /** Fetches the chunk once; a failed fetch is logged and may be tried again. */
  load(): Promise<void> {
    this.#loading ??= this.#importer().then(
      (module) => {
        this.component = module.default;
      },
      (err) => {
        this.#loading = null;
        console.error('loading a part of the page failed:', err);
      },
    );
    return this.#loading;
  }
}

export const charactersPage = new LazyComponent(() => import('../components/CharactersPage.svelte'));
export const roomView = new LazyComponent(() => import('../components/RoomView.svelte'));
export const clientSettingsPage = new LazyComponent(() => import('../components/ClientSettingsPage.svelte'));
export const raidPicker = new LazyComponent(() => import('../components/RaidPickerModal.svelte'));
export const updateModal = new LazyComponent(() => import('../components/UpdateModal.svelte'));

let prefetchStarted = false;

/** Fetches every deferred part once the page has loaded and the current
 *  screen has been painted; later calls do nothing. */
export function prefetchDeferredParts(): void {
  if (prefetchStarted) return;
  prefetchStarted = true;
  const fetchAll = () => {
    for (const part of [roomView, charactersPage, raidPicker, clientSettingsPage, updateModal]) void part.load();
  };
  const afterPaint = () => requestAnimationFrame(() => setTimeout(fetchAll, 0));
  if (document.readyState === 'complete') afterPaint();
  else window.addEventListener('load', afterPaint, { once: true });
}
