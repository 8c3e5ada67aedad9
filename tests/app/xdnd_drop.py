"""A drag-and-drop source speaking the X drag-and-drop protocol (XDND 5): drops files on
the top-level window at a screen point, as a file manager would. xdotool moves and clicks
but owns no selection, so it cannot drag files."""
import time

from Xlib import X, display, protocol


def drop_files(x, y, paths, timeout=5.0):
    """Drops the files at screen point (x, y); returns the target's answer: True when it
    accepted the drop and finished it."""
    d = display.Display()
    root = d.screen().root
    atom = lambda name: d.intern_atom(name)
    aware, uri_list, selection = atom("XdndAware"), atom("text/uri-list"), atom("XdndSelection")
    copy = atom("XdndActionCopy")
    data = "".join("file://%s\r\n" % p for p in paths).encode()

    # The top-level window under the point that takes drops.
    target, w = None, root
    while True:
        q = w.query_pointer() if w == root else None
        t = root.translate_coords(w, x, y) if w != root else None
        child = (q.child if q else None) or (t.child if t else None)
        if w != root and w.get_full_property(aware, X.AnyPropertyType):
            target = w
            break
        if not child or child == X.NONE:
            break
        w = child
    if target is None:
        raise RuntimeError("no window taking drops at %d,%d" % (x, y))

    source = root.create_window(-10, -10, 1, 1, 0, X.CopyFromParent)
    source.set_selection_owner(selection, X.CurrentTime)

    def send(kind, l):
        ev = protocol.event.ClientMessage(window=target, client_type=atom(kind),
                                          data=(32, l + [0] * (5 - len(l))))
        target.send_event(ev, event_mask=0)
        d.flush()

    send("XdndEnter", [source.id, 5 << 24, uri_list, 0, 0])
    send("XdndPosition", [source.id, 0, (x << 16) | y, X.CurrentTime, copy])
    accepted, finished, dropped = None, False, False
    end = time.monotonic() + timeout
    while time.monotonic() < end and not finished:
        if not d.pending_events():
            time.sleep(0.01)
            continue
        ev = d.next_event()
        if ev.type == X.ClientMessage:
            name = d.get_atom_name(ev.client_type)
            if name == "XdndStatus":
                accepted = bool(ev.data[1][1] & 1)
                if not dropped:
                    dropped = True
                    if not accepted:
                        send("XdndLeave", [source.id])
                        break
                    send("XdndDrop", [source.id, 0, X.CurrentTime])
            elif name == "XdndFinished":
                finished = True
        elif ev.type == X.SelectionRequest:
            # The target reads the file list from the selection.
            ok = ev.target == uri_list
            if ok:
                ev.requestor.change_property(ev.property, uri_list, 8, data)
            notify = protocol.event.SelectionNotify(
                time=ev.time, requestor=ev.requestor, selection=ev.selection,
                target=ev.target, property=ev.property if ok else X.NONE)
            ev.requestor.send_event(notify)
            d.flush()
    source.destroy()
    d.close()
    return bool(accepted) and finished
