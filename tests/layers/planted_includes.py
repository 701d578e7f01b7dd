#!/usr/bin/env python3
"""Plants wrong includes into a copy of the build's layers file and expects the check to name each.

planted_includes.py CHECK_SCRIPT LAYERS_FILE
- a dialog library including a header of its sibling (sideways);
- the registry including the main window's generated form header (upwards, ui_*.h);
- the registry including a header that sits unlisted in the shell's folder (upwards).
A clean include of the library's own header is planted too and must not be reported.
"""
import os
import subprocess
import sys
import tempfile


def main():
    check, layers_path = sys.argv[1], sys.argv[2]
    with open(layers_path, encoding="utf-8") as f:
        rows = [l.rstrip("\n").split("\t") for l in f if l.strip()]
    libs = {r[0]: r for r in rows}
    for need in ("marlune_dlg_media", "marlune_dlg_device", "marlune_registry", "marlune_shell"):
        if need not in libs:
            print(f"layers file has no {need}")
            return 1
    with tempfile.TemporaryDirectory() as tmp:
        shell_dir = os.path.join(tmp, "shell")
        os.mkdir(shell_dir)
        # The shell's folder gets a header its list leaves out.
        with open(os.path.join(shell_dir, "UnlistedShellPart.h"), "w") as f:
            f.write("#pragma once\n")
        shell_cpp = os.path.join(shell_dir, "ShellPart.cpp")
        with open(shell_cpp, "w") as f:
            f.write('#include "UnlistedShellPart.h"\n')
        plants = {
            "marlune_dlg_media": ('#include "NetworkSetting.h"\n', "NetworkSetting.h"),
            "marlune_registry": ('#include "DeviceData.h"\n#include "ui_OnvifClient.h"\n'
                                 '#include "UnlistedShellPart.h"\n', None),
        }
        for lib, (text, _) in plants.items():
            path = os.path.join(tmp, lib + "_planted.cpp")
            with open(path, "w") as f:
                f.write(text)
            libs[lib][2] += ";" + path
        libs["marlune_shell"][2] += ";" + shell_cpp
        planted = os.path.join(tmp, "layers.txt")
        with open(planted, "w") as f:
            for r in rows:
                f.write("\t".join(libs[r[0]]) + "\n")
        out = subprocess.run([sys.executable, check, planted], capture_output=True, text=True)
    report = out.stdout
    want = [
        ("marlune_dlg_media includes NetworkSetting.h of marlune_dlg_device", True),
        ("marlune_registry includes ui_OnvifClient.h of marlune_shell", True),
        ("marlune_registry includes UnlistedShellPart.h of marlune_shell", True),
        ("includes DeviceData.h", False),
    ]
    bad = 0
    for text, present in want:
        if (text in report) != present:
            print(("missing: " if present else "wrongly reported: ") + text)
            bad += 1
    if out.returncode == 0:
        print("the check passed a planted wrong include")
        bad += 1
    if bad:
        print(report)
        return 1
    print("every planted include was reported")
    return 0


if __name__ == "__main__":
    sys.exit(main())
