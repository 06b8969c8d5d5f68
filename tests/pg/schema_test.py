"""The factory database's PostgreSQL schema (docs/sql/postgresql.sql) on a
throwaway server: the shift report's fixture journals inserted record by
record as a station's login would, each row read back into the very line
the journal holds, hostile text kept as it is, the logins' limits, the
views' yield and failures compared with the report the program makes of the
same journals, check_rows.py (the station tests' judge) passing these rows
and naming faults planted in them, and docs/sql/README.md's step to a later
schema version taken with a version 1 station still inserting.
    schema_test.py [EXE [WORK_DIR]]
EXE: the x64 build (default build-x64/Smpl_Kelvane.exe), run under Wine by
scripts/wine-run.sh (WINE_RUN_PREFIX names the prefix); WORK_DIR: a folder
of its own (default: kv-schema-test in the temp folder); the server's
folder in it is made anew each time.
Exit code 0 when every check holds; each failed one prints what it got and
what was expected."""
import csv
import hashlib
import html
import io
import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import time
from datetime import datetime, timedelta, timezone

sys.dont_write_bytecode = True   # no __pycache__ left in the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path[:0] = [HERE, os.path.join(SOURCE, 'tests', 'report')]
import fixture  # noqa: E402
import pgcluster  # noqa: E402

# The stations of this test keep India's time (+05:30), and the report runs
# in that zone too: a local hour begins on the half hour, so the views'
# local hours and the report's are told apart from UTC ones.
TZ, OFFSET = 'Asia/Kolkata', 330
# The database sessions keep yet another zone (-03:30): a time read or
# written in the session's zone instead of UTC shows.
os.environ['PGTZ'] = 'America/St_Johns'
RUN_ID = re.compile(rb'[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12},')
UUID = re.compile(r'[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}\Z')
TIMES = {'started_utc', 'ended_utc'}
# What the database keeps besides the journal's columns, in the table's order.
DATABASE_COLUMNS = ['station_utc_offset_minutes', 'received_at', 'record_sha256', 'board_key']
ALL_COLUMNS = fixture.COLUMNS + DATABASE_COLUMNS
FAILED = []


def check(what, got, expected):
    if got != expected:
        FAILED.append(what)
        print('FAILED: %s\n  got:      %r\n  expected: %r' % (what, got, expected))


# --- The journal, read as the program's readers read it ----------------------

def unguard(text):
    """CsvCellText: the writer's formula guard taken off."""
    return text[1:] if len(text) >= 2 and text[0] == "'" and text[1] in "=+-@\t\r'" else text


def board_key(board_id):
    """BoardKey: a-z made A-Z in an ASCII id; otherwise each character's
    simple upper case, one for one (Windows' invariant table)."""
    if all(ord(c) < 0x80 for c in board_id):
        return ''.join(c.upper() if 'a' <= c <= 'z' else c for c in board_id)
    return ''.join(c.upper() if len(c.upper()) == 1 else c for c in board_id)


def journal_records(path):
    """(line as written, cells by column) of each whole record in file order.
    A record begins with a run id at a line's start; one whose quoted cell is
    still open when a line beginning with a run id follows was cut, and so
    was one with fewer cells than the header."""
    with open(path, 'rb') as f:
        data = f.read()
    if data.startswith(b'\xef\xbb\xbf'):
        data = data[3:]
    lines = [ln for ln in re.split(rb'(?<=\n)', data) if ln]   # as the readers split: at \n alone
    header = next(csv.reader([lines[0].decode('utf-8')]))
    out, pending, quoted = [], None, False
    for ln in lines[1:]:
        if pending is not None:
            if RUN_ID.match(ln):
                pending = None   # cut: this line starts over
            else:
                pending.append(ln)
                quoted ^= ln.count(b'"') % 2 == 1
                if not quoted:
                    out.append(b''.join(pending))
                    pending = None
                continue
        if RUN_ID.match(ln):
            pending, quoted = [ln], ln.count(b'"') % 2 == 1
            if not quoted:
                out.append(ln)
                pending = None
    records = []
    for raw in out:
        cells = next(csv.reader(io.StringIO(raw.decode('utf-8').rstrip('\r\n'), newline='')))
        if len(cells) >= len(header):
            records.append((raw, {name: unguard(v) for name, v in zip(header, cells)}))
    return header, records


def final_records(paths):
    """Each run once: its last whole record, journals in the order given."""
    runs = {}
    for p in paths:
        for raw, cells in journal_records(p)[1]:
            runs.pop(cells['run_id'], None)
            runs[cells['run_id']] = (raw, cells)
    return list(runs.values())


def row_of(raw, cells, offset=OFFSET):
    """What a station sends for one record: empty cells as NULL."""
    row = {c: (v if v != '' else None) for c, v in cells.items() if c in fixture.COLUMNS}
    row['station_utc_offset_minutes'] = None if offset is None else str(offset)
    row['record_sha256'] = hashlib.sha256(raw).hexdigest()
    b = cells['board_id']
    row['board_key'] = hashlib.sha256(board_key(b).encode('utf-8')).hexdigest() if b else None
    return row


# --- The database, through psql ------------------------------------------------

def insert_script(rows):
    """INSERTs whose values are psql variables (:'v0_3') or NULL: no cell's
    text is ever part of the SQL."""
    variables, statements = [], []
    for i, row in enumerate(rows):
        cols, values = [], []
        for k, (col, value) in enumerate(row.items()):
            cols.append('"%s"' % col)
            if value is None:
                values.append('NULL')
            else:
                variables.append(('v%d_%d' % (i, k), value))
                values.append(":'v%d_%d'" % (i, k))
        statements.append('INSERT INTO kv_runs (%s) VALUES (%s);' % (', '.join(cols), ', '.join(values)))
    return '\n'.join(statements), variables


def sqlstate(db, role, sql, variables=()):
    """The SQLSTATE the statement ends with ('00000': it succeeded)."""
    # One statement: an empty one after it would leave 00000.
    r = db.psql(sql.rstrip().rstrip(';') + ';\n\\echo SQLSTATE :SQLSTATE\n', role=role, variables=variables,
                check=False, stop_on_error=False)
    m = re.search(r'^SQLSTATE (\w+)$', r.stdout, re.M)
    return m.group(1) if m else 'no answer: ' + r.stderr


def query(db, role, select):
    """The rows of a SELECT as lists of text ('' for NULL), read exactly through CSV."""
    r = db.psql('COPY (%s) TO STDOUT WITH (FORMAT csv)' % select, role=role)
    return list(csv.reader(io.StringIO(r.stdout, newline='')))


def stored_rows(db, run_ids=None):
    """Each row's columns as text (times as the journal writes them, None for
    NULL) by run id; only the rows of run_ids when given."""
    exprs = [("to_char(%s AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')" if c in TIMES else '"%s"::text') % c
             for c in ALL_COLUMNS]
    where = ''
    if run_ids is not None:
        for r in run_ids:
            if not UUID.match(r):   # only a checked uuid becomes part of the SQL
                raise ValueError('not a run id: %r' % r)
        where = ' WHERE run_id IN (%s)' % ', '.join("'%s'" % r for r in run_ids) if run_ids else ' WHERE false'
    # JSON keeps NULL apart from empty text; CSV would not.
    rows = query(db, pgcluster.STATION, 'SELECT array_to_json(ARRAY[%s]) FROM kv_runs%s' % (', '.join(exprs), where))
    return {row[0]: dict(zip(ALL_COLUMNS, row)) for row in (json.loads(r[0]) for r in rows)}


def journal_line(row):
    """A stored row made into a journal line again."""
    return fixture.line({c: row[c] or '' for c in fixture.COLUMNS})


def stored_lines(db, run_ids=None):
    """Each row made into a journal line again, by run id."""
    return {run_id: journal_line(row) for run_id, row in stored_rows(db, run_ids).items()}


# --- The report the program makes of the same journals ------------------------

def windows(records):
    """UTC hours at which reports begin, each taking 24 hours: together they
    hold every run, and within one no clock label repeats."""
    starts = sorted(datetime.strptime(c['started_utc'], '%Y-%m-%dT%H:%M:%S.%fZ').replace(tzinfo=timezone.utc)
                    for _, c in records if c['started_utc'])
    out = []
    for s in starts:
        if not out or s >= out[-1] + timedelta(hours=24):
            out.append(s.replace(minute=0, second=0, microsecond=0))
    return out


def window_of(hour_utc, starts):
    return next((i for i, w in enumerate(starts) if w <= hour_utc < w + timedelta(hours=24)), None)


def win(path):
    return 'Z:' + os.path.abspath(path).replace('/', '\\')


def make_reports(exe, journals, starts, work, results):
    """Runs /report for each window, in the stations' zone; results[i]: the file or why there is none."""
    local = lambda t: (t + timedelta(minutes=OFFSET)).strftime('%Y-%m-%dT%H:%M')
    for i, w in enumerate(starts):
        path = os.path.join(work, 'report-%d.html' % i)
        with open(path[:-5] + '.err', 'wb') as err:
            p = subprocess.Popen([os.path.join(SOURCE, 'scripts', 'wine-run.sh'), exe, '/report=' + win(path),
                                  '/from=' + local(w), '/to=' + local(w + timedelta(hours=24))] +
                                 ['/journal=' + win(j) for j in journals], stdin=subprocess.DEVNULL,
                                 stdout=err, stderr=err, env=dict(os.environ, TZ=TZ))
            try:
                rc = p.wait(timeout=120)
            except subprocess.TimeoutExpired:
                p.terminate()   # the runner ends the program it started
                p.wait()
                rc = 'none within 120 s'
        results[i] = path if rc == 0 and os.path.exists(path) else 'exit %s, see %s' % (rc, err.name)


def chart_titles(page, heading):
    m = re.search(r'<h2>%s</h2>(.*?)</section>' % re.escape(heading), page, re.S)
    return [html.unescape(t) for t in re.findall(r'<title>(.*?)</title>', m.group(1), re.S)] if m else None


def report_figures(results):
    """What the reports say of first-pass yield and failures, by window. The
    report shows yield per station per hour and failures by stage and reason
    (for all stations together) only in its charts' point and bar titles, and
    the range's first-pass yield as a figure: these are compared, the views'
    rows summed to the same keys."""
    yields, failures, percent = {}, {}, {}
    for i, path in results.items():
        with open(path, encoding='utf-8') as f:
            page = f.read()
        for t in chart_titles(page, 'First-pass yield per station per hour') or ['no chart']:
            m = re.fullmatch(r'(.*), (\d\d:\d\d): (\d+) of (\d+) first runs verified', t)
            yields[(i, m.group(1), m.group(2)) if m else (i, t)] = (int(m.group(4)), int(m.group(3))) if m else None
        for t in chart_titles(page, 'Failures by stage and reason') or ['no chart']:
            m = re.fullmatch(r'(?:(.*) / )?(.*): (\d+)', t)
            failures[(i, m.group(1) or '', m.group(2)) if m else (i, t)] = int(m.group(3)) if m else None
        m = re.search(r'id="first-pass-yield"[^>]*data-value="([^"]*)"', page)
        percent[i] = m.group(1) if m else None
    return yields, failures, percent


def view_figures(db, starts):
    """The same from the views, read as the reader login."""
    def hour(text):
        return datetime.strptime(text, '%Y-%m-%d %H:%M').replace(tzinfo=timezone.utc)
    utc = "to_char(hour_utc AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI')"
    yields, failures, firsts = {}, {}, {}
    for st, h, label, runs, verified in query(db, pgcluster.READER,
                                              "SELECT station, %s, to_char(hour_local, 'HH24:MI'), first_runs, "
                                              'first_verified FROM kv_first_pass_yield' % utc):
        key = (window_of(hour(h), starts), st, label)
        got = yields.get(key, (0, 0))
        yields[key] = (got[0] + int(runs), got[1] + int(verified))
    for h, stage, reason, runs in query(db, pgcluster.READER, 'SELECT %s, failed_stage, reason, runs FROM kv_failures'
                                        % utc):
        key = (window_of(hour(h), starts), stage, reason)
        failures[key] = failures.get(key, 0) + int(runs)
    for (i, _, _), (runs, verified) in yields.items():
        got = firsts.get(i, (0, 0))
        firsts[i] = (got[0] + runs, got[1] + verified)
    percent = {i: '%.1f' % (100.0 * verified / runs) for i, (runs, verified) in firsts.items()}
    return yields, failures, percent


# --- The checks ---------------------------------------------------------------

# Text a station may well record, text meant to do harm, and numbers past
# 32 bits (a DWORD error code, a 6 GB image, an offset in it): each kept as it is.
HOSTILE = [
    dict(board='sn-' + 'ab\u20ac' * 6000,   # 30 KB, not ASCII: too long for an index on the id itself
         return_code='4294967295', disk_bytes='6442450944', mismatch_offset='5000000000'),
    dict(board="'); DROP TABLE kv_runs;--", detail="'; DELETE FROM kv_runs; --", return_code='-9223372036854775808'),
    dict(board='SN "7", \'8\'', detail='He said "no", it\'s C:\\new\\ \\\\ :\'v0_0\' :"v0_1" :v0_2 $$ E\'\\x41\''),
    dict(board="'quoted", station='Pr\u00fcfplatz \u6771\u4eac \u2713', user='Zo\u00eb \u00d8deg\u00e5rd',
         failed_call='-1', detail='=HYPERLINK("x")\r\n\tnext line\n\\.\n@end'),
]


def hostile_rows(work):
    runs = [fixture.run(900 + i, '2026-12-19T10:%02d:00.000' % i, 5.0, 'cancelled',
                        cells.pop('station', 'line1-pc'), cells.pop('board'), **cells)
            for i, cells in enumerate(dict(c) for c in HOSTILE)]
    path = fixture.write_journal(os.path.join(work, 'runs-hostile.csv'), runs)
    header, records = journal_records(path)
    check('hostile records read back', len(records), len(HOSTILE))
    return path, records


def check_columns(db, header):
    got = [r[0] for r in query(db, pgcluster.ADMIN, "SELECT column_name FROM information_schema.columns "
                                                    "WHERE table_name = 'kv_runs' ORDER BY ordinal_position")]
    check('kv_runs columns: the journal\'s, in order, then the database\'s', got,
          header + DATABASE_COLUMNS)


def check_rows(db, records):
    lines = stored_lines(db)
    check('rows stored', sorted(lines), sorted(c['run_id'] for _, c in records))
    for raw, cells in records:
        check('run %s made into a line again' % cells['run_id'], lines.get(cells['run_id']), raw.decode('utf-8'))


def check_refusals(db, all_records, final):
    """What the logins may not do, and a record sent twice."""
    finals = {raw for raw, _ in final}
    earlier = next((raw, c) for raw, c in all_records if raw not in finals)   # a run's line written again later
    dup_sql, dup_vars = insert_script([row_of(*earlier)])
    new = dict(final[0][1], run_id='00000000-0000-4000-8000-000000000001')
    new_sql, new_vars = insert_script([row_of(b'x\r\n', new)])
    cases = [  # login, statement, variables, SQLSTATE
        (pgcluster.STATION, dup_sql, dup_vars, '23505'),
        (pgcluster.STATION, 'ALTER TABLE kv_runs ADD COLUMN extra int', (), '42501'),
        (pgcluster.STATION, 'DELETE FROM kv_runs', (), '42501'),
        (pgcluster.STATION, "UPDATE kv_runs SET detail = 'x'", (), '42501'),
        (pgcluster.STATION, 'TRUNCATE kv_runs', (), '42501'),
        (pgcluster.STATION, 'DROP TABLE kv_runs', (), '42501'),
        (pgcluster.STATION, 'CREATE TABLE kv_extra (x int)', (), '42501'),
        (pgcluster.STATION, 'INSERT INTO kv_schema_version (version) VALUES (2)', (), '42501'),
        (pgcluster.STATION, 'SELECT count(*) FROM kv_failures', (), '42501'),
        (pgcluster.READER, new_sql, new_vars, '42501'),
        (pgcluster.READER, 'DELETE FROM kv_runs', (), '42501'),
    ]
    for role, sql, variables, state in cases:
        check('%s: %s' % (role, sql[:60]), sqlstate(db, role, sql, variables), state)


def check_received_at(db, final):
    """A station cannot set when its record arrived."""
    row = dict(row_of(b'y\r\n', dict(final[0][1], run_id='00000000-0000-4000-8000-000000000002')),
               received_at='2000-01-01T00:00:00.000Z')
    sql, variables = insert_script([row])
    check('a station sends received_at', sqlstate(db, pgcluster.STATION, sql, variables), '00000')
    got = query(db, pgcluster.STATION, "SELECT received_at > now() - interval '1 hour' FROM kv_runs "
                                       "WHERE run_id = '00000000-0000-4000-8000-000000000002'")
    check('received_at is the server\'s', got, [['t']])


def check_checker(db, work, journals):
    """check_rows.py, the station tests' judge of what reached the database:
    the rows stored here pass; a changed cell, a line written otherwise,
    empty text stored for an empty cell, a run without a row, an offset in a
    history row and a count not met are each named, by run and column."""
    import check_rows as checker   # here, not above: it imports this file

    def judged(paths, *options):
        out = io.StringIO()
        rc = checker.main(['check_rows.py', str(db.port)] + paths + list(options), out)
        return rc, out.getvalue().splitlines()

    n = len(final_records(journals))
    check('check_rows on the journals sent', judged(journals, '--expect', str(n)),
          (0, ['check_rows: %d runs equal' % n]))

    base = journals[1]   # runs-b.csv, read last: its runs' last lines are theirs
    with open(base, 'rb') as f:
        data = f.read()
    runs = final_records([base])
    (raw1, c1), (raw2, c2), (raw3, c3) = [(r, c) for r, c in runs if c['board_id']][:3]
    station = fixture.cell('station', c3['station']).encode('utf-8')
    missing = dict(c1, run_id='00000000-0000-4000-8000-000000000003')
    blank = dict(next(c for _, c in runs if c['outcome'] == 'verified'), run_id='00000000-0000-4000-8000-000000000004')
    blank_raw = fixture.line(blank).encode('utf-8')
    sql, variables = insert_script([dict(row_of(blank_raw, blank), failed_stage='')])
    db.psql(sql, role=pgcluster.STATION, variables=variables)
    edited = data
    for old, new in [(raw1, fixture.line(dict(c1, detail='changed')).encode('utf-8')),
                     (raw2, fixture.line(dict(c2, board_id='SN-0000')).encode('utf-8')),
                     (raw3, raw3.replace(b',%s,' % station, b',"%s",' % station, 1))]:   # the same cells
        head, _, tail = edited.rpartition(old)
        edited = head + new + tail
    edited += fixture.line(missing).encode('utf-8') + blank_raw
    cases = [  # what, journal, options, (run, column) named
        ('a changed cell, board id, a line written otherwise, a run without a row, empty text for an empty cell',
         edited, (), {(c1['run_id'], 'detail'), (c1['run_id'], 'record_sha256'), (c2['run_id'], 'board_id'),
                      (c2['run_id'], 'board_key'), (c2['run_id'], 'record_sha256'), (c3['run_id'], 'line'),
                      (c3['run_id'], 'record_sha256'), (missing['run_id'], 'row'), (blank['run_id'], 'failed_stage')}),
        ('offsets in history rows, a count not met', data, ('--history', '--expect', str(len(runs) + 1)),
         {(c['run_id'], 'station_utc_offset_minutes') for _, c in runs} | {('journals', 'runs')}),
    ]
    os.makedirs(os.path.join(work, 'checker'), exist_ok=True)
    for i, (what, journal, options, named) in enumerate(cases):
        path = os.path.join(work, 'checker', 'runs-%d.csv' % i)
        with open(path, 'wb') as f:
            f.write(journal)
        rc, lines = judged([path], *options)
        got = {m.groups() for m in (re.match(r'(?:run )?(\S+): (\w+): got ', ln) for ln in lines) if m}
        check('check_rows finds %s' % what, (rc, got, lines[-1:]),
              (1, named, ['check_rows: FAILED (%d problems)' % len(named)]))


def migration_step():
    """The step to schema version 2 that docs/sql/README.md shows."""
    with open(os.path.join(SOURCE, 'docs', 'sql', 'README.md'), encoding='utf-8') as f:
        m = re.search(r'```sql\n(.*?)```', f.read(), re.S)
    return m.group(1) if m else 'no step shown'


def check_later_version(db, final):
    """docs/sql/README.md's step to version 2, applied: a station of version 1
    still inserts, naming only its own columns, and the views answer as before."""
    answers = lambda: query(db, pgcluster.READER, 'SELECT %s' % ', '.join(
        '(SELECT json_agg(v ORDER BY v::text) FROM %s v)' % v for v in ('kv_run_class', 'kv_first_pass_yield',
                                                                         'kv_failures')))
    before = answers()
    db.psql(migration_step())
    check('the schema version a station reads after the step',
          query(db, pgcluster.STATION, 'SELECT max(version) FROM kv_schema_version'), [['2']])
    check('the views after the step', answers(), before)
    cells = dict(next(c for _, c in final if c['outcome'] == 'verified'),
                 run_id='00000000-0000-4000-8000-000000000005', board_id='SN-V2')
    raw = fixture.line(cells).encode('utf-8')
    sql, variables = insert_script([row_of(raw, cells)])
    check('a version 1 station inserts after the step', sqlstate(db, pgcluster.STATION, sql, variables), '00000')
    check('its row', stored_lines(db, [cells['run_id']]), {cells['run_id']: raw.decode('utf-8')})
    check('its run in kv_run_class', query(db, pgcluster.READER, "SELECT run_class FROM kv_run_class WHERE run_id = "
                                                                "'%s'" % cells['run_id']), [['verified']])


def main(argv):
    t0 = time.monotonic()
    exe = os.path.abspath(argv[1] if len(argv) > 1 else os.path.join(SOURCE, 'build-x64', 'Smpl_Kelvane.exe'))
    work = os.path.abspath(argv[2] if len(argv) > 2 else os.path.join(tempfile.gettempdir(), 'kv-schema-test'))
    os.makedirs(work, exist_ok=True)
    journals = fixture.write_journals(os.path.join(work, 'journals'))[:2]   # runs-a.csv, runs-b.csv
    header = journal_records(journals[0])[0]
    all_records = [r for j in journals for r in journal_records(j)[1]]
    final = final_records(journals)
    starts = windows(final)

    # The reports take a few seconds of Wine: made while the server starts.
    reports = {}
    maker = threading.Thread(target=make_reports, args=(exe, journals, starts, work, reports))
    have_exe = os.path.exists(exe)
    if have_exe:
        maker.start()
    else:
        check('the x64 build is there (build it first)', exe, 'an executable')

    db = pgcluster.Cluster(os.path.join(work, 'pg'))
    try:
        db.start()
        check_columns(db, header)
        # Each run as the readers take it (its last whole line), inserted as a station would.
        sql, variables = insert_script([row_of(raw, cells) for raw, cells in final])
        db.psql(sql, role=pgcluster.STATION, variables=variables)

        if have_exe:
            maker.join()
            broken = {i: reports.get(i, 'not made') for i in range(len(starts))
                      if not reports.get(i, '').endswith('.html')}
            check('reports made', broken, {})
            if not broken:
                want_y, want_f, want_p = report_figures(reports)
                got_y, got_f, got_p = view_figures(db, starts)
                check('kv_first_pass_yield: (window, station, local hour): (first runs, verified)', got_y, want_y)
                check('kv_failures: (window, stage, reason): runs', got_f, want_f)
                check('first-pass yield of each window, %', got_p, want_p)
                print('compared %d first-pass points and %d failure bars of %d reports with the views'
                      % (len(want_y), len(want_f), len(starts)))

        hostile_journal, hostile = hostile_rows(work)
        sql, variables = insert_script([row_of(raw, cells) for raw, cells in hostile])
        db.psql(sql, role=pgcluster.STATION, variables=variables)
        check_refusals(db, all_records, final)
        check_rows(db, final + hostile)
        check_received_at(db, final)
        check_checker(db, work, journals + [hostile_journal])
        check_later_version(db, final)   # last: it changes the schema
    except pgcluster.ClusterError as e:
        check('the database answers', str(e), 'no error')
    finally:
        db.clean()
        if have_exe and maker.is_alive():
            maker.join()
    print('%s in %.1f s' % ('passed' if not FAILED else '%d checks failed' % len(FAILED), time.monotonic() - t0))
    return 1 if FAILED else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
