"""What a person would call a broken layout, read from a window's accessible controls and the
screenshot's pixels: a control with no size, one outside its window or the screen, text cut at a
control's edges, text that does not stand out from what lies behind it (contrast below 4.5:1,
measured as the strongest pixel against the ground of the control's rectangle), and a row that
tells a screen reader it is showing while it is scrolled out of its list's view.

Every text is held to 4.5:1, the faint secondary and tertiary inks and the status colours too;
only a disabled control's is not (as WCAG leaves an inactive control's text out). The ground is
the commonest colour of the rectangle's commonest shade, so that a gradient behind the text (a
selected tab, a card) counts as the ground rather than the one flat colour at its edge.
"""
import numpy

import atspi
from desktop import contrast, luminance

# Controls that show their name as text (a switch's name is the label beside it).
TEXT_ROLES = {"label", "push button", "radio button", "toggle button", "text", "heading", "static", "link"}
# Ink: a pixel this far from the background counts as drawn text when looking at a control's edges.
EDGE_INK = 3.0
MIN_CONTRAST = 4.5
# The roles of the controls the program itself describes, which say when they are scrolled out of
# view (Qt's own fields and pickers don't).
ROW_ROLES = {"label", "push button", "check box", "radio button", "toggle button"}
# Colours this close (per channel) are one shade when the ground is chosen.
SHADE = 24


def background_of(region):
    flat = region.reshape(-1, 3)
    colours, counts = numpy.unique(flat, axis=0, return_counts=True)
    return colours[counts.argmax()]


def ground_of(region):
    """What text in `region` lies on: of the commonest shade (colours within SHADE of each other),
    its commonest colour."""
    flat = region.reshape(-1, 3)
    shades = flat // SHADE
    _, inverse, counts = numpy.unique(shades, axis=0, return_inverse=True, return_counts=True)
    members = flat[inverse.reshape(-1) == counts.argmax()]
    return background_of(members[None, :, :])


def enabled(node):
    try:
        return node.get_state_set().contains(atspi.Atspi.StateType.ENABLED)
    except Exception:
        return True


def inside(inner, outer, slack=1):
    x, y, w, h = inner
    ox, oy, ow, oh = outer
    return x >= ox - slack and y >= oy - slack and x + w <= ox + ow + slack and y + h <= oy + oh + slack


def intersects(a, b):
    return a[0] < b[0] + b[2] and b[0] < a[0] + a[2] and a[1] < b[1] + b[3] and b[1] < a[1] + a[3]


def visible_part(box, clip):
    left, top = max(box[0], clip[0]), max(box[1], clip[1])
    right, bottom = min(box[0] + box[2], clip[0] + clip[2]), min(box[1] + box[3], clip[1] + clip[3])
    return left, top, max(0, right - left), max(0, bottom - top)


def describe(node, box):
    return f"{node.get_role_name()} {atspi.name_of(node)!r} at {box}"


def inked_edge(region, column):
    """Whether text strokes cross the region's first (0) or last (-1) column: pixels far from that
    column's own commonest colour (what lies behind may shade across a card)."""
    edge = region[:, column]
    behind = background_of(edge[None, :, :])
    return bool((contrast(luminance(edge), luminance(behind.astype(numpy.float64))) >= EDGE_INK).any())


def text_problems(node, box, pixels, appearance):
    x, y, w, h = box
    region = pixels[y:y + h, x:x + w]
    if region.size == 0:
        return []
    background = ground_of(region)
    ink = contrast(luminance(region), luminance(background.astype(numpy.float64)))
    problems = []
    best = float(ink.max())
    if best < MIN_CONTRAST and enabled(node):
        problems.append(f"{describe(node, box)}: contrast {best:.2f}:1 (background #{bytes(background.astype(numpy.uint8)).hex()})")
    if node.get_role_name() == "label" and w > 2 and h > 2 and inked_edge(region, 0) and inked_edge(region, -1):
        # Text runs off both sides: it is wider than the label and neither wrapped nor elided.
        problems.append(f"{describe(node, box)}: text cut at its left and right edges")
    return problems


def problems_in(window, window_box, pixels, screen, appearance, others=()):
    """Every problem of the showing controls inside `window`. Where another of the program's
    windows (`others`, their rectangles) lies over a control, its pixels are not the control's;
    nor where a later control of the window lies wholly over it (a sheet over the page beneath)."""
    screen_box = (0, 0, screen[0], screen[1])
    found = []
    if not inside(window_box, screen_box, slack=0):
        found.append(f"window {atspi.name_of(window)!r} at {window_box} is not inside the screen")

    def has_scroll_bar(node):
        # Qt keeps a scroll area's bars in a container of their own, a level below the area.
        for kid in atspi._children(node):
            if kid.get_role_name() == "scroll bar":
                return True
            if any(grandchild.get_role_name() == "scroll bar" for grandchild in atspi._children(kid)):
                return True
        return False

    def showing_boxes(node):
        boxes = []
        for child in atspi._children(node):
            try:
                boxes.append((child, atspi.extents(child), child.get_role_name()) if atspi.showing(child) else None)
            except Exception:
                boxes.append(None)
        return [entry for entry in boxes if entry is not None]

    def visit(node, clip, over=()):
        children = showing_boxes(node)
        for index, (child, box, role) in enumerate(children):
            # Painted after it, over what lies beneath: the controls that come later at each level.
            above = list(over) + [later for _, later, _ in children[index + 1:]]
            if box[2] <= 0 or box[3] <= 0:
                found.append(f"{describe(child, box)} has no size")
                continue
            if not intersects(box, clip):
                # Scrolled out of its view (or laid outside it, which the parent's own check shows).
                if clip == window_box:
                    found.append(f"{describe(child, box)} is outside its window {window_box}")
                elif role in ROW_ROLES and atspi.name_of(child).strip():
                    found.append(f"{describe(child, box)} says it is showing while scrolled out of its view {clip}")
                continue
            whole = inside(box, clip)
            if not whole and clip == window_box:
                found.append(f"{describe(child, box)} is not inside its window {window_box}")
            # Only what shows: a list's rows scrolled out of its view may lie past the screen's edge.
            if not inside(visible_part(box, clip), screen_box, slack=0):
                found.append(f"{describe(child, box)} is not inside the screen")
            covered = any(intersects(box, other) for other in others) or any(inside(box, upper, slack=0)
                                                                            for upper in above)
            if whole and not covered and role in TEXT_ROLES and atspi.name_of(child).strip():
                found.extend(text_problems(child, box, pixels, appearance))
            inner = clip
            # A scroll area (it has scroll bars) shows its content only inside itself.
            if role in ("scroll pane", "viewport") or has_scroll_bar(child):
                inner = box
            visit(child, inner, above)

    visit(window, window_box)
    return found
