/** Svelte action: moves the element to the end of the page's body, so no
 *  panel clips it; it is removed with its component. */
export function portal(node: HTMLElement): { destroy(): void } {
  document.body.appendChild(node);
  return {
    destroy() {
      node.remove();
    },
  };
}
