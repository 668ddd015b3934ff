#!/usr/bin/env python3
"""Writes one short import member of an i386 import library: the 20-byte import header of the
PE/COFF format, then the public symbol and the DLL's name, each ending in a NUL.

The member imports by name, and the name imported is the symbol itself (IMPORT_NAME): a host's
reference to <symbol> (and to __imp_<symbol>) resolves to the export of exactly that name. This is
what a decorated export such as _Name@8 needs; llvm-dlltool's members strip or undecorate it.

usage: short_import_member.py <output> <dll> <symbol>
"""
import struct
import sys

IMAGE_FILE_MACHINE_I386 = 0x14C
IMPORT_CODE = 0
IMPORT_NAME = 1


def member(dll: str, symbol: str) -> bytes:
    names = symbol.encode("ascii") + b"\0" + dll.encode("ascii") + b"\0"
    kind = IMPORT_CODE | (IMPORT_NAME << 2)
    # Sig1, Sig2, Version, Machine, TimeDateStamp (0: reproducible), SizeOfData, Hint, Type.
    header = struct.pack("<HHHHIIHH", 0, 0xFFFF, 0, IMAGE_FILE_MACHINE_I386, 0, len(names), 0, kind)
    return header + names


def main() -> int:
    if len(sys.argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    output, dll, symbol = sys.argv[1:]
    with open(output, "wb") as out:
        out.write(member(dll, symbol))
    return 0


if __name__ == "__main__":
    sys.exit(main())
