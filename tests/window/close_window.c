/* Asks the top-level window with the given title to close, as a window
 * manager's close button does (WM_DELETE_WINDOW). */
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <stdio.h>
#include <string.h>

/* Searches depth-first from w for the first window whose name equals title exactly; returns 0 when
   none matches or the tree query fails. */
static Window find(Display* d, Window w, const char* title) {
  char* name = NULL;
  if (XFetchName(d, w, &name) && name) {
    int match = strcmp(name, title) == 0;
    XFree(name);
    if (match) return w;
  }
  Window root, parent, *kids = NULL;
  unsigned n = 0;
  if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < n && !found; ++i) found = find(d, kids[i], title);
  if (kids) XFree(kids);
  return found;
}

int main(int argc, char** argv) {
  /* Exit status is 2 without a title, and 1 without a display or a matching window. */
  if (argc < 2) return 2;
  Display* d = XOpenDisplay(NULL);
  if (!d) return 1;
  Window w = find(d, DefaultRootWindow(d), argv[1]);
  if (!w) { fprintf(stderr, "window not found\n"); return 1; }
  XEvent ev;
  memset(&ev, 0, sizeof ev);
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
  ev.xclient.data.l[1] = CurrentTime;
  /* With an empty event mask, the event goes to the client that created the window, which finds
     the WM_DELETE_WINDOW protocol atom in data.l[0]. */
  XSendEvent(d, w, False, NoEventMask, &ev);
  XFlush(d);
  XCloseDisplay(d);
  return 0;
}
