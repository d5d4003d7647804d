#!/usr/bin/python3
"""Stream windows and pop-ups hold up as a person sees them: a stream window at its least size, at
the size it opens with and maximised, while its stream is live, while its host is gone and it
reconnects, after the stream has ended and once its link has closed (with "Connect Again"), shows every text whole or elided on purpose, each on a
backing that reads at 4.5:1 at least (from the screen's pixels), keeps its controls inside and
paints everything beside the picture black. The stream pickers are labelled by their titles for a
screen reader; their lists, open, read at 4.5:1 in the light and in the dark appearance, are drawn in
the appearance's own colours and have an edge that stands out at 3:1 from the list and what lies
behind it.

The program runs as in layout_test.py (its own X server with openbox and trayer, a session bus with
a stand-in desktop portal, a test host on an X server of its own offering one window). Screenshots
go to $PRAVIO_TEST_OUTPUT as stream-<state>-<size>.png and picker-<appearance>-<name>.png.
    PRAVIO_PROGRAM=... PRAVIO_TEST_HOST=... stream_windows_test.py     (inside scripts/testenv)
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, HERE)
import layout_test as layout  # noqa: E402
from desktop import contrast, luminance, screenshot, start_desktop, start_session_bus, start_xvfb  # noqa: E402
from layout_checks import background_of, ground_of, inside, intersects, problems_in  # noqa: E402
from processes import stop  # noqa: E402

OUTPUT = layout.OUTPUT
SCREEN = layout.SCREEN
# The least a stream window's content may be.
LEAST = (240, 160)
# The window's frame as openbox draws it has this much beside the content at most.
FRAME_SLACK = 40
MIN_CONTRAST = 4.5
# How far from black a letterbox pixel may be.
BLACK = 8
problems = []
looked = []


def problem(text):
    problems.append(text)
    print("PROBLEM", text, file=sys.stderr, flush=True)


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True).stdout


def window_id(title):
    found = xdotool("search", "--name", title).split()
    return found[-1] if found else None


def maximise(xid, on):
    """Asks the window manager to maximise the window or to undo it, as its title bar's button does."""
    script = (
        "import sys, gi\n"
        "gi.require_version('Gdk', '3.0'); gi.require_version('GdkX11', '3.0')\n"
        "from gi.repository import Gdk, GdkX11\n"
        "display = Gdk.Display.get_default()\n"
        "window = GdkX11.X11Window.foreign_new_for_display(display, int(sys.argv[1]))\n"
        "window.maximize() if sys.argv[2] == 'on' else window.unmaximize()\n"
        "display.flush()\n")
    subprocess.run(["/usr/bin/python3", "-c", script, str(int(xid)), "on" if on else "off"], check=True)


def settled():
    """A screenshot once two in a row agree; a moving picture never does, so after a while the last."""
    previous = None
    end = time.monotonic() + 10
    while True:
        png, pixels = screenshot()
        if previous is not None and numpy.array_equal(previous, pixels) or time.monotonic() > end:
            return png, pixels
        previous = pixels
        time.sleep(0.25)


def strongest(pixels, box):
    x, y, w, h = box
    region = pixels[max(y, 0):y + h, max(x, 0):x + w]
    if region.size == 0:
        return 0.0, None
    ground = background_of(region)
    return float(contrast(luminance(region), luminance(ground.astype(numpy.float64))).max()), ground


def content_box(stream):
    """The stream window's content on the screen, as the X server has it (without the frame)."""
    info = subprocess.run(["xwininfo", "-id", window_id(layout.WINDOW_TITLE)], capture_output=True,
                          text=True).stdout
    field = {key.strip(): value.strip() for key, _, value in (line.partition(":") for line in info.splitlines())}
    return (int(field["Absolute upper-left X"]), int(field["Absolute upper-left Y"]), int(field["Width"]),
            int(field["Height"]))


def check_stream(walk, stream, state, size, aspect):
    png, pixels = settled()
    with open(os.path.join(OUTPUT, f"stream-{state}-{size}.png"), "wb") as out:
        out.write(png)
    where = f"stream {state} at {size}"
    box = layout.atspi.extents(stream)
    for found in problems_in(stream, box, pixels, SCREEN, "dark"):
        problem(f"{where}: {found}")
    x, y, w, h = box
    if size == "least" and (w > LEAST[0] + FRAME_SLACK or h > LEAST[1] + FRAME_SLACK):
        problem(f"{where}: the window is {w}x{h}, not near its least size")
    labels = [n for n in layout.atspi.walk(stream) if n.get_role_name() == "label" and layout.atspi.showing(n)
              and layout.atspi.name_of(n).strip()]
    boxes = [layout.atspi.extents(n) for n in labels]
    for node, label in zip(labels, boxes):
        name = layout.atspi.name_of(node)
        shown = layout.atspi.text_of(node)
        # Whole, or cut on purpose with an ellipsis: never a line cut off by the window's edge.
        if shown.replace("\n", "").replace(" ", "") != name.replace(" ", "") and not shown.endswith("\u2026"):
            problem(f"{where}: {name!r} shows as {shown!r}")
        best, ground = strongest(pixels, label)
        if best < MIN_CONTRAST:
            problem(f"{where}: {name!r} at {label} reads at {best:.2f}:1 on #{bytes(ground.astype(numpy.uint8)).hex()}")
    # One text block over the picture: no text lies over another.
    for i, first in enumerate(boxes):
        for second in boxes[i + 1:]:
            if intersects(first, second):
                problem(f"{where}: texts at {first} and {second} lie over each other")
    if state == "live":
        check_letterbox(pixels, content_box(stream), aspect, where)


def check_letterbox(pixels, box, aspect, where):
    """What isn't black in the content is the picture alone: a rectangle of the picture's proportions,
    centred, with pure black all round it (no pixels of an earlier picture in the bars)."""
    x, y, w, h = box
    region = pixels[y:y + h, x:x + w]
    lit = numpy.argwhere(region.max(axis=2) > BLACK)
    if lit.size == 0:
        problem(f"{where}: no picture in {box}")
        return
    top, left = lit.min(axis=0)
    bottom, right = lit.max(axis=0) + 1
    width, height = right - left, bottom - top
    if abs(width / height - aspect) > 0.03:
        problem(f"{where}: what isn't black is {width}x{height} at ({left},{top}) in {w}x{h}, "
                f"not a picture of {aspect:.3f}")
    if abs(left - (w - right)) > 2 or abs(top - (h - bottom)) > 2:
        problem(f"{where}: the picture at ({left},{top})-({right},{bottom}) is not centred in {w}x{h}")


def sizes(walk, stream, state, aspect, default):
    """The window at its least size, at the size it opened with and maximised."""
    xid = window_id(layout.WINDOW_TITLE)
    for size in ("least", "default", "maximised"):
        if size == "maximised":
            maximise(xid, True)
            layout.wait_for("the window maximised", lambda: layout.atspi.extents(stream)[2] > SCREEN[0] - 100)
        else:
            target = LEAST if size == "least" else default
            xdotool("windowsize", xid, str(target[0]), str(target[1]))
            layout.wait_for(f"the window at {target}",
                            lambda: abs(layout.atspi.extents(stream)[2] - target[0]) <= FRAME_SLACK)
        check_stream(walk, stream, state, size, aspect)
        looked.append(f"stream {state} at {size} {layout.atspi.extents(stream)}")
        if size == "maximised":
            maximise(xid, False)
            layout.wait_for("the window back", lambda: layout.atspi.extents(stream)[2] < SCREEN[0] - 100)


def pickers(walk):
    """The stream pickers' lists, opened on the device page, in both appearances."""
    app = walk.app
    layout.open_menu_window(walk)
    name = walk.hosts[0][0]
    if not layout.showing_named(app, "Priority"):
        layout.atspi.press(layout.atspi.button_with(app, name_prefix=name))
    for appearance in ("light", "dark"):
        if appearance == "dark":
            walk.switch("dark", True)
        # A picker reads as its choice; they stand in the order of their titles.
        combos = sorted((n for n in layout.atspi.walk(app) if n.get_role_name() == "combo box"
                         and layout.atspi.showing(n)), key=lambda n: layout.atspi.extents(n)[0])
        for picker, box in zip(("Priority", "Resolution", "Frame Rate"), combos):
            # A screen reader reads its title from the label that labels it.
            labels = [layout.atspi.name_of(relation.get_target(i)) for relation in box.get_relation_set()
                      if relation.get_relation_type() == layout.atspi.Atspi.RelationType.LABELLED_BY
                      for i in range(relation.get_n_targets())]
            if labels != [picker]:
                problem(f"the {picker} picker is labelled by {labels}")
            x, y, w, h = layout.atspi.extents(box)
            xdotool("mousemove", str(x + w // 2), str(y + h // 2), "click", "1")
            # The open list lies under its picker in the accessible tree, in a window of its own.
            popup = layout.wait_for(f"the {picker} list", lambda: next(
                (layout.atspi.extents(n) for n in layout.atspi.walk(box) if n.get_role_name() == "list"
                 and layout.atspi.showing(n)), None), timeout=30)
            png, pixels = settled()
            with open(os.path.join(OUTPUT, f"picker-{appearance}-{picker.replace(' ', '-')}.png"), "wb") as out:
                out.write(png)
            where = f"the {picker} list ({appearance})"
            items = [n for n in layout.atspi.walk(box) if n.get_role_name() in ("list item", "menu item")
                     and layout.atspi.showing(n)]
            areas = [area for area in map(layout.atspi.extents, items) if inside(area, popup)] or [popup]
            for area in areas:
                best, _ = strongest(pixels, area)
                if best < MIN_CONTRAST:
                    problem(f"{where}: {area} reads at {best:.2f}:1")
            # The list's own ground (the chosen item is on the accent).
            _, ground = strongest(pixels, popup)
            if (appearance == "dark") != (float(luminance(ground.astype(numpy.float64))) < 0.2):
                problem(f"{where}: drawn on #{bytes(ground.astype(numpy.uint8)).hex()}")
            # Its edge, at most a pixel or two outside the list, stands out from the list and from
            # the window it lies over.
            px, py, pw, ph = popup
            row = py + ph // 2
            behind = luminance(ground_of(pixels[row - 5:row + 5, max(px - 20, 0):max(px - 6, 1)]).astype(numpy.float64))
            for side, columns in (("left", range(px - 2, px + 1)), ("right", range(px + pw - 1, px + pw + 2))):
                edge = [luminance(pixels[row, column].astype(numpy.float64)) for column in columns]
                list_ground = luminance(ground.astype(numpy.float64))
                best = max(min(float(contrast(e, list_ground)), float(contrast(e, behind))) for e in edge)
                if best < 3.0:
                    problem(f"{where}: its {side} edge stands out at {best:.2f}:1")
            looked.append(where)
            xdotool("key", "Escape")
            layout.wait_for(f"the {picker} list closed", lambda: not any(
                n.get_role_name() == "list" and layout.atspi.showing(n) for n in layout.atspi.walk(box)), timeout=30)
    walk.switch("light", True)


def run(walk):
    app = walk.app
    layout.atspi.find(app, name="Pravio lives in the system tray", timeout=60)
    layout.press(app, "Close")
    layout.open_menu_window(walk)
    layout.press(app, "Mirror other devices on this computer")
    walk.start_host("Conference Room Workstation Downstairs")
    name, host, host_out, port = walk.hosts[0]
    layout.atspi.press(layout.atspi.button_with(app, name_prefix=name))
    field = layout.atspi.find(app, name="Pairing code", role="text", timeout=60)
    code = layout.wait_for("the test host's code", lambda: host_out.last(r"^PAIRING (\d{8})$"))[1]
    layout.atspi.Atspi.EditableText.set_text_contents(field.get_editable_text_iface(), code)
    layout.atspi.find(app, name="Open App", timeout=60)

    pickers(walk)

    layout.open_menu_window(walk)
    layout.atspi.press(layout.atspi.button_with(app, name_prefix=layout.WINDOW_TITLE))
    stream = layout.wait_for("the stream window", lambda: next(
        (top for top, _ in walk.windows() if layout.WINDOW_TITLE in layout.atspi.name_of(top)), None))
    layout.wait_for("the picture", lambda: not any(
        layout.atspi.name_of(n) == "Starting" and layout.atspi.showing(n) for n in layout.atspi.walk(stream)),
        timeout=60)
    x, y, w, h = content_box(stream)
    default, aspect = (w, h), w / h
    sizes(walk, stream, "live", aspect, default)

    host.kill()
    host.wait()
    layout.atspi.find(stream, predicate=lambda n: layout.atspi.name_of(n).startswith("Reconnecting to"),
                      timeout=60)
    sizes(walk, stream, "reconnecting", aspect, default)

    # The host comes back and the stream with it; then its window closes and the stream ends.
    walk.start_host(name, port)
    layout.wait_for("the stream live again", lambda: not any(
        layout.atspi.name_of(n).startswith("Reconnecting to") and layout.atspi.showing(n)
        for n in layout.atspi.walk(stream)), timeout=90)
    walk.fixture.terminate()
    layout.atspi.find(stream, name="This stream has ended", timeout=60)
    sizes(walk, stream, "ended", aspect, default)

    # Another computer answers under the host's name and port with a key of its own: the link
    # closes, and the window offers to connect again; pressed, it shows that it tries.
    walk.hosts[0][1].kill()
    walk.hosts[0][1].wait()
    env = dict(os.environ, DISPLAY=walk.host_display, PRAVIO_PORT=str(port))
    for kind in ("CONFIG", "DATA", "STATE"):
        env[f"XDG_{kind}_HOME"] = os.path.join(walk.work, "impostor", kind.lower())
    _, impostor = layout.spawn([layout.TEST_HOST, "--name", name], env)
    layout.wait_for("the other computer to listen", lambda: impostor.last(r"^PORT (\d+)"), timeout=60)
    again = layout.atspi.find(stream, name="Connect Again", timeout=90)
    sizes(walk, stream, "closed", aspect, default)
    layout.atspi.press(again)
    layout.atspi.find(stream, predicate=lambda n: layout.atspi.name_of(n).startswith("Reconnecting to"),
                      timeout=30)
    layout.atspi.find(stream, name="Connect Again", timeout=60)


def tear_down(children, work):
    """Everything the test started, last first, and its files."""
    for child in reversed(children):
        stop(child, grace=10.0)
    children.clear()
    shutil.rmtree(work, ignore_errors=True)


def main():
    work = tempfile.mkdtemp(prefix="pravio-streams-")
    walk = layout.Walk(work)
    children = layout.children
    try:
        os.environ["DISPLAY"] = start_desktop(children, SCREEN)
        start_session_bus(children, work)
        import atspi as module  # noqa: E402  (after the session bus is ours)
        layout.atspi = module
        layout.spawn(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120",
                      "--height", "32", "--SetDockType", "false"], dict(os.environ), output=False)
        layout.wait_for("trayer", lambda: '("panel" "trayer")' in subprocess.run(
            ["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout)
        walk.host_display = start_xvfb(children)
        env = dict(os.environ, DISPLAY=walk.host_display)
        layout.spawn(["openbox", "--sm-disable"], env, output=False)
        walk.fixture, out = layout.spawn(["/usr/bin/python3", "-c", layout.FIXTURE], env)
        layout.wait_for("the window on the hosts' desktop", lambda: out.last("^READY$"))
        walk.portal, walk.portal_out = layout.spawn(
            ["/usr/bin/python3", os.path.join(layout.SUPPORT, "appearance_portal.py"), "light"], dict(os.environ),
            stdin=subprocess.PIPE)
        layout.wait_for("the portal", lambda: walk.portal_out.last("^READY$"), timeout=30)
        walk.start_program()
        try:
            run(walk)
        except Exception:
            for node in layout.atspi.walk(walk.app):
                try:
                    if layout.atspi.showing(node):
                        print(node.get_role_name(), repr(layout.atspi.name_of(node)), layout.atspi.extents(node),
                              file=sys.stderr)
                except Exception:
                    pass
            print("\n".join(walk.program_out.lines[-40:]), file=sys.stderr)
            raise
        print("looked at:", "; ".join(looked))
        if problems:
            print(f"{len(problems)} problems; screenshots in {OUTPUT}", file=sys.stderr)
            sys.exit(1)
        print("ok")
    finally:
        tear_down(children, work)


if __name__ == "__main__":
    main()
