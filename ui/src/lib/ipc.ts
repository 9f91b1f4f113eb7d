// The page's only door to the native side.
//
// Page → native: one JSON text {"id":<n>,"cmd":"<name>","args":{...}} posted to
// the shell's script message handler "qelvarn". Native → page: the shell
// evaluates `window.__QELVARN__.resolve(id, ok, value)` to settle a pending
// call, `window.__QELVARN__.event(handler, record)` to deliver an event to a
// listener, and `window.__QELVARN__.channel(channel, message)` for a message of
// a channel argument. Listener and channel numbers are chosen by the page and
// sent as plain numbers.

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
export type Args = Record<string, unknown>;

/** Sends one serialised call message to the native side. */
export interface Transport {
  post(message: string): void;
}

export interface EventDelivery<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type UnlistenFn = () => Promise<void>;

const MESSAGE_HANDLER = 'qelvarn';
const PAGE_GLOBAL = '__QELVARN__';

interface Pending {
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
}

/** One bridge instance: pending calls and registered callbacks. */
export class Bridge {
  private nextId = 1;
  private nextCallback = 1;
  private readonly pending = new Map<number, Pending>();
  private readonly callbacks = new Map<number, (value: unknown) => void>();

  constructor(private readonly transport: () => Transport) {}

  invoke<T = unknown>(cmd: string, args: Args = {}): Promise<T> {
    const id = this.nextId++;
    return new Promise<T>((resolve, reject) => {
      this.pending.set(id, { resolve: resolve as (v: unknown) => void, reject });
      let message: string;
      try {
        message = JSON.stringify({ id, cmd, args });
      } catch (err) {
        this.pending.delete(id);
        reject(err instanceof Error ? err.message : String(err));
        return;
      }
      try {
        this.transport().post(message);
      } catch (err) {
        this.pending.delete(id);
        reject(err instanceof Error ? err.message : String(err));
      }
    });
  }

  /** Settles a pending call; unknown or already settled ids are ignored. */
  resolve(id: number, ok: boolean, value: unknown): void {
    const call = this.pending.get(id);
    if (!call) return;
    this.pending.delete(id);
    if (ok) call.resolve(value);
    else call.reject(value);
  }

  registerCallback(fn: (value: unknown) => void): number {
    const id = this.nextCallback++;
    this.callbacks.set(id, fn);
    return id;
  }

  unregisterCallback(id: number): void {
    this.callbacks.delete(id);
  }

  /** Runs a registered callback; a number nobody holds is ignored. */
  callback(id: number, value: unknown): void {
    const fn = this.callbacks.get(id);
    if (fn) fn(value);
  }

  async listen<T = unknown>(event: string, handler: (delivery: EventDelivery<T>) => void): Promise<UnlistenFn> {
    const handlerId = this.registerCallback((value) => handler(value as EventDelivery<T>));
    let eventId: number;
    try {
      eventId = await this.invoke<number>('plugin:event|listen', {
        event,
        target: { kind: 'Any' },
        handler: handlerId,
      });
    } catch (err) {
      this.unregisterCallback(handlerId);
      throw err;
    }
    return async () => {
      this.unregisterCallback(handlerId);
      await this.invoke('plugin:event|unlisten', { event, eventId });
    };
  }

  pendingCount(): number {
    return this.pending.size;
  }
}

interface MessageHandlerHost {
  webkit?: { messageHandlers?: Record<string, { postMessage(message: string): void } | undefined> };
}

/** The shell's script message handler; looked up on every call, so a handler
 *  installed after this module loads is still found. */
function shellTransport(): Transport {
  const handler = (globalThis as unknown as MessageHandlerHost).webkit?.messageHandlers?.[MESSAGE_HANDLER];
  if (!handler) throw 'IPC bridge unavailable';
  return { post: (message) => handler.postMessage(message) };
}

export const bridge = new Bridge(shellTransport);

/** The object through which the native side reaches a bridge. */
export function pageEntry(target: Bridge) {
  return {
    resolve: (id: number, ok: boolean, value: unknown) => target.resolve(id, ok, value),
    event: (handler: number, record: unknown) => target.callback(handler, record),
    channel: (channel: number, message: unknown) => target.callback(channel, message),
  };
}

if (typeof window !== 'undefined') {
  (window as unknown as Record<string, unknown>)[PAGE_GLOBAL] = pageEntry(bridge);
}

/** Invokes a command; resolves with its decoded result or rejects with its
 *  error value (a text for the program's own commands). */
export function invoke<T = unknown>(cmd: string, args: Args = {}): Promise<T> {
  return bridge.invoke<T>(cmd, args);
}

/** Listens to a named event from any source; resolves with the stop function. */
export function listen<T = unknown>(event: string, handler: (delivery: EventDelivery<T>) => void): Promise<UnlistenFn> {
  return bridge.listen<T>(event, handler);
}

/** A native-to-page message stream handed to a command as an argument. */
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void = () => {};

  constructor(target: Bridge = bridge) {
    this.id = target.registerCallback((value) => this.onmessage(value as T));
  }

  toJSON(): number {
    return this.id;
  }
}

/** A handle of an object held by the native side. */
export class Resource {
  constructor(readonly rid: number) {}

  async close(): Promise<void> {
    await invoke('plugin:resources|close', { rid: this.rid });
  }
}

/** The address under which the web view loads a local file through the
 *  shell's "asset" protocol (only inside the folders the native side opened).
 *  A Windows path ("C:\Users\…", possibly with "/" joined on) goes as
 *  "/C:/Users/…": the address separates names with "/" alone. */
export function convertFileSrc(path: string): string {
  const windows = /^[A-Za-z]:[\\/]/.test(path);
  const names = windows ? ['', ...path.replaceAll('\\', '/').split('/')] : path.split('/');
  return 'asset://localhost' + names.map(encodeURIComponent).join('/');
}
