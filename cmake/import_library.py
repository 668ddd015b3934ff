#!/usr/bin/env python3
"""Finishes the import library that llvm-dlltool made, for MSVC-compatible linkers and MinGW:

- Each export named by a decorated symbol of its own (such as _Name@8) gets a short import
  member whose symbol is that name and whose import name is the symbol itself (IMPORT_NAME):
  llvm-dlltool can only strip or undecorate such a name.
- The members that are COFF objects (the import descriptor, the null import descriptor, the null
  thunk) get the symbol @feat.00 = 1, which tells a linker that links with /SAFESEH that they are
  safe: they hold data only, and a linker that finds an object without it may refuse the image.

Every member keeps the DLL's name, as llvm-dlltool's own do: MinGW's linker orders the pieces of
the import table by member name, and a member of another name would land past the table's end.
The archive is written in the System V format llvm-dlltool uses, with its symbol table.

usage: import_library.py <llvm-dlltool's library> <output> <dll> [decorated symbol ...]
"""
import struct
import sys

IMAGE_FILE_MACHINE_I386 = 0x14C
IMPORT_CODE = 0
IMPORT_NAME = 1
IMAGE_SYM_ABSOLUTE = 0xFFFF  # -1 as an unsigned 16-bit section number
IMAGE_SYM_CLASS_STATIC = 3
SAFESEH_FEATURE = 1


class FormatError(Exception):
    pass


def read_archive(data: bytes):
    """[(name field, body)] of the members, and the symbol table as [(symbol, member index)]."""
    if not data.startswith(b"!<arch>\n"):
        raise FormatError("not an archive")
    members, offsets, table = [], {}, None
    at = 8
    while at < len(data):
        header = data[at:at + 60]
        size = int(header[48:58])
        body = data[at + 60:at + 60 + size]
        if header[:16].rstrip() == b"/":
            table = body
        elif header[:16].rstrip() == b"//":
            raise FormatError("long member names are not expected")
        else:
            offsets[at] = len(members)
            members.append((header[:16], body))
        at += 60 + size + (size & 1)
    if table is None:
        raise FormatError("the archive has no symbol table")
    (count,) = struct.unpack_from(">I", table, 0)
    names = table[4 + 4 * count:].split(b"\0")[:count]
    symbols = [(names[i], offsets[struct.unpack_from(">I", table, 4 + 4 * i)[0]])
               for i in range(count)]
    return members, symbols


def short_import(dll: str, symbol: str) -> bytes:
    names = symbol.encode("ascii") + b"\0" + dll.encode("ascii") + b"\0"
    kind = IMPORT_CODE | (IMPORT_NAME << 2)
    # Sig1, Sig2, Version, Machine, TimeDateStamp (0: reproducible), SizeOfData, Hint, Type.
    return struct.pack("<HHHHIIHH", 0, 0xFFFF, 0, IMAGE_FILE_MACHINE_I386, 0, len(names), 0,
                       kind) + names


def is_short_import(body: bytes) -> bool:
    return len(body) >= 20 and struct.unpack_from("<HH", body) == (0, 0xFFFF)


def with_safeseh_feature(body: bytes) -> bytes:
    """The COFF object with the symbol @feat.00 = 1 added after its last symbol."""
    machine, _, _, symbols_at, count = struct.unpack_from("<HHIII", body)
    if machine != IMAGE_FILE_MACHINE_I386:
        raise FormatError(f"an object member for machine {machine:#x}")
    strings_at = symbols_at + 18 * count
    at = symbols_at
    while at < strings_at:  # an existing @feat.00 stays as it is
        if body[at:at + 8] == b"@feat.00":
            return body
        at += 18 * (1 + body[at + 17])
    (strings_size,) = struct.unpack_from("<I", body, strings_at)
    if strings_at + strings_size != len(body):
        raise FormatError("an object member whose string table is not its end")
    feature = struct.pack("<8sIHHBB", b"@feat.00", SAFESEH_FEATURE, IMAGE_SYM_ABSOLUTE, 0,
                          IMAGE_SYM_CLASS_STATIC, 0)
    header = body[:12] + struct.pack("<I", count + 1) + body[16:20]
    return header + body[20:strings_at] + feature + body[strings_at:]


def write_archive(members, symbols) -> bytes:
    def header(name: bytes, size: int) -> bytes:
        return b"%-16s%-12s%-6s%-6s%-8s%-10d`\n" % (name, b"0", b"0", b"0", b"644", size)

    names = b"".join(symbol + b"\0" for symbol, _ in symbols)
    table_size = 4 + 4 * len(symbols) + len(names)
    at = 8 + 60 + table_size + (table_size & 1)
    starts = []
    for _, body in members:
        starts.append(at)
        at += 60 + len(body) + (len(body) & 1)
    table = struct.pack(">I", len(symbols))
    table += b"".join(struct.pack(">I", starts[index]) for _, index in symbols) + names
    out = [b"!<arch>\n", header(b"/", len(table)), table, b"\n" * (len(table) & 1)]
    for name, body in members:
        out += [header(name.rstrip(), len(body)), body, b"\n" * (len(body) & 1)]
    return b"".join(out)


def main() -> int:
    if len(sys.argv) < 4:
        sys.stderr.write(__doc__)
        return 2
    source, output, dll = sys.argv[1:4]
    with open(source, "rb") as f:
        members, symbols = read_archive(f.read())
    member_name = (dll.encode("ascii") + b"/").ljust(16)
    members = [(name, body if is_short_import(body) else with_safeseh_feature(body))
               for name, body in members]
    for symbol in sys.argv[4:]:
        members.append((member_name, short_import(dll, symbol)))
        for public in (symbol, "__imp_" + symbol):
            symbols.append((public.encode("ascii"), len(members) - 1))
    with open(output, "wb") as f:
        f.write(write_archive(members, symbols))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except FormatError as error:
        sys.stderr.write(f"import_library.py: {error}\n")
        sys.exit(1)
