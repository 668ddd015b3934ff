#!/usr/bin/python3
"""Checks the released DoZurEzu.dll: its version resource, ASLR and DEP, that it imports only
system DLLs, that its debug information went to the .debug file its debug link names, and that
its code and data are byte for byte those of the build the test suite ran.

usage: check_dll.py <released dll> <debug file> <build's dll> <version> <system DLL list>
Prints "CHECK ok|FAIL <what>" lines; exits 1 when a check failed.
"""
import struct
import sys
import zlib

import pefile

failures = 0


def check(ok, what, detail=""):
    global failures
    print(f"CHECK {'ok' if ok else 'FAIL'} {what}" + (f": {detail}" if detail and not ok else ""))
    if not ok:
        failures += 1


def section_names(pe, data):
    """Every section's name; long names ("/4") are read from the COFF string table."""
    header = pe.FILE_HEADER
    strings = header.PointerToSymbolTable + header.NumberOfSymbols * 18
    names = []
    for section in pe.sections:
        name = section.Name.rstrip(b"\0")
        if name.startswith(b"/") and header.PointerToSymbolTable:
            offset = strings + int(name[1:])
            name = data[offset:data.index(b"\0", offset)]
        names.append(name.decode("ascii"))
    return names


def sections(path):
    with open(path, "rb") as f:
        data = f.read()
    pe = pefile.PE(data=data)
    return pe, dict(zip(section_names(pe, data), pe.sections))


def version_resource(pe, version):
    strings = {}
    for info in getattr(pe, "FileInfo", []):
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    fixed = pe.VS_FIXEDFILEINFO[0] if getattr(pe, "VS_FIXEDFILEINFO", None) else None
    major, minor, patch = (int(part) for part in version.split("."))
    ms, ls = (major << 16) | minor, patch << 16
    check(fixed is not None and (fixed.FileVersionMS, fixed.FileVersionLS) == (ms, ls),
          f"the fixed file version is {version}.0")
    check(fixed is not None and (fixed.ProductVersionMS, fixed.ProductVersionLS) == (ms, ls),
          f"the fixed product version is {version}.0")
    for key, wanted in (("FileVersion", version), ("ProductVersion", version),
                        ("OriginalFilename", "DoZurEzu.dll"), ("ProductName", "DoZurEzu")):
        check(strings.get(key) == wanted, f'{key} is "{wanted}"', repr(strings.get(key)))
    for key in ("FileDescription", "LegalCopyright"):
        check(bool(strings.get(key)), f"{key} is given", repr(strings.get(key)))


def debug_link(pe, named, debug_file):
    link = named.get(".gnu_debuglink")
    check(link is not None, "the DLL has a debug link")
    check(not [name for name in named if name.startswith(".debug")],
          "no debug section is left in the DLL", ", ".join(named))
    if link is None:
        return
    data = link.get_data()
    name = data[:data.index(b"\0")].decode()
    crc_at = (len(name) + 1 + 3) & ~3
    (crc,) = struct.unpack_from("<I", data, crc_at)
    check(name == "DoZurEzu.dll.debug", "the debug link names DoZurEzu.dll.debug", name)
    with open(debug_file, "rb") as f:
        actual = zlib.crc32(f.read()) & 0xFFFFFFFF
    check(crc == actual, "the debug link's checksum is that of the symbols archive's file",
          f"{crc:08x} != {actual:08x}")


def contents(section):
    """The section's bytes, without the padding of its file alignment."""
    return section.get_data()[:min(section.Misc_VirtualSize, section.SizeOfRawData)]


def same_build(named, build_dll):
    _, built = sections(build_dll)
    kept = [name for name in built if not name.startswith(".debug")]
    differ = [name for name in kept
              if name not in named or contents(named[name]) != contents(built[name])]
    check(not differ, "every section but the debug information is the build's own",
          ", ".join(differ))


def main():
    if len(sys.argv) != 6:
        sys.stderr.write(__doc__)
        return 2
    released, debug_file, build_dll, version, system_list = sys.argv[1:]
    pe, named = sections(released)

    version_resource(pe, version)
    flags = pe.OPTIONAL_HEADER.DllCharacteristics
    check(flags & pefile.DLL_CHARACTERISTICS["IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE"],
          "ASLR: the DLL can be moved (DYNAMIC_BASE)")
    check(flags & pefile.DLL_CHARACTERISTICS["IMAGE_DLLCHARACTERISTICS_NX_COMPAT"],
          "DEP: the DLL runs with data execution prevention (NX_COMPAT)")

    with open(system_list) as f:
        system = {line.strip().lower() for line in f if line.strip() and line[0] != "#"}
    imported = [entry.dll.decode().lower() for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])]
    check(imported and not set(imported) - system, "the DLL imports only system DLLs",
          ", ".join(sorted(set(imported) - system)))

    debug_link(pe, named, debug_file)
    same_build(named, build_dll)
    print(f"imports: {' '.join(imported)}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
