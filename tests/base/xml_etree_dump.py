#!/usr/bin/env python3
"""Dumps every .xml file under a folder as a reference tree for the XML parser test.

For each file: a line "@@ <relative path>", then one line per element in document order:
depth, local name, attributes (local name=value, sorted, namespace declarations left out)
and the text with its surrounding white space removed. "!ERROR" stands for a file that
does not parse.
"""
import os
import sys
import xml.etree.ElementTree as ET

WS = " \t\r\n"


def esc(s):
    return s.replace("\\", "\\\\").replace("\n", "\\n").replace("\r", "\\r").replace("\t", "\\t")


def local(name):
    return name.rsplit("}", 1)[-1]


def dump(elem, depth, out):
    attrs = sorted(f"{local(k)}={esc(v)}" for k, v in elem.attrib.items())
    text = (elem.text or "").strip(WS) if len(elem) == 0 else ""
    out.append(f"{depth} {local(elem.tag)} [{' '.join(attrs)}] {esc(text)}")
    for child in elem:
        dump(child, depth + 1, out)


def main():
    root = sys.argv[1]
    out = []
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames.sort()
        for fn in sorted(filenames):
            if not fn.endswith(".xml"):
                continue
            path = os.path.join(dirpath, fn)
            out.append("@@ " + os.path.relpath(path, root))
            try:
                dump(ET.parse(path).getroot(), 0, out)
            except ET.ParseError:
                out.append("!ERROR")
    sys.stdout.buffer.write(("\n".join(out) + "\n").encode("utf-8"))


if __name__ == "__main__":
    main()
