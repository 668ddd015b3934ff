#!/usr/bin/env python3
"""Another local program flooding a loopback port with idle connections.

usage: connection_flood.py PORT COUNT READY_FILE STOP_FILE [SECONDS]

Opens COUNT connections to 127.0.0.1:PORT and sends nothing on them. Every connection the server
closes is opened again at once, so that COUNT stay asked for until STOP_FILE exists or SECONDS
(90 by default) have passed. READY_FILE gets one line once the first COUNT connections are open;
the statistics go to standard output, ending with "done".
"""
import errno
import os
import resource
import selectors
import socket
import sys
import time


def main():
    port, count = int(sys.argv[1]), int(sys.argv[2])
    ready_file, stop_file = sys.argv[3], sys.argv[4]
    seconds = float(sys.argv[5]) if len(sys.argv) > 5 else 90.0
    reconnect = os.environ.get("DZ_FLOOD_RECONNECT", "1") != "0"
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = count + 64
    if soft < wanted:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(wanted, hard), hard))

    selector = selectors.DefaultSelector()
    stats = {"connects": 0, "failed": 0, "closed_by_server": 0, "most_open": 0}

    def open_one():
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        code = s.connect_ex(("127.0.0.1", port))
        if code not in (0, errno.EINPROGRESS):
            stats["failed"] += 1
            s.close()
            return False
        stats["connects"] += 1
        selector.register(s, selectors.EVENT_READ)
        return True

    start = time.monotonic()
    while len(selector.get_map()) < count and time.monotonic() - start < 30:
        if not open_one():
            time.sleep(0.01)
    stats["most_open"] = len(selector.get_map())
    with open(ready_file, "w") as ready:
        ready.write("open %d\n" % stats["most_open"])

    while not os.path.exists(stop_file) and time.monotonic() - start < seconds:
        for key, _ in selector.select(timeout=0.1):
            s = key.fileobj
            try:
                data = s.recv(4096)
            except OSError:
                data = b""
            if data:
                continue
            selector.unregister(s)
            s.close()
            stats["closed_by_server"] += 1
        while reconnect and len(selector.get_map()) < count:
            if not open_one():
                break
        stats["most_open"] = max(stats["most_open"], len(selector.get_map()))

    for key in list(selector.get_map().values()):
        key.fileobj.close()
    print(" ".join("%s=%d" % item for item in sorted(stats.items())))
    print("done", flush=True)


if __name__ == "__main__":
    main()
