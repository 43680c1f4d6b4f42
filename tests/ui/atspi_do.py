#!/usr/bin/python3
"""Does to one object of a process on the accessibility bus what a screen reader, voice
control or switch access does.

Usage: atspi_do.py PID ROLE NAME ACTION
Finds the first showing object of the application with that process id whose role name
(e.g. "push button") and accessible name match, and performs ACTION:
  press      the object's first action ("Press" for a button), through its Action interface
  describe   print the object's accessible description
  relations  print the names of the objects it is labelled by, one per line
  text       print the text the object's Text interface gives
Exit status 0 on success, 2 when no such application or object is found, 3 when the action
failed.
"""
import sys

import pyatspi


def find(node, role, name, depth=0):
    if node is None or depth > 60:
        return None
    try:
        if (node.getRoleName() == role and (node.name or "") == name
                and node.getState().contains(pyatspi.STATE_SHOWING)):
            return node
        count = node.childCount
    except Exception:  # an object that went away while we looked
        return None
    for i in range(count):
        try:
            found = find(node.getChildAtIndex(i), role, name, depth + 1)
        except Exception:
            continue
        if found is not None:
            return found
    return None


def main():
    pid, role, name, action = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        try:
            if app is None or app.get_process_id() != pid:
                continue
        except Exception:
            continue
        node = find(app, role, name)
        if node is None:
            return 2
        if action == "press":
            actions = node.queryAction()
            if actions.nActions < 1:
                return 3
            print(actions.getName(0))
            return 0 if actions.doAction(0) else 3
        if action == "describe":
            print(node.description or "")
            return 0
        if action == "text":
            text = node.queryText()
            print(text.getText(0, text.characterCount))
            return 0
        if action == "relations":
            for relation in node.getRelationSet():
                if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
                    for i in range(relation.getNTargets()):
                        print(relation.getTarget(i).name or "")
            return 0
        return 3
    return 2


if __name__ == "__main__":
    sys.exit(main())
