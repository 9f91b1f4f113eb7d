import { afterEach, describe, expect, it } from 'vitest';
import { bridge, pageEntry } from '../src/lib/ipc';
import { CatalogLoad, clientCache, loadClientCacheRoot, talentAssetUrl } from '../src/lib/helpers.svelte';

const host = globalThis as unknown as { webkit?: unknown };

afterEach(() => {
  delete host.webkit;
  clientCache.root = '';
});

/** Installs a script message handler that answers every call with `answer`. */
function nativeAnswering(ok: boolean, value: unknown) {
  const seen: string[] = [];
  const page = pageEntry(bridge);
  host.webkit = {
    messageHandlers: {
      qelvarn: {
        postMessage(text: string) {
          const msg = JSON.parse(text);
          seen.push(msg.cmd);
          queueMicrotask(() => page.resolve(msg.id, ok, value));
        },
      },
    },
  };
  return seen;
}

describe('client-cache root and talent pictures', () => {
  it('gives no address until the root is known, then the asset address of the joined path', async () => {
    expect(talentAssetUrl('talent-assets/wotlk/mage/fire.png')).toBe('');
    const seen = nativeAnswering(true, '/opt/qelvarn/client cache');
    await loadClientCacheRoot();
    expect(seen).toEqual(['get_client_cache_root']);
    expect(talentAssetUrl('talent-assets/wotlk/mage/fire.png')).toBe(
      'asset://localhost/opt/qelvarn/client%20cache/talent-assets/wotlk/mage/fire.png',
    );
  });

  it('gives a Windows root with its drive as the first name and "/" between names', async () => {
    nativeAnswering(true, 'C:\\Users\\Théo\\AppData\\Roaming\\qelvarn\\client cache');
    await loadClientCacheRoot();
    expect(talentAssetUrl('talent-assets/wotlk/mage/fire.png')).toBe(
      'asset://localhost/C%3A/Users/Th%C3%A9o/AppData/Roaming/qelvarn/client%20cache/talent-assets/wotlk/mage/fire.png',
    );
  });

  it('keeps the root empty when the lookup fails', async () => {
    nativeAnswering(false, 'boom');
    const errors: unknown[][] = [];
    const orig = console.error;
    console.error = (...a: unknown[]) => errors.push(a);
    try {
      await loadClientCacheRoot();
    } finally {
      console.error = orig;
    }
    expect(clientCache.root).toBe('');
    expect(talentAssetUrl('x.png')).toBe('');
    expect(errors).toEqual([['get_client_cache_root failed:', 'boom']]);
  });
});

describe('CatalogLoad', () => {
  /** A fetch whose answer the test settles by hand. */
  function deferred<T>() {
    let resolve!: (v: T) => void;
    let reject!: (e: unknown) => void;
    const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
    return { promise, resolve, reject };
  }
  const settle = () => new Promise((r) => setTimeout(r, 0));

  it('hands on only the newest answer or failure, and a given copy at once', async () => {
    const load = new CatalogLoad();
    const seen: unknown[] = [];
    const onValue = (v: unknown) => seen.push(['value', v]);
    const onError = (e: unknown) => seen.push(['error', e]);
    const first = deferred<string>();
    const second = deferred<string>();
    load.start(undefined, () => first.promise, onValue, onError);
    load.start(undefined, () => second.promise, onValue, onError);
    first.resolve('old');
    second.reject('boom');
    await settle();
    expect(seen).toEqual([['error', 'boom']]);

    // A given copy makes the request in flight stale too.
    const third = deferred<string>();
    load.start(undefined, () => third.promise, onValue, onError);
    let fetched = false;
    load.start('mine', () => ((fetched = true), third.promise), onValue, onError);
    expect(seen.at(-1)).toEqual(['value', 'mine']);
    third.reject('late');
    await settle();
    expect(fetched).toBe(false);
    expect(seen).toEqual([['error', 'boom'], ['value', 'mine']]);
  });
});
