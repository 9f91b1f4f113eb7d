// The shell's updater interface. Loaded on demand (its own script file), the
// first time the program checks for an update of itself.
import { Channel, Resource, invoke } from './ipc';

export interface UpdateMetadata {
  rid: number;
  currentVersion: string;
  version: string;
  date?: string | null;
  body?: string | null;
  rawJson: Record<string, unknown>;
}

/** A found update, held by the native side under its handle. */
export class Update extends Resource {
  readonly currentVersion: string;
  readonly version: string;
  readonly date?: string | null;
  readonly body?: string | null;
  readonly rawJson: Record<string, unknown>;
  private downloadedBytes?: Resource;

  constructor(meta: UpdateMetadata) {
    super(meta.rid);
    this.currentVersion = meta.currentVersion;
    this.version = meta.version;
    this.date = meta.date;
    this.body = meta.body;
    this.rawJson = meta.rawJson;
  }

  async download(onEvent?: (event: unknown) => void): Promise<void> {
    const channel = new Channel<unknown>();
    if (onEvent) channel.onmessage = onEvent;
    const bytesRid = await invoke<number>('plugin:updater|download', { onEvent: channel, rid: this.rid });
    this.downloadedBytes = new Resource(bytesRid);
  }

  async install(): Promise<void> {
    if (!this.downloadedBytes) throw new Error('Update.install called before Update.download');
    await invoke('plugin:updater|install', { updateRid: this.rid, bytesRid: this.downloadedBytes.rid });
    this.downloadedBytes = undefined;
  }
}

/** Asks the updater facility for a newer version; null when there is none. */
export async function check(): Promise<Update | null> {
  const meta = await invoke<UpdateMetadata | null>('plugin:updater|check', {});
  return meta ? new Update(meta) : null;
}
