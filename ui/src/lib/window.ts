/** Attribute that marks an element as a window drag region: the shell's own
 *  document-start script moves the window on a press there and toggles
 *  maximizing on a double press. */
export const DRAG_REGION_ATTR = 'data-qelvarn-drag-region';
