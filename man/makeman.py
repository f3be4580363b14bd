#!/usr/bin/env python3
"""Makes a program's manual page with help2man from its own --help and --version.

usage: makeman.py PROGRAM NAME.h2m OUT.1

help2man reads GNU-style help; ours is laid out for a terminal, so it is reshaped first: the
usage lines become the synopsis (their descriptions a "Commands:" list) and the exit status
paragraph becomes the page's EXIT STATUS section. NAME.h2m adds the name line, the files and
whatever else the help text has no room for.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile


def run(program, option):
    r = subprocess.run([program, option], capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        sys.exit(f"makeman: {program} {option} ended with {r.returncode}: {r.stderr.strip()}")
    return r.stdout


def reshape(help_text, name):
    lines = help_text.rstrip("\n").split("\n")
    m = re.match(r"^[Uu]sage:\s+(.*)$", lines[0]) if lines else None
    synopsis, commands, rest = [], [], lines
    if m:
        i = 1
        while i < len(lines) and lines[i].startswith(" ") and lines[i].strip():
            i += 1
        usage, rest = lines[:i], lines[i:]
        usage[0] = " " * len("usage:") + usage[0][len("usage:"):]  # keeps the columns
        # Descriptions stand in one column: where the first gap of two or more spaces ends.
        column = None
        for line in usage:
            g = re.search(r"\S( {2,})\S", line)
            if g:
                column = g.end(1)
                break
        entries = []
        for k, line in enumerate(usage):
            s = line.strip()
            if k == 0 or s == name or s.startswith(name + " "):
                if column and len(line) > column and line[column - 1] == " " and line[:column].strip():
                    entries.append([line[:column].strip(), line[column:].strip()])
                else:
                    entries.append([s, ""])
            else:  # a description carried on to the next line
                entries[-1][1] = (entries[-1][1] + " " + s).strip()
        for syn, desc in entries:
            synopsis.append(syn)
            if desc:
                commands.append((syn[len(name):].strip(), desc))

    body, exit_status = [], []
    k = 0
    while k < len(rest):
        line = rest[k]
        if re.match(r"^[Ee]xit status:", line):
            while k < len(rest) and rest[k].strip():
                exit_status.append(rest[k])
                k += 1
            continue
        body.append(line)
        k += 1

    out = []
    if synopsis:
        out.append("Usage: " + synopsis[0])
        out += ["  or:  " + s for s in synopsis[1:]]
        out.append("")
    if commands:
        out.append("Commands:")
        out += [f"  {c}  {d}" for c, d in commands]
        out.append("")
    out += body
    text = re.sub(r"\n{3,}", "\n\n", "\n".join(out).strip("\n") + "\n")
    status = " ".join(s.strip() for s in exit_status)
    status = re.sub(r"^[Ee]xit status:\s*", "", status)
    return text, status


def roff_escape(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\n".join(("\\&" + l if l[:1] in ".'" else l) for l in text.split("\n"))


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__.strip().split("\n\n")[1])
    program, include, out = sys.argv[1:]
    name = os.path.basename(program)
    help_text, status = reshape(run(program, "--help"), name)
    version = run(program, "--version")
    if not status:
        sys.exit(f"makeman: {name} --help says nothing of its exit status")
    help2man = shutil.which("help2man")
    if not help2man:
        sys.exit("makeman: help2man is missing (scripts/setup.sh installs it)")
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, "help"), "w") as f:
            f.write(help_text)
        with open(os.path.join(tmp, "version"), "w") as f:
            f.write(version)
        # help2man asks a program; this one answers with the reshaped texts.
        stand_in = os.path.join(tmp, name)
        with open(stand_in, "w") as f:
            f.write('#!/bin/sh\ncase "$1" in\n'
                    f'  --help) cat "{tmp}/help" ;;\n'
                    f'  --version) cat "{tmp}/version" ;;\n'
                    '  *) exit 2 ;;\nesac\n')
        os.chmod(stand_in, 0o755)
        with open(include) as f:
            extra = f.read()
        combined = os.path.join(tmp, "include.h2m")
        with open(combined, "w") as f:
            f.write(extra.rstrip("\n") + "\n\n[EXIT STATUS]\n" + roff_escape(status) + "\n")
        env = dict(os.environ, LC_ALL="C")
        r = subprocess.run([help2man, "--no-info", "--section=1", "--include=" + combined,
                            "--output=" + out + ".tmp", stand_in], capture_output=True, text=True, env=env)
        if r.returncode != 0:
            sys.exit(f"makeman: help2man failed for {name}: {r.stderr.strip()}")
    os.replace(out + ".tmp", out)


if __name__ == "__main__":
    main()
