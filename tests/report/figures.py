"""What the shift report should say, worked out from the journals on their
own: the figures, the image sets, the stations and versions, the failed
boards. Python's csv module reads the cells; records are found first, by run
id at a line's start, so that a line cut inside quotes never counts.
    figures.py FROM TO JOURNAL...   (UTC times, FROM included, TO not)"""
import csv
import io
import json
import re
import sys
from datetime import datetime, timezone

RUN_ID = re.compile(r'[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12},')
STAGE_TIMES = ['loader_ms', 'writer_ms', 'disk_write_ms', 'disk_verify_ms', 'sysdisk_write_ms', 'sysdisk_verify_ms']
FIGURES = ['boards', 'runs', 'first-pass-yield', 'final-yield', 'retries', 'refused', 'interrupted',
           'cycle-median', 'cycle-p90', 'boards-per-hour']


def unguard(text):
    return text[1:] if len(text) > 1 and text[0] == "'" and text[1] in "=+-@\t\r'" else text


def records(path):
    """The whole records of one journal, as dicts of unguarded cells, in file order."""
    with open(path, encoding='utf-8-sig', newline='') as f:
        lines = f.read().splitlines(keepends=True)
    header = next(csv.reader([lines[0]]))
    out, pending, open_quote = [], None, False
    for ln in lines[1:]:
        if pending is not None and open_quote:
            if RUN_ID.match(ln):
                pending = None              # cut: this line starts over
            else:
                pending.append(ln)
                open_quote ^= ln.count('"') % 2 == 1
                if not open_quote:
                    out.append(''.join(pending))
                    pending = None
                continue
        if RUN_ID.match(ln):
            pending, open_quote = [ln], ln.count('"') % 2 == 1
            if not open_quote:
                out.append(ln)
                pending = None
    rows = []
    for text in out:
        cells = next(csv.reader(io.StringIO(text, newline='')))
        rows.append({name: unguard(value) for name, value in zip(header, cells)})
    return rows


def utc(text):
    return datetime.strptime(text, '%Y-%m-%dT%H:%M:%S.%fZ').replace(tzinfo=timezone.utc) if text else None


def load(paths):
    """Each run once: the last whole record of its id, journals in the order given."""
    runs = {}
    for p in paths:
        for r in records(p):
            runs.pop(r['run_id'], None)
            runs[r['run_id']] = r
    for r in runs.values():
        r['start'], r['end'] = utc(r['started_utc']), utc(r['ended_utc'])
        reached = any(r[c] for c in STAGE_TIMES)
        o = r['outcome']
        if o == 'verified':
            r['class'] = 'verified'
        elif o == 'interrupted':
            r['class'] = 'failed'
        elif o in ('verify_mismatch', 'transfer_failed', 'device_not_found', 'file_error', 'library_error',
                   'not_approved'):
            r['class'] = 'failed' if reached else 'refused'
        else:
            r['class'] = None
        b = r['board_id']
        r['board'] = ''.join(c.upper() if 'a' <= c <= 'z' else c for c in b) if b else ('run', r['run_id'])
    return sorted(runs.values(), key=lambda r: r['start'])


def percent(num, den):
    return '%.1f' % (100.0 * num / den) if den else ''


def median(values):
    # As the station shows it: whole milliseconds, the two middle ones' mean rounded down.
    ms = sorted(round(v * 1000) for v in values)
    if not ms:
        return ''
    n = len(ms)
    return '%.1f' % ((ms[n // 2] if n % 2 else (ms[n // 2 - 1] + ms[n // 2]) // 2) / 1000)


def nearest_rank(values, percent):
    # ceil(percent * n / 100) in integers: 0.9 * 70 in floating point is above 63.
    return '%.1f' % values[(percent * len(values) + 99) // 100 - 1] if values else ''


def report(paths, start, stop, tz=None):
    """start, stop: aware datetimes; tz: the zone of the failed runs' times (default: this process's)."""
    runs = load(paths)
    inside = [r for r in runs if start <= r['start'] < stop]
    counted_all = [r for r in runs if r['class'] in ('verified', 'failed')]
    counted = [r for r in inside if r['class'] in ('verified', 'failed')]
    boards = {r['board'] for r in counted}

    first, last = {}, {}
    for r in counted_all:
        if r['board'] not in first or r['start'] < first[r['board']]['start']:
            first[r['board']] = r
    for r in counted:
        if r['board'] not in last or r['start'] > last[r['board']]['start']:
            last[r['board']] = r
    firsts = [r for r in first.values() if start <= r['start'] < stop]

    cycles = sorted((r['end'] - r['start']).total_seconds() for r in counted if r['end'])
    span = 0.0
    if counted:
        span = (max(r['end'] or r['start'] for r in counted) - min(r['start'] for r in counted)).total_seconds()

    fig = {
        'boards': str(len(boards)),
        'runs': str(len(counted)),
        'retries': str(len(counted) - len(boards)),
        'refused': str(sum(r['class'] == 'refused' for r in inside)),
        'interrupted': str(sum(r['outcome'] == 'interrupted' for r in inside)),
        'first-pass-yield': percent(sum(r['class'] == 'verified' for r in firsts), len(firsts)),
        'final-yield': percent(sum(r['class'] == 'verified' for r in last.values()), len(boards)),
        'cycle-median': median(cycles),
        'cycle-p90': nearest_rank(cycles, 90),
        'boards-per-hour': '%.2f' % (len(boards) / (span / 3600)) if boards and span > 0 else '',
    }

    # The sets that went to boards: those of the counted runs (a refused run's
    # set never reached one).
    sets = {}
    for r in counted:
        hashes = [r[c] for c in ('loader_sha256', 'writer_sha256', 'disk_sha256')]
        if any(hashes):
            sets.setdefault(' '.join(h[:16] if h else '-' for h in hashes), set()).add(r['board'])

    def later_verified(r):
        return 'yes' if r['board_id'] and any(
            o['board'] == r['board'] and o['start'] > r['start'] and o['class'] == 'verified' for o in runs) else 'no'

    failed = [[r['start'].astimezone(tz).strftime('%Y-%m-%d %H:%M'), r['station'], r['board_id'], r['failed_stage'],
               r['failed_call'], r['detail'], later_verified(r)] for r in inside if r['class'] == 'failed']
    return {
        'figures': fig,
        'image_sets': sorted((text, str(len(b))) for text, b in sets.items()),
        'stations': ', '.join(sorted({r['station'] for r in inside if r['station']})),
        'versions': sorted({r['tool_version'] for r in inside if r['tool_version']}),
        'failed_rows': failed[:500],
        'failed_more': len(failed) - 500 if len(failed) > 500 else 0,
    }


if __name__ == '__main__':
    at = lambda t: datetime.strptime(t, '%Y-%m-%dT%H:%M').replace(tzinfo=timezone.utc)
    json.dump(report(sys.argv[3:], at(sys.argv[1]), at(sys.argv[2])), sys.stdout, indent=1, ensure_ascii=False)
    print()
