#!/usr/bin/env python3
"""Writes the release's config.ini from the configuration table of README.md, so the two cannot
drift apart: every key of the table becomes a commented-out line with its default, under its
section, after its meaning.

A row of the table is | `Section` | `Key` | default | meaning |. Rows whose section is not one
name in backticks (the Windows proxy settings, the registry) are not config.ini keys and are left
out. A row naming no key, or several, is refused: the table must hold one key per row.

usage: config_ini.py <README.md> <version>   (config.ini on standard output, CRLF line ends)
"""
import re
import sys
import textwrap

WIDTH = 98
NAME = re.compile(r"^`([^`\s]+)`$")
NUMBER = re.compile(r"^-?[0-9]+$")


class TableError(Exception):
    pass


def plain(cell: str) -> str:
    """The cell's text without Markdown: code spans, links and emphasis."""
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", cell)
    text = text.replace("**", "").replace("`", "")
    return " ".join(text.split())


def configuration_rows(readme: str):
    """(section, key, default, meaning) of every row of the README's configuration table."""
    lines = readme.splitlines()
    try:
        start = next(i for i, line in enumerate(lines) if line.startswith("## Configuration"))
    except StopIteration:
        raise TableError('README.md has no "## Configuration" section')
    table = []
    for line in lines[start + 1:]:
        if line.startswith("## "):
            break
        if line.startswith("|"):
            table.append(line)
        elif table:
            break
    if len(table) < 3:
        raise TableError("the configuration section holds no table")
    rows = []
    for line in table[2:]:  # after the heading and the separator
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if len(cells) != 4:
            raise TableError(f"a row without four cells: {line}")
        section, key, default, meaning = cells
        if not NAME.match(section):
            continue  # not a config.ini setting
        key_name = NAME.match(key)
        if not key_name:
            raise TableError(f"a row of [{NAME.match(section).group(1)}] must name one key "
                             f"in backticks: {line}")
        rows.append((NAME.match(section).group(1), key_name.group(1), default, meaning))
    if not rows:
        raise TableError("the configuration table names no key")
    return rows


def literal_default(cell: str):
    """The default as a value to write after '=', or None when the cell describes it."""
    text = cell.strip()
    if text == "(empty)":
        return ""
    if NUMBER.match(text):
        return text
    name = NAME.match(text)
    return name.group(1) if name else None


def comment(text: str):
    return textwrap.wrap(text, WIDTH - 2, break_long_words=False, break_on_hyphens=False)


def config_ini(rows, version: str) -> str:
    out = [
        f"; config.ini of DoZurEzu {version}. Put it beside the host program's .exe (not beside",
        "; DoZurEzu.dll): the library reads it from the directory of the program's executable.",
        "; Every setting below is commented out and shows its default; remove the ';' in front of",
        "; a key to set it. A key whose default is described rather than given has no value here:",
        "; uncomment it only together with a value of your own. Save the file as ANSI (or as",
        "; UTF-16 with a byte order mark): Windows' profile functions read it.",
    ]
    sections = []
    for section, *_ in rows:
        if section not in sections:
            sections.append(section)
    for section in sections:
        out += ["", f"[{section}]"]
        for row_section, key, default, meaning in rows:
            if row_section != section:
                continue
            value = literal_default(default)
            out.append("")
            out += ["; " + line for line in comment(plain(meaning))]
            if value is None:
                out += ["; " + line for line in comment("Default: " + plain(default) + ".")]
                value = ""
            out.append(f";{key}={value}")
    text = "\r\n".join(out) + "\r\n"
    text.encode("ascii")  # the profile functions read the file in the ANSI code page
    return text


def main() -> int:
    if len(sys.argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    with open(sys.argv[1], encoding="utf-8") as f:
        readme = f.read()
    try:
        text = config_ini(configuration_rows(readme), sys.argv[2])
    except TableError as error:
        sys.stderr.write(f"config_ini.py: {error}\n")
        return 1
    except UnicodeEncodeError as error:
        sys.stderr.write(f"config_ini.py: the configuration table holds a character that is not "
                         f"ASCII: {error}\n")
        return 1
    sys.stdout.buffer.write(text.encode("ascii"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
