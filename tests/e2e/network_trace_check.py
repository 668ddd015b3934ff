#!/usr/bin/env python3
"""Reads what `strace -f -e trace=network,process,close,dup2,dup3 -xx` wrote about a host program and every
process it started, and checks that Chromium's processes reached no one but the loopback
addresses: no name lookup (DNS to any address, nscd) and nothing sent to any other address.

"Sent" means what leaves the machine: a TCP connection attempt, or a datagram (sendto, sendmsg
or sendmmsg with an address, or on a UDP socket connected to one). A UDP connect() alone sends
nothing - it only picks a route; Chromium's resolver does that to learn whether IPv6 is
reachable - so it is counted only once a datagram follows on that socket.

usage: network_trace_check.py <strace output>
Prints what it found and exits 1 when Chromium reached another host, or when the trace shows no
Chromium (or no loopback traffic of it at all: then the trace saw nothing and proves nothing).
"""

import ipaddress
import re
import sys
from collections import Counter

LINE = re.compile(r"^(\d+)\s+(.*)$")
UNFINISHED = " <unfinished ...>"
RESUMED = re.compile(r"^<\.\.\. [a-z0-9_]+ resumed>")
CALL = re.compile(r"^([a-z0-9_]+)\((\d+)?")
RESULT = re.compile(r"\)\s+=\s+(-?\d+)")
EXECVE = re.compile(r'^execve\("((?:[^"\\]|\\.)*)"')
INET4 = re.compile(r'sin_port=htons\((\d+)\), sin_addr=inet_addr\("([^"]*)"\)')
INET6 = re.compile(r'sin6_port=htons\((\d+)\).*?inet_pton\(AF_INET6, "([^"]*)"')
UNIX = re.compile(r'sa_family=AF_UNIX, sun_path="([^"]*)"')
PAYLOAD = re.compile(r'(?:iov_base=|^sendto\(\d+, )"((?:\\x[0-9a-f]{2})+)')
NSCD = ("/var/run/nscd/socket", "/run/nscd/socket")
SENDS = ("sendto", "sendmsg", "sendmmsg")


def unescape(text):
    """strace -xx writes every byte of a string as \\xNN."""
    return re.sub(r"\\x([0-9a-f]{2})", lambda m: chr(int(m.group(1), 16)), text)


def query_name(escaped):
    """The question of a DNS message, when the bytes hold one."""
    data = bytes(int(h, 16) for h in re.findall(r"\\x([0-9a-f]{2})", escaped))
    labels, i = [], 12
    while i < len(data) and 0 < data[i] < 64:
        labels.append(data[i + 1:i + 1 + data[i]].decode("ascii", "replace"))
        i += 1 + data[i]
    return ".".join(labels)


def is_loopback(address):
    try:
        ip = ipaddress.ip_address(address)
    except ValueError:
        return False
    if ip.version == 6 and ip.ipv4_mapped:
        ip = ip.ipv4_mapped
    return ip.is_loopback


def calls_of(trace):
    """(thread id, whole call text) per system call, unfinished and resumed halves joined."""
    pending = {}
    for raw in trace:
        match = LINE.match(raw.rstrip("\n"))
        if not match:
            continue
        tid, text = int(match.group(1)), match.group(2)
        if text.endswith(UNFINISHED):
            pending[tid] = text[:-len(UNFINISHED)]
            continue
        resumed = RESUMED.match(text)
        if resumed:
            text = pending.pop(tid, "") + text[resumed.end():]
        yield tid, text


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    parents, group, programs = {}, {}, {}
    sockets, connected = {}, {}  # (thread group, fd) -> socket type / connected address
    findings, names, loopback = Counter(), set(), 0
    events = []
    with open(sys.argv[1], errors="replace") as trace:
        for tid, text in calls_of(trace):
            call = CALL.match(text)
            result = RESULT.search(text)
            if not call:
                continue
            name = call.group(1)
            group.setdefault(tid, tid)
            if name in ("clone", "clone3", "fork", "vfork") and result and int(result.group(1)) > 0:
                child = int(result.group(1))
                parents[child] = tid
                group[child] = group[tid] if "CLONE_THREAD" in text else child
            elif name == "execve" and result and result.group(1) == "0":
                programs[group[tid]] = unescape(EXECVE.match(text).group(1))
            else:
                events.append((tid, name, call.group(2), text, result))

    def program_of(tid):
        """The Chromium program a thread runs, or None. Chromium starts its helpers by running
        /proc/self/exe (itself again) or by forking its zygote: they run their parent's."""
        while tid is not None:
            program = programs.get(group.get(tid, tid))
            if program and program != "/proc/self/exe":
                return program if "chrom" in program.rsplit("/", 1)[-1] else None
            tid = parents.get(tid)
        return None

    chromium = {p for p in programs.values() if "chrom" in p.rsplit("/", 1)[-1]}
    for tid, name, fd, text, result in events:
        program = program_of(tid)
        if not program:
            continue  # the host and Wine: not the browser
        key = (group.get(tid, tid), fd)
        if name == "socket" and result:
            sockets[(key[0], result.group(1))] = "udp" if "SOCK_DGRAM" in text else "other"
            connected.pop((key[0], result.group(1)), None)
            continue
        if name in ("close", "dup2", "dup3"):
            # The number may come back as any other file: a socket pair, one received, ...
            closed = fd if name == "close" else (result.group(1) if result else None)
            sockets.pop((key[0], closed), None)
            connected.pop((key[0], closed), None)
            continue
        addresses = [(p, unescape(a)) for p, a in INET4.findall(text) + INET6.findall(text)]
        for path in UNIX.findall(text):
            if name == "connect" and unescape(path) in NSCD:
                findings["name lookup through nscd"] += 1
        if name == "connect" and addresses and sockets.get(key) == "udp":
            connected[key] = addresses[0]
        elif name in SENDS and not addresses and key in connected:
            addresses = [connected[key]]
        elif name not in SENDS and name != "connect":
            addresses = [(p, a) for p, a in addresses if p == "53"]  # answers name the query
        for port, address in addresses:
            payload = PAYLOAD.search(text)
            if port == "53":
                if payload and query_name(payload.group(1)):
                    names.add(query_name(payload.group(1)))
                if name == "connect" or name in SENDS:
                    findings["DNS lookup at %s" % address] += 1
            elif name == "connect" and sockets.get(key) == "udp":
                continue  # a route is picked; nothing is sent yet
            elif is_loopback(address):
                loopback += 1
            else:
                findings["%s to %s port %s" % (name, address, port)] += 1

    print("Chromium programs traced: %s" % (", ".join(sorted(chromium)) or "none"))
    print("loopback connections and datagrams of Chromium: %d" % loopback)
    for what, count in sorted(findings.items()):
        print("REACHED %s (%d times)" % (what, count))
    if names:
        print("names looked up: %s" % ", ".join(sorted(names)))
    if not chromium or loopback == 0:
        print("the trace shows no Chromium traffic at all: nothing was checked")
        return 1
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
