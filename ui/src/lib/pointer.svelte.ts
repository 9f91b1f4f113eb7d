/** The pointer's position while it is over an element, for a tooltip that
 *  follows it. Hand `move` to the element's mouseenter and mousemove and
 *  `leave` to its mouseleave; `at` is none while the pointer is elsewhere. */
export class PointerFollow {
  at = $state<{ x: number; y: number } | null>(null);

  move = (e: MouseEvent): void => {
    this.at = { x: e.clientX, y: e.clientY };
  };

  leave = (): void => {
    this.at = null;
  };
}
