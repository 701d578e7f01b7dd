#!/usr/bin/env python3
"""Fails where the Qt side could show a text as markup instead of through app/registry/PlainText.

check-plain-text.py ROOT

A camera's fault reason, a user or token name, an announced host: whoever is on the LAN writes
them, and a message box, a label or a tool tip left in Qt's automatic format reads a text with a
tag in its first line as HTML (a link that opens, a picture read from disk). PlainText.h has the
one way to show them. This check reads the sources under ROOT (app, liveview, dialogs, events,
p2p, media/qt) and the forms, and reports outside PlainText.cpp:

- a static QMessageBox::information, warning, critical, question, about or aboutQt call;
- a QMessageBox built by hand that is not made plain (appMakePlain) and given no format of its
  own (setTextFormat) before it is run;
- a setText on a label (one of a form, or declared QLabel in the file or its header) with a text
  that is not the program's own, unless the form declares the label's format;
- a setToolTip with a text that is not the program's own, and any QToolTip::showText;
- a tray icon's showMessage;
- an item model answering Qt::ToolTipRole whose view is not known to show it plain
  (ITEM_TIP_MODELS: the model's file and the view that calls appPlainItemToolTips).

The program's own text is a string literal, alone or in tr(), QStringLiteral() and the like,
with .arg() of numbers or constants only, a choice (?:) between two such, or a sum of them.
Everything else may hold what a peer said and goes through the helpers.
"""
import glob
import os
import re
import sys

FOLDERS = ("app", "liveview", "dialogs", "events", "p2p", "media/qt")
HELPER = "app/registry/PlainText.cpp"
# Models whose tool tips (Qt::ToolTipRole) a view shows through appPlainItemToolTips.
ITEM_TIP_MODELS = {
    "app/registry/DeviceModel.cpp": "app/registry/DeviceTree.cpp",
}

STRING = r'"(?:\\.|[^"\\\n])*"'
# Comments go; strings keep their quotes: whether an argument is a literal is what is asked.
TOKENS = re.compile(STRING + r"|'(?:\\.|[^'\\\n])*'|//[^\n]*|/\*.*?\*/", re.S)

LIT = (r"(?:(?:(?:QObject::|QCoreApplication::|\w+::)?tr|QStringLiteral|QLatin1String|QString::fromLatin1"
       r"|QString::fromUtf8|QString)\s*\(\s*(?:%s\s*)+\)|(?:%s\s*)+|QString\(\s*\))"
       r"(?:\s*\.\s*arg\(\s*(?:[A-Z_][A-Z0-9_]*|\d+)\s*\))*") % (STRING, STRING)
OWN = re.compile(r"^\s*(?:[^?]*\?\s*%s\s*:\s*%s|%s(?:\s*\+\s*%s)*)\s*$" % (LIT, LIT, LIT, LIT), re.S)

STATIC_BOX = re.compile(r"\bQMessageBox\s*::\s*(information|warning|critical|question|about|aboutQt)\s*\(")
BOX_VAR = re.compile(r"\bQMessageBox\s+(\w+)\s*[({]|\b(\w+)\s*=\s*new\s+QMessageBox\b")
LABEL_DECL = re.compile(r"\bQLabel\s*\*\s*(?:const\s+)?(\w+)|\bQPointer\s*<\s*QLabel\s*>\s*(\w+)")
TRAY_DECL = re.compile(r"\bQSystemTrayIcon\s*\*\s*(?:const\s+)?(\w+)")
SET_TEXT = re.compile(r"(?<![\w>.])((?:ui\s*->\s*)?\w+)\s*->\s*setText\s*\(")
NEW_LABEL = re.compile(r"\bnew\s+QLabel\s*\(")
TOOL_TIP = re.compile(r"\bsetToolTip\s*\(")
SHOW_TIP = re.compile(r"\bQToolTip\s*::\s*showText\s*\(")
TIP_ROLE = re.compile(r"\bQt\s*::\s*ToolTipRole\b")
SHOW_MESSAGE = re.compile(r"(?<![\w>.])(\w+)\s*->\s*showMessage\s*\(")
UI_INCLUDE = re.compile(r'#include\s*"ui_(\w+)\.h"')
FORM_LABEL = re.compile(r'<widget class="QLabel" name="(\w+)"\s*>(.*?)</widget>', re.S)
FORMAT = re.compile(r'<property name="textFormat">\s*<enum>Qt::(PlainText|RichText)</enum>')


def blank(m):
    text = m.group(0)
    if text[0] in "\"'":
        return text[0] + " " * (len(text) - 2) + text[0]
    return "\n" * text.count("\n")


def code_of(path):
    """The file without comments, and strings without their contents (a literal stays one),
    newlines kept for the line numbers."""
    with open(path, encoding="utf-8", errors="replace") as f:
        return TOKENS.sub(blank, f.read())


def closing(code, open_at):
    """The index of the parenthesis that closes the one at open_at; strings skipped."""
    depth = 0
    i = open_at
    while i < len(code):
        c = code[i]
        if c == '"':
            i = re.compile(STRING).match(code, i).end()
            continue
        if c == "(":
            depth += 1
        elif c == ")":
            depth -= 1
            if depth == 0:
                return i
        i += 1
    return len(code)


def arguments(text):
    """The top-level comma-separated parts of an argument list."""
    parts, depth, cur, i = [], 0, "", 0
    while i < len(text):
        c = text[i]
        if c == '"':
            end = re.compile(STRING).match(text, i).end()
            cur += text[i:end]
            i = end
            continue
        depth += c in "([{"
        depth -= c in ")]}"
        if c == "," and depth == 0:
            parts.append(cur)
            cur = ""
        else:
            cur += c
        i += 1
    parts.append(cur)
    return parts


def form_labels(root):
    """The QLabels of each form: form -> {name -> whether the form gives it a format of its own}."""
    forms = {}
    for path in glob.glob(os.path.join(root, "forms", "*.ui")):
        with open(path, encoding="utf-8", errors="replace") as f:
            labels = {m.group(1): bool(FORMAT.search(m.group(2))) for m in FORM_LABEL.finditer(f.read())}
        forms[os.path.splitext(os.path.basename(path))[0]] = labels
    return forms


def check_file(path, rel, forms):
    code = code_of(path)
    decl = code
    header = os.path.splitext(path)[0] + ".h"
    if path.endswith(".cpp") and os.path.exists(header):
        decl += code_of(header)
    labels = {}
    for source in (path, header):
        if os.path.exists(source):
            with open(source, encoding="utf-8", errors="replace") as f:
                for form in UI_INCLUDE.findall(f.read()):
                    labels.update(forms.get(form, {}))
    label_vars = {a or b for a, b in LABEL_DECL.findall(decl)}
    tray_vars = set(TRAY_DECL.findall(decl))
    found = []

    def report(at, what):
        found.append(f"{rel}:{code.count(chr(10), 0, at) + 1}: {what}")

    def argument_of(m):
        open_at = m.end() - 1
        return code[open_at + 1:closing(code, open_at)]

    for m in STATIC_BOX.finditer(code):
        report(m.start(), f"static QMessageBox::{m.group(1)} (use the boxes of PlainText.h)")
    for m in BOX_VAR.finditer(code):
        var = m.group(1) or m.group(2)
        run = re.compile(r"\b%s\s*(?:\.|->)\s*(?:exec|show|open)\s*\(" % re.escape(var)).search(code, m.end())
        until = run.start() if run else len(code)
        plain = re.compile(r"\bappMakePlain\s*\(\s*&?\s*%s\s*\)|\b%s\s*(?:\.|->)\s*setTextFormat\s*\(\s*Qt::"
                           r"(?:PlainText|RichText)" % (re.escape(var), re.escape(var)))
        if not plain.search(code, m.end(), until):
            report(m.start(), f"QMessageBox {var} shown without appMakePlain")
    for m in SET_TEXT.finditer(code):
        receiver = re.sub(r"\s+", "", m.group(1))
        name = receiver[4:] if receiver.startswith("ui->") else None
        is_label = (name is not None and name in labels) or (name is None and receiver in label_vars)
        if not is_label or (name is not None and labels[name]):
            continue
        if not OWN.match(argument_of(m)):
            report(m.start(), f"{receiver}->setText with a text not the program's own (use appSetPlainText)")
    for m in NEW_LABEL.finditer(code):
        args = arguments(argument_of(m))
        if len(args) > 1 and not OWN.match(args[0]):
            report(m.start(), "new QLabel with a text not the program's own (use appSetPlainText)")
    for m in TOOL_TIP.finditer(code):
        if not OWN.match(argument_of(m)):
            report(m.start(), "setToolTip with a text not the program's own (use appSetPlainToolTip)")
    for m in SHOW_TIP.finditer(code):
        report(m.start(), "QToolTip::showText (tool tips go through PlainText.h)")
    if rel not in ITEM_TIP_MODELS:
        for m in TIP_ROLE.finditer(code):
            report(m.start(), "Qt::ToolTipRole of a model whose view is not made plain (appPlainItemToolTips)")
    for m in SHOW_MESSAGE.finditer(code):
        if m.group(1) in tray_vars or "tray" in m.group(1).lower():
            report(m.start(), f"{m.group(1)}->showMessage (use appTrayMessage)")
    return found


def main():
    root = sys.argv[1]
    forms = form_labels(root)
    found = []
    for folder in FOLDERS:
        for dirpath, _, files in os.walk(os.path.join(root, folder)):
            for name in sorted(files):
                if not name.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, root).replace(os.sep, "/")
                if rel != HELPER:
                    found += check_file(path, rel, forms)
    for model, view in ITEM_TIP_MODELS.items():
        path = os.path.join(root, view)
        if os.path.exists(os.path.join(root, model)) and (
                not os.path.exists(path) or "appPlainItemToolTips(" not in code_of(path)):
            found.append(f"{view}: shows the tool tips of {model} without appPlainItemToolTips")
    if found:
        print("Text a peer may write shown outside app/registry/PlainText.h:")
        print("\n".join(sorted(found)))
        return 1
    print("every box, label, tool tip and tray message shows peer text as plain text")
    return 0


if __name__ == "__main__":
    sys.exit(main())
