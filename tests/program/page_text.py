#!/usr/bin/python3
# What a running program's windows show, as the accessibility tree has it (the
# web pages' content included: WebKit puts it in the same tree).
#   page_text.py <pid>                      one line an element with text, "<role>: <text>";
#                                           each page begins with "document web: <its title>"
#   page_text.py <pid> where <title> <name> the screen point "x y" at the middle of the
#                                           button (or tab, or link) called <name> on the page titled <title>
#   page_text.py <pid> tree                 the whole tree, with roles, names, texts and places
#                                           (what a failing scenario leaves in its output)
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def text_of(node):
    try:
        text = node.get_text_iface()
        if text is not None:
            return Atspi.Text.get_text(text, 0, Atspi.Text.get_character_count(text))
    except Exception:
        pass
    return ""


def children(node):
    try:
        count = node.get_child_count()
    except Exception:
        return []
    out = []
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except Exception:
            continue
        if child is not None:
            out.append(child)
    return out


def walk(node, depth, visit, page=None):
    if depth > 80:
        return
    try:
        role = node.get_role_name()
        name = (node.get_name() or "").strip()
    except Exception:
        return
    if role == "document web":
        page = name
    visit(node, role, name, page)
    for child in children(node):
        walk(child, depth + 1, visit, page)


def the_app(pid):
    desktop = Atspi.get_desktop(0)
    for app in children(desktop):
        try:
            if app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def main():
    pid = int(sys.argv[1])
    app = the_app(pid)
    if app is None:
        return 1
    if len(sys.argv) == 5 and sys.argv[2] == "where":
        title, wanted = sys.argv[3], sys.argv[4]
        found = []

        def visit(node, role, name, page):
            if page == title and role in ("push button", "button", "page tab", "link") and name == wanted and not found:
                try:
                    box = node.get_extents(Atspi.CoordType.SCREEN)
                except Exception:
                    return
                if box.width > 0 and box.height > 0:
                    found.append(f"{box.x + box.width // 2} {box.y + box.height // 2}")

        walk(app, 0, visit)
        if not found:
            return 1
        print(found[0])
        return 0

    lines = []
    if len(sys.argv) == 3 and sys.argv[2] == "tree":
        def dump(node, depth):
            try:
                role = node.get_role_name(); name = node.get_name() or ""
            except Exception:
                return
            try:
                box = node.get_extents(Atspi.CoordType.SCREEN); at = f"{box.x},{box.y} {box.width}x{box.height}"
            except Exception:
                at = "?"
            print("  " * depth + f"{role} [{name}] <{text_of(node)}> {at}")
            for c in children(node):
                dump(c, depth + 1)
        dump(app, 0)
        return 0

    def visit(node, role, name, page):
        if role == "document web":
            lines.append(f"document web: {name}")
            return
        words = " ".join(text_of(node).replace("\ufffc", " ").split()) or name
        if words:
            lines.append(f"{role}: {words}")

    walk(app, 0, visit)
    print("\n".join(lines))
    return 0


sys.exit(main())
