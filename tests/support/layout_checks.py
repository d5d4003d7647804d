"""What a person would call a broken layout, read from a window's accessible controls and the
screenshot's pixels: a control with no size, one outside its window or the screen, text cut at a
control's edges, and text that does not stand out from what lies behind it (contrast below 4.5:1,
measured as the strongest pixel against the commonest colour of the control's rectangle).

Some of the palette's own text colours reach less than 4.5:1 on some backgrounds by design (the
faint secondary and tertiary inks, translucent over what lies behind; the status colours on the
light background). Text drawn in one of the current appearance's colours, composited over its
background, is accepted at the contrast that colour has there. The other appearance's ink, or a
colour the theme never gave, is not.
"""
import numpy

import atspi
from desktop import contrast, luminance

# Controls that show their name as text (a switch's name is the label beside it).
TEXT_ROLES = {"label", "push button", "radio button", "toggle button", "text", "heading", "static", "link"}
# Ink: a pixel this far from the background counts as drawn text when looking at a control's edges.
EDGE_INK = 3.0
MIN_CONTRAST = 4.5
# The palette's text colours that fall below 4.5:1 somewhere: colour and opacity in each appearance.
DESIGNED_INKS = {
    "dark": [((235, 237, 245), 0.62), ((235, 237, 245), 0.38), ((52, 199, 89), 1.0), ((255, 159, 10), 1.0),
             ((255, 69, 58), 1.0), ((85, 71, 245), 1.0)],
    "light": [((20, 22, 30), 0.60), ((20, 22, 30), 0.38), ((52, 199, 89), 1.0), ((255, 159, 10), 1.0),
              ((255, 69, 58), 1.0), ((85, 71, 245), 1.0)],
}
# How far (per channel) the strongest pixel may lie from a designed ink and still be drawn in it.
INK_TOLERANCE = 48


def background_of(region):
    flat = region.reshape(-1, 3)
    colours, counts = numpy.unique(flat, axis=0, return_counts=True)
    return colours[counts.argmax()]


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


def designed_ink(pixel, background, appearance):
    """Whether `pixel` is one of the appearance's designed inks over `background`, itself a
    background of that appearance (dark under the dark one, light under the light one)."""
    lightness = float(luminance(background.astype(numpy.float64)))
    if (appearance == "dark" and lightness > 0.25) or (appearance == "light" and lightness < 0.4):
        return False
    for colour, alpha in DESIGNED_INKS[appearance]:
        mixed = numpy.array(colour, dtype=numpy.float64) * alpha + background.astype(numpy.float64) * (1 - alpha)
        if numpy.abs(mixed - pixel.astype(numpy.float64)).max() <= INK_TOLERANCE:
            return True
    return False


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
    background = background_of(region)
    ink = contrast(luminance(region), luminance(background.astype(numpy.float64)))
    problems = []
    best = float(ink.max())
    strongest = region.reshape(-1, 3)[int(ink.argmax())]
    if best < MIN_CONTRAST and not designed_ink(strongest, background, appearance):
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
