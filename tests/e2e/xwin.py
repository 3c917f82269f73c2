"""Asks an X window to close, as a window manager does when its close button
is pressed: a WM_PROTOCOLS client message carrying WM_DELETE_WINDOW.

  xwin.py close WINDOW
"""

import sys

from Xlib import X, display, protocol


def close(d, window_id):
    window = d.create_resource_object("window", window_id)
    protocols = d.intern_atom("WM_PROTOCOLS")
    delete = d.intern_atom("WM_DELETE_WINDOW")
    if delete not in (window.get_wm_protocols() or []):
        sys.exit(f"window {window_id:#x} does not take WM_DELETE_WINDOW")
    message = protocol.event.ClientMessage(
        window=window, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0])
    )
    window.send_event(message, event_mask=X.NoEventMask)
    d.sync()


def main(argv):
    if len(argv) != 3 or argv[1] != "close":
        sys.exit(__doc__)
    close(display.Display(), int(argv[2], 0))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
