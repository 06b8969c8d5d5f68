"""Whether the factory database holds the runs of run journals as they were
written: each run (its last whole line, as the journal's readers take it)
must be one row of kv_runs equal to it in every column. Rows of other runs
are not looked at: the tests share one cluster.
    check_rows.py PORT RUNS_CSV [RUNS_CSV ...] [--expect N] [--history]
PORT: a PostgreSQL on 127.0.0.1, read as kv_station from database kv.
--expect N: the journals hold N runs.
--history: the rows were sent from the journal itself, without the station's
UTC offset (sent from an outbox they carry one).
Prints one line per problem, "run ID: COLUMN: got ... expected ...", and
last "check_rows: N runs equal" or "check_rows: FAILED (K problems)";
exit code 0, 1 (2: bad arguments). The last line is the verdict for the
station tests, which run this through a host shell under Wine and see only
its output."""
import csv
import os
import sys

sys.dont_write_bytecode = True   # no __pycache__ left in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import schema_test as st  # noqa: E402
import fixture  # noqa: E402  (tests/report, on the path schema_test sets)
import pgcluster  # noqa: E402


def shown(value, width=70):
    """A value in ASCII: NULL, or its text escaped, cut short when long."""
    if value is None:
        return 'NULL'
    text = ascii(value)
    return text if len(text) <= width else '%s... (%d characters)' % (text[:width], len(value))


def line_difference(got, expected):
    """got and expected from their first differing character on, in short."""
    i = next((k for k, (a, b) in enumerate(zip(got, expected)) if a != b), min(len(got), len(expected)))
    return '%s expected %s (from character %d)' % (shown(got[i:], 40), shown(expected[i:], 40), i)


def problems(db, journals, expect=None, history=False):
    """(the journals' runs, a line for each problem with their rows in db)."""
    final = st.final_records(journals)
    out = []
    if expect is not None and len(final) != expect:
        out.append('journals: runs: got %d expected %d' % (len(final), expect))
    ids = [c['run_id'].lower() for _, c in final]
    rows = st.stored_rows(db, [i for i in ids if st.UUID.match(i)])
    for (raw, cells), run_id in zip(final, ids):
        say = lambda column, got, expected: out.append('run %s: %s: got %s expected %s' % (
            cells['run_id'], column, got, expected))
        row = rows.get(run_id)
        if row is None:
            say('row', 'none', 'one')
            continue
        want = st.row_of(raw, cells, offset=None)
        wrong = [c for c in fixture.COLUMNS + ['record_sha256', 'board_key'] if row[c] != want.get(c)]
        for c in wrong:
            say(c, shown(row[c]), shown(want.get(c)))
        line = st.journal_line(row)
        if not set(wrong) & set(fixture.COLUMNS) and line.encode('utf-8') != raw:
            # Each cell equal, the line written otherwise (quoting, number format).
            out.append('run %s: line: got %s' % (cells['run_id'], line_difference(line, raw.decode('utf-8'))))
        offset = row['station_utc_offset_minutes']
        if (offset is None) != history:
            say('station_utc_offset_minutes', shown(offset), 'NULL' if history else 'a UTC offset')
        if row['received_at'] is None:
            say('received_at', 'NULL', 'the time it arrived')
    return len(final), out


def arguments(args):
    """(port, journals, expect, history); ValueError saying what is wrong."""
    expect, history, plain = None, False, []
    args = list(args)
    while args:
        a = args.pop(0)
        if a == '--expect':
            if not args or not args[0].isdigit():
                raise ValueError('--expect needs a number')
            expect = int(args.pop(0))
        elif a == '--history':
            history = True
        elif a.startswith('--'):
            raise ValueError('unknown option ' + a)
        else:
            plain.append(a)
    if not plain or not plain[0].isdigit():
        raise ValueError('the first argument is the port')
    if len(plain) < 2:
        raise ValueError('no journal named')
    return int(plain[0]), plain[1:], expect, history


def main(argv, out=None):
    """The command line's run; the output to out (default: standard output)."""
    out = out or sys.stdout
    try:
        port, journals, expect, history = arguments(argv[1:])
    except ValueError as e:
        print(__doc__, file=sys.stderr)
        out.write('arguments: %s\ncheck_rows: FAILED (1 problems)\n' % e)
        return 2
    try:
        runs, found = problems(pgcluster.Server(port), journals, expect, history)
    except pgcluster.ClusterError as e:
        runs, found = 0, ['database: %s' % ' '.join(str(e).split())]
    except (OSError, ValueError, LookupError, csv.Error) as e:
        runs, found = 0, ['journals: cannot be read: %s' % e]
    for ln in found:
        out.write(ln + '\n')
    out.write('check_rows: FAILED (%d problems)\n' % len(found) if found else 'check_rows: %d runs equal\n' % runs)
    return 1 if found else 0


if __name__ == '__main__':
    sys.stdout.reconfigure(errors='backslashreplace')
    sys.exit(main(sys.argv))
