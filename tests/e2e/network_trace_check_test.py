#!/usr/bin/env python3
"""network_trace_check.py against small traces of the shapes strace writes: it must find what
Chromium sent to other hosts and must not pass a trace that shows nothing."""

import os
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "network_trace_check.py")


def x(text):
    return "".join("\\x%02x" % ord(c) for c in text)


LOOPBACK4 = x("127.0.0.1")
# The start of every trace: the host (Wine) starts /bin/sh, whose child becomes Chromium, which
# starts a helper through /proc/self/exe; the helper runs a thread.
START = [
    '100 clone(child_stack=NULL, flags=SIGCHLD) = 200',
    '200 execve("%s", ["sh"], 0x1 /* 9 vars */) = 0' % x("/bin/sh"),
    '200 clone(child_stack=NULL, flags=SIGCHLD) = 300',
    '300 execve("%s", ["chromium"], 0x1 /* 9 vars */ <unfinished ...>' % x(
        "/usr/lib/chromium/chromium"),
    '300 <... execve resumed>) = 0',
    '300 clone(child_stack=NULL, flags=SIGCHLD) = 400',
    '400 execve("%s", ["x"], 0x1 /* 9 vars */) = 0' % x("/proc/self/exe"),
    '400 clone3({flags=CLONE_VM|CLONE_THREAD|CLONE_SIGHAND, stack_size=0x1}, 88) = 401',
    # The page's own server on the loopback address.
    '401 socket(AF_INET, SOCK_STREAM|SOCK_NONBLOCK, IPPROTO_IP) = 20',
    '401 connect(20, {sa_family=AF_INET, sin_port=htons(8080), sin_addr=inet_addr("%s")}, 16)'
    ' = -1 EINPROGRESS (Operation now in progress)' % LOOPBACK4,
]


def tcp_to(address, tid=401, fd=21):
    return ['%d socket(AF_INET, SOCK_STREAM, IPPROTO_IP) = %d' % (tid, fd),
            '%d connect(%d, {sa_family=AF_INET, sin_port=htons(443), sin_addr=inet_addr("%s")},'
            ' 16 <unfinished ...>' % (tid, fd, x(address)),
            '%d <... connect resumed>) = -1 EINPROGRESS' % tid]


def udp_connect(address, port, fd=22):
    return ['401 socket(AF_INET6, SOCK_DGRAM, IPPROTO_IP) = %d' % fd,
            '401 connect(%d, {sa_family=AF_INET6, sin6_port=htons(%d), sin6_flowinfo=htonl(0), '
            'inet_pton(AF_INET6, "%s", &sin6_addr), sin6_scope_id=0}, 28) = 0'
            % (fd, port, x(address))]


DNS_QUERY = "\\x12\\x34\\x01\\x00\\x00\\x01\\x00\\x00\\x00\\x00\\x00\\x00" + x(
    "\x07example\x03com") + "\\x00\\x00\\x01\\x00\\x01"

CASES = [
    ("only loopback traffic", START, 0, []),
    ("a trace without Chromium proves nothing", START[:3] + START[8:], 1, ["nothing was checked"]),
    ("a TCP connection elsewhere", START + tcp_to("93.184.216.34"), 1,
     ["REACHED connect to 93.184.216.34 port 443"]),
    ("the same from the host itself is not the browser's",
     START + tcp_to("93.184.216.34", tid=100), 0, []),
    ("a UDP connect alone sends nothing", START + udp_connect("2001:4860:4860::8888", 443), 0,
     []),
    ("a datagram on it does", START + udp_connect("2001:4860:4860::8888", 443) + [
        '401 sendmsg(22, {msg_name=NULL, msg_namelen=0, msg_iov=[{iov_base="\\x01", iov_len=1}],'
        ' msg_iovlen=1, msg_controllen=0, msg_flags=0}, 0) = 1'], 1,
     ["REACHED sendmsg to 2001:4860:4860::8888 port 443"]),
    ("a socket's number taken again by another file after its close",
     START + udp_connect("2001:4860:4860::8888", 443) + [
         '401 close(22) = 0',
         '401 recvmsg(30, {msg_control=[{cmsg_type=SCM_RIGHTS, cmsg_data=[22]}]}, 0) = 8',
         '401 sendmsg(22, {msg_name=NULL, msg_namelen=0, msg_iov=[{iov_base="\\x01", '
         'iov_len=1}], msg_iovlen=1, msg_controllen=0, msg_flags=0}, 0) = 1'], 0, []),
    ("a DNS query, named", START + [
        '401 socket(AF_INET, SOCK_DGRAM|SOCK_NONBLOCK, IPPROTO_IP) = 23',
        '401 sendto(23, "%s", 29, 0, {sa_family=AF_INET, sin_port=htons(53), '
        'sin_addr=inet_addr("%s")}, 16) = 29' % (DNS_QUERY, x("127.0.0.53"))], 1,
     ["REACHED DNS lookup at 127.0.0.53", "names looked up: example.com"]),
    ("a lookup through nscd", START + [
        '401 socket(AF_UNIX, SOCK_STREAM|SOCK_CLOEXEC|SOCK_NONBLOCK, 0) = 24',
        '401 connect(24, {sa_family=AF_UNIX, sun_path="%s"}, 110) = -1 ENOENT'
        % x("/var/run/nscd/socket")], 1, ["REACHED name lookup through nscd"]),
]


def main():
    failed = 0
    for name, lines, want_code, want_texts in CASES:
        with tempfile.NamedTemporaryFile("w", suffix=".trace", delete=False) as trace:
            trace.write("\n".join(lines) + "\n")
        result = subprocess.run([sys.executable, CHECK, trace.name], capture_output=True,
                                text=True)
        os.unlink(trace.name)
        problems = []
        if result.returncode != want_code:
            problems.append("exit %d, want %d" % (result.returncode, want_code))
        problems += ["no line with %r" % t for t in want_texts if t not in result.stdout]
        if want_code == 0 and "REACHED" in result.stdout:
            problems.append("reports a host")
        print("%s %s%s" % ("FAIL" if problems else "ok", name,
                           (": " + "; ".join(problems) + "\n" + result.stdout) if problems else ""))
        failed += bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
