import { invoke } from './ipc';

/** The label of the page's window; the program has exactly one. */
export const WINDOW_LABEL = 'main';

/** Attribute that marks an element as a window drag region: the shell's own
 *  document-start script moves the window on a press there and toggles
 *  maximizing on a double press. */
export const DRAG_REGION_ATTR = 'data-qelvarn-drag-region';

export function minimizeWindow(): Promise<unknown> {
  return invoke('plugin:window|minimize', { label: WINDOW_LABEL });
}

export function closeWindow(): Promise<unknown> {
  return invoke('plugin:window|close', { label: WINDOW_LABEL });
}
