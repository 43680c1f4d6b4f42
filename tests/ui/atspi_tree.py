#!/usr/bin/python3
"""Prints what a screen reader finds of one process on the accessibility bus.

Usage: atspi_tree.py PID
One JSON list on stdout: [{"role": ..., "name": ..., "showing": bool}, ...] for
every object of the application with that process id, depth first. Exit status
2 when no such application is registered.
"""
import json
import sys

import pyatspi


def walk(node, out, depth=0):
    if node is None or depth > 60:
        return
    try:
        states = node.getState()
        out.append({
            "role": node.getRoleName(),
            "name": node.name or "",
            "showing": states.contains(pyatspi.STATE_SHOWING),
        })
        count = node.childCount
    except Exception:  # an object that went away while we looked
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        walk(child, out, depth + 1)


def main():
    pid = int(sys.argv[1])
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        try:
            if app is not None and app.get_process_id() == pid:
                out = []
                walk(app, out)
                json.dump(out, sys.stdout, ensure_ascii=False)
                return 0
        except Exception:
            continue
    return 2


if __name__ == "__main__":
    sys.exit(main())
