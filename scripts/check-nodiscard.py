#!/usr/bin/python3
"""Lists the functions of the project that are defined without the [[nodiscard]] of their declaration; exits 1 if any.

A definition inherits the attribute, so the compiler is content, but a reader of the definition is told that its
result may be dropped. Clang judges it, through libclang: it parses each translation unit of the compilation database
in FOLDER and compares each function of the project's own files with the declarations before it. An inherited
attribute lies where the earlier declaration wrote it, so a definition whose warn_unused_result attributes all lie at
earlier declarations has none of its own. A unit that clang cannot parse is a failure too, as nothing in it was judged.
With --mend, each definition found is given the mark that its declaration is written with.

    check-nodiscard.py [--mend] FOLDER [JOBS]
"""

import json
import multiprocessing
import os
import shlex
import sys
from pathlib import Path
from typing import NamedTuple

import clang.cindex as cindex

ROOT = Path(__file__).resolve().parent.parent
BUILD = ROOT / "build"
K = cindex.CursorKind
SCOPES = {K.NAMESPACE, K.LINKAGE_SPEC, K.UNEXPOSED_DECL, K.STRUCT_DECL, K.CLASS_DECL, K.UNION_DECL, K.CLASS_TEMPLATE,
          K.CLASS_TEMPLATE_PARTIAL_SPECIALIZATION}
FUNCTIONS = {K.FUNCTION_DECL, K.CXX_METHOD, K.FUNCTION_TEMPLATE, K.CONVERSION_FUNCTION, K.CONSTRUCTOR}
MACRO_MARKS = {"ZKF_NODISCARD", "Z_NODISCARD"}


class Finding(NamedTuple):
    path: Path
    line: int
    offset: int  # Where the mark goes: before the declaration's specifiers, after any template heads.
    name: str
    mark: str  # As the declaration writes it.
    declared: str

    def __str__(self):
        return (f"{self.path.relative_to(ROOT)}:{self.line}: {self.name} is defined without the {self.mark} of its "
                f"declaration at {self.declared}")


def own_path(name):
    """The real path of a file of the project's own, or None. Build folders link to the sources."""
    path = Path(os.path.realpath(name))
    return path if path.is_relative_to(ROOT) and not path.is_relative_to(BUILD) else None


def own_file(location):
    return own_path(location.file.name) if location.file else None


def compiler_arguments(entry):
    """The entry's command without the compiler, the output and the source."""
    words = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    source = Path(entry["directory"], entry["file"])
    arguments, words = [], iter(words[1:])
    for word in words:
        if word == "-o":
            next(words, None)
        elif word != "-c" and Path(entry["directory"], word) != source:
            arguments.append(word)
    return arguments + ["-Wno-error"]


def kind_of(cursor):
    """The cursor's kind, or None for one newer than these Python bindings know."""
    try:
        return cursor.kind
    except ValueError:
        return None


def attribute_places(cursor):
    return {(own_file(child.location), child.location.offset)
            for child in cursor.get_children() if kind_of(child) == K.WARN_UNUSED_RESULT_ATTR}


def written_mark(place):
    """The macro that wrote the attribute at `place`, or [[nodiscard]]."""
    path, offset = place
    word = path.read_bytes()[offset:offset + 32].split(b"(")[0].split()[0].decode()
    return word if word in MACRO_MARKS else "[[nodiscard]]"


def mark_offset(cursor):
    """Where a mark goes on the definition: at its start, after the heads of a template."""
    tokens = list(cursor.get_tokens())
    at, depth = 0, 0
    while at < len(tokens) and tokens[at].spelling == "template":
        for at in range(at + 1, len(tokens)):
            depth += {"<": 1, ">": -1, ">>": -2}.get(tokens[at].spelling, 0)
            if depth <= 0:
                break
        at += 1
    return tokens[at].extent.start.offset if at < len(tokens) else cursor.extent.start.offset


def note_function(cursor, path, seen, findings):
    places = attribute_places(cursor)
    earlier = seen.setdefault(cursor.get_usr(), {})
    if cursor.is_definition() and earlier and not places - earlier.keys():
        place, declared = next(iter(earlier.items()))
        findings.add(Finding(path, cursor.location.line, mark_offset(cursor), cursor.spelling, written_mark(place),
                             declared))
    for place in places - earlier.keys():
        earlier[place] = f"{path.relative_to(ROOT)}:{cursor.location.line}"


def walk(cursor, seen, findings):
    """Follows the scopes of the project's files in the order they are written, as inheritance does."""
    for child in cursor.get_children():
        path = own_file(child.location)
        if path is None:
            continue
        kind = kind_of(child)
        if kind in SCOPES:
            walk(child, seen, findings)
        elif kind in FUNCTIONS:
            note_function(child, path, seen, findings)


def judge(entry):
    """The findings and the errors of the parse of one translation unit."""
    source = Path(entry["directory"], entry["file"])
    try:
        unit = cindex.Index.create().parse(str(source), args=compiler_arguments(entry))
    except cindex.TranslationUnitLoadError:
        return set(), {f"{source}: clang cannot parse it"}
    errors = {str(d) for d in unit.diagnostics if d.severity >= cindex.Diagnostic.Error}
    findings = set()
    walk(unit.cursor, {}, findings)
    return findings, errors


def mend(findings):
    by_file = {}
    for finding in findings:
        by_file.setdefault(finding.path, []).append(finding)
    for path, found in by_file.items():
        text = path.read_bytes()
        for finding in sorted(found, key=lambda f: f.offset, reverse=True):
            text = text[:finding.offset] + finding.mark.encode() + b" " + text[finding.offset:]
        path.write_bytes(text)


def main(arguments):
    mending = arguments[:1] == ["--mend"]
    folder, *jobs = arguments[mending:]
    entries = [entry for entry in json.loads((Path(folder) / "compile_commands.json").read_text())
               if own_path(Path(entry["directory"], entry["file"]))]
    findings, errors = set(), set()
    with multiprocessing.Pool(int(jobs[0]) if jobs else os.cpu_count()) as pool:
        for unit_findings, unit_errors in pool.imap_unordered(judge, entries):
            findings |= unit_findings
            errors |= unit_errors
    for line in sorted(errors) + sorted(map(str, findings)):
        print(line)
    print(f"{len(entries)} translation units, {len(findings)} definitions without their [[nodiscard]]"
          + (f", {len(errors)} errors of the parse" if errors else "")
          + ("; --mend gives them the mark" if findings and not mending else ""))
    if mending:
        mend(findings)
    return 1 if errors or (findings and not mending) else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
