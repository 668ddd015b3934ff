#!/usr/bin/env python3
"""Where the time of one page query goes: the engine's trace lines (the file named by
DOZUREZU_BRIDGE_TRACE) beside the host's own readings of the same clock (host_trace.txt of
bench_bridge_host), as a table of medians. Run by bench_bridge.sh trace.

usage: bridge_breakdown.py engine_trace.txt host_trace.txt [page round trip ms]
"""
import re
import statistics
import sys

HOPS = ['ui', 'library', 'posted', 'answer', 'answering', 'written', 'ran']
LINE = re.compile(r'bridge trace: query (\d+) read (\d+)((?: \w+ \+[0-9.]+)+) \(ms\)')


def main():
    log, host_file = sys.argv[1], sys.argv[2]
    round_trip = float(sys.argv[3]) if len(sys.argv) > 3 and sys.argv[3] else None
    host = {}
    frequency = 1e7
    for line in open(host_file):
        key, value = line.split()
        if key == 'frequency':
            frequency = float(value)
        else:
            host[int(key)] = int(value)
    bridge, bare = [], []
    for line in open(log, encoding='utf-8', errors='replace'):
        m = LINE.search(line)
        if not m:
            continue
        query, read = int(m.group(1)), int(m.group(2))
        hops = dict(zip(m.group(3).split()[0::2], (float(x[1:]) for x in m.group(3).split()[1::2])))
        row = {'read': read, **hops}
        if query in host:
            # The host's callback splits "answer": home-thread hop, then host and library.
            posted_at = read + sum(hops[h] for h in HOPS[:HOPS.index('posted') + 1]) * frequency / 1000
            row['home'] = (host[query] - posted_at) * 1000 / frequency
            row['host'] = row['answer'] - row['home']
            bridge.append(row)
        else:
            bare.append(row)

    def median(rows, key):
        return statistics.median(r[key] for r in rows) if rows else float('nan')

    names = [
        ('ui', 'binding event read from the pipe -> engine UI thread'),
        ('library', 'UI thread: render side decodes, router starts the query'),
        ('posted', 'library OnQuery (parse, table, post to the home thread)'),
        ('home', 'home-thread hop (posted message) up to the host callback'),
        ('host', 'host callback, respond, library answer -> router callback'),
        ('answering', 'router callback -> answer being written'),
        ('written', 'router and render side: encode and write the command'),
        ('ran', 'written -> Chromium\'s reply read (page ran the answer)'),
    ]
    print('bridge, one query at a time: medians of %d queries (ms)' % len(bridge))
    total = 0
    for key, text in names:
        value = median(bridge, key)
        total += value if key != 'ran' else 0
        print('  %-10s %7.3f  %s' % (key, value, text))
    print('  %-10s %7.3f  pipe read of the query -> answer written' % ('sum', total))
    if round_trip:
        print('  %-10s %7.3f  the page\'s round trip per query' % ('page', round_trip))
        print('  %-10s %7.3f  Chromium: page -> pipe and pipe -> page (page - sum)' %
              ('chromium', round_trip - total))
    if bare:
        print('bare router (no request callback): medians of %d queries (ms)' % len(bare))
        for key in ['ui', 'library', 'written']:
            print('  %-10s %7.3f' % (key, median(bare, key)))


if __name__ == '__main__':
    main()
