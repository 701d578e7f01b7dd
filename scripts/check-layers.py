#!/usr/bin/env python3
"""Checks that every library includes only its own headers and those of the libraries it links.

check-layers.py LAYERS_FILE
LAYERS_FILE is written by CMake: one line per library, "name<TAB>deps<TAB>files", deps and files
separated by ';'. A header is owned by the library that lists it, else by the library whose
folder holds it (a header nobody listed); a form's generated "ui_<Name>.h" is owned by the library
that lists forms/<Name>.ui. A quoted include of a header owned by a library outside the
includer's link closure is an upward (or sideways) dependency. Includes of headers no library
owns (Qt, the system) are not ours to judge.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def read_layers(path):
    libs = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            name, deps, files = line.split("\t")
            libs[name] = ([d for d in deps.split(";") if d], [p for p in files.split(";") if p])
    return libs


def closure(libs, name):
    seen, todo = set(), [name]
    while todo:
        n = todo.pop()
        if n in seen or n not in libs:
            continue
        seen.add(n)
        todo.extend(libs[n][0])
    return seen


def main():
    libs = read_layers(sys.argv[1])
    owner = {}
    for name, (_, files) in libs.items():
        for p in files:
            base = os.path.basename(p)
            if p.endswith(".h"):
                owner.setdefault(base, set()).add(name)
            elif p.endswith(".ui"):
                owner.setdefault("ui_" + base[:-3] + ".h", set()).add(name)
    # Headers in a library's folder that its list leaves out still belong to it.
    for name, (_, files) in libs.items():
        for d in {os.path.dirname(p) for p in files if p.endswith((".cpp", ".c", ".h"))}:
            for base in os.listdir(d) if os.path.isdir(d) else []:
                if base.endswith(".h"):
                    owner.setdefault(base, {name})
    errors = 0
    for name, (_, files) in sorted(libs.items()):
        allowed = closure(libs, name)
        for p in files:
            with open(p, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for m in INCLUDE.finditer(text):
                header = os.path.basename(m.group(1))
                owners = owner.get(header)
                if not owners or owners & allowed:
                    continue
                line = text.count("\n", 0, m.start()) + 1
                print(f"{p}:{line}: {name} includes {header} of {', '.join(sorted(owners))}, "
                      f"which it does not link")
                errors += 1
    if errors:
        print(f"{errors} include(s) against the library order")
        return 1
    print(f"{len(libs)} libraries, includes follow the link order")
    return 0


if __name__ == "__main__":
    sys.exit(main())
