import { getClientCacheRoot } from './api';
import { GAME_ICON_BASE } from './constants';
import { convertFileSrc } from './ipc';

/** Whether a picture or icon name from outside may become part of a path or
 *  an address: no separator, no query or fragment mark, no escape, no control
 *  character and no "..". */
export function isSafeSlug(slug: unknown): slug is string {
  return typeof slug === 'string' && !slug.includes('..') && !/[/\\?#%:\u0000-\u001f\u007f]/.test(slug);
}

/** Address of a game icon by its slug; the slug goes in unchanged. A slug
 *  that could leave the icon folder gives the empty text (no picture). */
export function gameIconUrl(slug: string): string {
  if (!isSafeSlug(slug)) return '';
  return `${GAME_ICON_BASE}${slug}.jpg`;
}

const QUALITY_NAMES: Record<number, string> = {
  0: '',
  1: 'common',
  2: 'uncommon',
  3: 'rare',
  4: 'epic',
  5: 'legendary',
};

/** The style word of an item quality; unknown values read as "common". */
export function qualityName(quality: number | null | undefined): string {
  if (typeof quality === 'number' && Object.hasOwn(QUALITY_NAMES, quality)) return QUALITY_NAMES[quality];
  return 'common';
}

/** The installer-side client-cache folder, empty while unknown. */
export const clientCache = $state({ root: '' });

/** Asks the native side once for the client-cache folder. */
export async function loadClientCacheRoot(): Promise<void> {
  try {
    clientCache.root = await getClientCacheRoot();
  } catch (err) {
    console.error('get_client_cache_root failed:', err);
  }
}

/** Local address of a picture under the client-cache folder; empty while the
 *  folder is unknown. The root and the path are joined as they are. */
export function talentAssetUrl(relativePath: string): string {
  if (!clientCache.root) return '';
  return convertFileSrc(`${clientCache.root}/${relativePath}`);
}

/** Load-error handler: the failed image leaves the layout. */
export function hideBrokenImage(e: Event): void {
  const img = e.target as HTMLElement | null;
  if (img) img.style.display = 'none';
}

/** Load-error handler: the failed image turns invisible but keeps its place. */
export function concealBrokenImage(e: Event): void {
  const img = e.currentTarget as HTMLElement | null;
  if (img) img.style.visibility = 'hidden';
}

/**
 * An editor's catalog, loaded again whenever what it depends on changes: the
 * host's own copy when it handed one over, else the answer of `fetch`. Only
 * the newest load's answer or failure is handed on; older ones are dropped.
 */
export class CatalogLoad {
  #request = 0;

  start<T>(given: T | undefined, fetch: () => Promise<T>, onValue: (value: T) => void, onError: (err: unknown) => void): void {
    const mine = ++this.#request;
    if (given !== undefined) {
      onValue(given);
      return;
    }
    fetch().then(
      (value) => {
        if (mine === this.#request) onValue(value);
      },
      (err) => {
        if (mine === this.#request) onError(err);
      },
    );
  }
}
