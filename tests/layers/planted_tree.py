"""What the planted-tree tests share: a small source tree written to a temporary folder, a check
script run over it, and what it reports held against the lines wanted."""
import os
import subprocess
import sys
import tempfile


def check_planted(check, files, want, is_report, what):
    """Writes files (path -> text) under a temporary root, runs the check script over it and
    compares the lines is_report picks from its output with want: each wanted line begins a
    reported one and each reported line begins with a wanted one. 0 when they match and the check
    failed; 1, with what differs, otherwise."""
    with tempfile.TemporaryDirectory() as root:
        for rel, text in files.items():
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        out = subprocess.run([sys.executable, check, root], capture_output=True, text=True)
    reported = [l for l in out.stdout.splitlines() if is_report(l)]
    bad = 0
    for w in want:
        if not any(r.startswith(w) for r in reported):
            print("missing: " + w)
            bad += 1
    for r in reported:
        if not any(r.startswith(w) for w in want):
            print("wrongly reported: " + r)
            bad += 1
    if out.returncode == 0:
        print(f"the check passed a planted {what}")
        bad += 1
    if bad:
        print(out.stdout + out.stderr)
        return 1
    print(f"every planted {what} was reported, nothing else")
    return 0
