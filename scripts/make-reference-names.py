#!/usr/bin/env python3
"""Prints source/dbio/document/markup/reference_names.inc, the table of named character references.

Its input is the entity files of Debian's w3c-sgml-lib; an argument names their folder when it is not the usual one.
The values decide index terms, so later editions of these sets, whose values differ, must not be used.
"""

import re
import sys
from pathlib import Path

HEAD = """\
// The named character references, sorted by name. Made by scripts/make-reference-names.py; do not edit.
//
// The base names are those of HTML 4.01, with "phi" changed to U+03D5. The others are the ISO 8879 and ISO 9573-13
// sets as published with MathML 2.0, with the blank before "DotDot" and "tdot" removed.
//
// Copyright (C) 1999, 2003 World Wide Web Consortium (MIT, ERCIM, Keio). All Rights Reserved.
// Used under the W3C Software Notice and License: http://www.w3.org/Consortium/Legal/
//
// (C) International Organization for Standardization 1986, 1991
// Permission to copy in any form is granted for use with conforming SGML systems and applications as defined in
// ISO 8879, provided this notice is included in all copies.

// clang-format off"""


def base_set(root):
    names = {}
    for path in (root / "REC-html401-19991224").glob("HTML*.ent"):
        for name, number in re.findall(r'<!ENTITY\s+(\w+)\s+CDATA\s+"&#(\d+);"', path.read_text()):
            names[name] = [int(number)]
    names["phi"] = [0x3D5]
    return names


def extended_set(root):
    names = {}
    for folder in ("iso8879", "iso9573-13"):
        for path in sorted((root / "XX-MathML2-20031104" / folder).glob("*.ent")):
            for name, value in re.findall(r'<!ENTITY\s+([\w.]+)\s+"([^"]*)"', path.read_text()):
                value = value.replace("%plane1D;", "#x1D").replace("&#38;", "")
                names[name] = [int(digits, 16 if x else 10) for x, digits in re.findall(r"#(x?)(\w+);", value)]
    return names


def main():
    root = Path(sys.argv[1] if len(sys.argv) > 1 else "/usr/share/xml/w3c-sgml-lib/schema/dtd")
    base = base_set(root)
    print(HEAD)
    line = ""
    for name, points in sorted((extended_set(root) | base).items()):
        assert len(points) in (1, 2), name
        values = ", ".join(f"0x{point:X}" for point in points)
        row = f'{"Base" if name in base else "Iso"}("{name}", {values}), '
        if len(line + row) > 120:
            print(line.rstrip())
            line = ""
        line += row
    print(line.rstrip())


main()
