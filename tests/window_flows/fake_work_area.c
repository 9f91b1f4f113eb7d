/* Announces a work area on the X display, as a desktop with a task bar or a
 * dock does: it plays the part of an EWMH window manager (a check window
 * named by _NET_SUPPORTING_WM_CHECK, _NET_SUPPORTED listing _NET_WORKAREA)
 * and sets _NET_WORKAREA on the root window. Prints "ready" once the
 * properties are set, then stays until it is ended: the check window must
 * exist for programs to believe the announcement.
 * Usage: fake_work_area X Y WIDTH HEIGHT */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: fake_work_area X Y WIDTH HEIGHT\n");
    return 2;
  }
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  Window root = DefaultRootWindow(d);
  Window check = XCreateSimpleWindow(d, root, -10, -10, 1, 1, 0, 0, 0);
  Atom supporting = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  Atom supported = XInternAtom(d, "_NET_SUPPORTED", False);
  Atom workarea = XInternAtom(d, "_NET_WORKAREA", False);
  Atom wm_name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  XChangeProperty(d, check, supporting, XA_WINDOW, 32, PropModeReplace, (unsigned char*)&check, 1);
  XChangeProperty(d, check, wm_name, utf8, 8, PropModeReplace, (unsigned char*)"fake", 4);
  XChangeProperty(d, root, supporting, XA_WINDOW, 32, PropModeReplace, (unsigned char*)&check, 1);
  XChangeProperty(d, root, supported, XA_ATOM, 32, PropModeReplace, (unsigned char*)&workarea, 1);
  long area[4];
  for (int i = 0; i < 4; ++i) area[i] = atol(argv[i + 1]);
  XChangeProperty(d, root, workarea, XA_CARDINAL, 32, PropModeReplace, (unsigned char*)area, 4);
  XSync(d, False);
  printf("ready\n");
  fflush(stdout);
  for (;;) pause();
}
