"""Two run journals for the shift report's test, written byte for byte as the
program writes runs.csv (BOM, CRLF, quoting, the formula guard), with what a
line's real journals hold: retries across days, refused and cancelled runs,
interrupted runs, power-cut lines, runs written twice, hostile serials.
    fixture.py FOLDER      (or write_journals(folder) when imported)
Writes FOLDER/runs-a.csv and FOLDER/runs-b.csv (read them in that order), and
FOLDER/runs-clock-change.csv (a few runs around a night the clocks go back) and
FOLDER/runs-many-failures.csv (503 failed runs in one day)."""
import hashlib
import os
import sys
from datetime import datetime, timedelta, timezone

COLUMNS = ['run_id', 'started_utc', 'ended_utc', 'outcome', 'failed_stage', 'failed_call', 'return_code',
           'mismatch_offset', 'detail', 'station', 'user', 'tool_version', 'library_sha256']
for _img in ('loader', 'writer', 'disk', 'sysdisk'):
    COLUMNS += [_img + '_file', _img + '_bytes', _img + '_sha256'] + (['writer_target'] if _img == 'writer' else [])
STAGES = ['loader', 'writer', 'disk_write', 'disk_verify', 'sysdisk_write', 'sysdisk_verify']
for _s in STAGES:
    COLUMNS += [_s + '_ms', _s + '_mbps']
COLUMNS.append('board_id')

# Cells the program formats itself (numbers, times): never guarded, never quoted.
RAW = {'run_id', 'started_utc', 'ended_utc', 'return_code', 'mismatch_offset'} | \
      {c for c in COLUMNS if c.endswith(('_bytes', '_ms', '_mbps'))}


def sha(label):
    return hashlib.sha256(label.encode()).hexdigest()


def run_id(n):
    return '%08x-7a3c-4e1f-9b2d-%012x' % (0x5eed0000 + n, n)


IMAGES = {  # name: (file, bytes)
    'loader': ('usbloader.bin', 20480), 'writer': ('imagewriter.bin', 1 << 20),
    'disk': ('userdisk.img', 64 << 20), 'sysdisk': ('sysdisk.img', 32 << 20)}
# Two image sets: the same loader and writer, two user disks.
SETS = {1: {'loader': sha('loader-3.2'), 'writer': sha('writer-3.2'), 'disk': sha('disk-2026w50')},
        2: {'loader': sha('loader-3.2'), 'writer': sha('writer-3.2'), 'disk': sha('disk-2026w51')},
        'rogue': {'loader': sha('loader-3.2'), 'writer': sha('writer-unsigned'), 'disk': sha('disk-2026w50')}}
# Stage times (ms, mbps) per station, so that the speed chart has something to tell apart.
SPEED = {'line1-pc': 1.0, 'line2-pc': 1.25, 'line3-pc': 0.8}
STAGE_BYTES = {'loader': 20480, 'writer': 1 << 20, 'disk_write': 64 << 20, 'disk_verify': 64 << 20,
               'sysdisk_write': 32 << 20, 'sysdisk_verify': 32 << 20}
STAGE_MS = {'loader': 900.0, 'writer': 2600.0, 'disk_write': 15200.0, 'disk_verify': 7600.0,
            'sysdisk_write': 7700.0, 'sysdisk_verify': 3900.0}


def at(text):
    return datetime.strptime(text, '%Y-%m-%dT%H:%M:%S.%f').replace(tzinfo=timezone.utc)


def iso(t):
    return t.strftime('%Y-%m-%dT%H:%M:%S.') + '%03dZ' % (t.microsecond // 1000)


def run(n, start, secs, outcome, station, board='', reached=None, images=('loader', 'writer', 'disk'),
        image_set=1, version='1.1.0.0', **cells):
    """One run's cells. secs None: no end (interrupted). reached: how many
    stages from the loader on were reached (default: all four of a run
    without system disk when verified, none otherwise)."""
    t0 = at(start)
    row = dict.fromkeys(COLUMNS, '')
    row.update(run_id=run_id(n), started_utc=iso(t0), outcome=outcome, station=station, user='operator',
               tool_version=version, library_sha256=sha('Kelvane.dll 2.7'), board_id=board, writer_target='SPI0')
    if secs is not None:
        row['ended_utc'] = iso(t0 + timedelta(seconds=secs))
    for img in ('loader', 'writer', 'disk', 'sysdisk'):
        row[img + '_file'], size = IMAGES[img]
        if img != 'sysdisk' or 'sysdisk' in images:
            row[img + '_bytes'] = str(size)
        if img in images and img in SETS[image_set]:
            row[img + '_sha256'] = SETS[image_set][img]
    if reached is None:
        reached = 4 if outcome == 'verified' else 0
    for i, stage in enumerate(STAGES[:reached]):
        ms = STAGE_MS[stage] * SPEED[station] + 7.125 * n
        row[stage + '_ms'] = '%.3f' % ms
        row[stage + '_mbps'] = '%.2f' % (STAGE_BYTES[stage] / 1e6 / (ms / 1e3))
    row.update(cells)
    return row


def cell(name, text):
    if name in RAW:
        return text
    if text and text[0] in "=+-@\t\r'":
        text = "'" + text
    if any(c in text for c in ',"\r\n'):
        text = '"' + text.replace('"', '""') + '"'
    return text


def line(row):
    return ','.join(cell(c, row[c]) for c in COLUMNS) + '\r\n'


def cut(row, column, keep):
    """The line as a power cut leaves it: ended inside the quoted cell
    `column` after `keep` characters of its text; the appender ends the line."""
    whole = line(row)
    head = ','.join(cell(c, row[c]) for c in COLUMNS[:COLUMNS.index(column)])
    quoted = cell(column, row[column])
    assert quoted.startswith('"') and keep < len(row[column]), 'the cut must fall inside quotes'
    assert whole.startswith(head)
    return head + ',' + quoted[:1 + keep] + '\r\n'


D1, D2 = '2026-12-16T', '2026-12-17T'
XSS_SERIAL = '<img src=x onerror=alert(1)>'
XSS_DETAIL = '"><script>alert(1)</script>'
FORMULA_SERIAL = '=SUM(A1:A9)'
AMP_SERIAL = 'A&amp;"B",C'

# The day before the report's range: first runs of boards retried in range.
DAY1 = [
    run(1, D1 + '09:00:00.000', 95.5, 'verified', 'line1-pc', 'SN-1001', version='1.0.0.0'),
    run(2, D1 + '11:00:00.000', 80.0, 'verify_mismatch', 'line2-pc', 'SN-1002', reached=4,
        failed_stage='disk_verify', failed_call='TQ38M61Read', mismatch_offset='16384',
        detail='Verify Failed! The device differs from userdisk.img at byte 16384'),
    run(3, D1 + '12:00:00.000', 21.0, 'cancelled', 'line1-pc', 'sn-1003', reached=2, failed_stage='writer'),
    run(4, D1 + '13:00:00.000', 0.2, 'library_error', 'line2-pc', 'SN-1004', images=(),
        failed_call='GetProcAddress', detail='Kelvane.dll lacks TQ38M61Open'),
    run(5, D1 + '23:59:59.999', 90.0, 'verified', 'line3-pc', 'SN-1005', version='0.9.0.0'),
]

# In range (2026-12-17), journal a.
A = [
    run(10, D2 + '00:00:00.000', 92.0, 'verified', 'line1-pc', 'SN-2012'),
    run(11, D2 + '08:00:00.000', 95.5, 'verified', 'line1-pc', 'SN-2001'),
    run(12, D2 + '08:10:00.250', 40.25, 'transfer_failed', 'line1-pc', 'SN-2002', reached=3,
        failed_stage='disk_write', failed_call='TQ38M61Write', return_code='-7',
        detail='Write failed at chunk 17, device answered -7'),
    run(13, D2 + '08:20:00.000', 97.0, 'verified', 'line1-pc', 'sn-2002'),
    run(14, D2 + '09:00:00.000', 96.0, 'verified', 'line2-pc', 'SN-1002'),
    run(15, D2 + '09:30:00.000', 30.0, 'transfer_failed', 'line2-pc', 'sn-1003', reached=2,
        images=('loader', 'writer'), failed_stage='writer', failed_call='TQ38M61Program', return_code='5',
        detail='Program failed'),
    run(16, D2 + '10:00:00.000', 131.0, 'verified', 'line2-pc', 'SN-1003', reached=6,
        images=('loader', 'writer', 'disk', 'sysdisk')),
    run(17, D2 + '10:30:00.000', 95.0, 'verified', 'line2-pc', 'SN-1004'),
    run(21, D2 + '11:00:00.000', None, 'interrupted', 'line1-pc', 'SN-2015', images=()),
    run(22, D2 + '11:30:00.000', 94.0, 'verified', 'line2-pc', 'SN-2016'),
    run(37, D2 + '12:00:00.000', 93.0, 'verified', 'line2-pc', 'SN-2014'),
]
# Written twice in journal a: the later whole line is the run's record.
RUN22_FINAL = run(22, D2 + '11:30:00.000', 61.0, 'transfer_failed', 'line2-pc', 'SN-2016', reached=3,
                  failed_stage='disk_write', failed_call='TQ38M61Write', return_code='31',
                  detail='The device stopped answering')
# Cut by a power cut; the first is written whole later (journal b), the second never.
RUN23 = run(23, D2 + '12:10:00.000', 45.0, 'transfer_failed', 'line1-pc', 'SN-2017', reached=3,
            failed_stage='disk_write', failed_call='TQ38M61Write', return_code='5',
            detail='Write failed at chunk 3, device answered 5')
RUN24 = run(24, D2 + '12:30:00.000', 99.0, 'verified', 'line2-pc', 'SN-2099',
            detail='First failure: writer, TQ38M61Program answered 5; retried')
A_LATER = [
    run(25, D2 + '13:00:00.000', 91.0, 'verified', 'line1-pc'),
    run(26, D2 + '13:10:00.000', 92.5, 'verified', 'line1-pc'),
    run(32, D2 + '14:00:00.000', 0.4, 'not_approved', 'line2-pc', 'SN-2008', image_set='rogue',
        failed_stage='writer', detail='imagewriter.bin is not the approved file'),
    run(33, D2 + '15:10:00.000', 0.1, 'library_error', 'line1-pc', 'SN-2007', images=(),
        failed_call='LoadLibraryW', return_code='126', detail='Kelvane.dll could not be loaded'),
    run(34, D2 + '15:30:00.000', 100.0, 'file_error', 'line1-pc', 'SN-2018', reached=4,
        failed_stage='disk_verify', failed_call='ReadFile',
        detail='userdisk.img changed between its download and its read-back:\r\nsize 67108864, now 67108865'),
    run(35, D2 + '16:00:00.000', 40.0, 'cancelled', 'line2-pc', 'SN-2009', reached=3, failed_stage='disk_write'),
    run(36, D2 + '16:10:00.000', 50.0, 'aborted_by_robot', 'line2-pc', 'SN-2019', reached=3),
    run(40, D2 + '17:00:00.000', 95.0, 'verified', 'line3-pc', 'SN-2010', image_set=2, version='1.0.0.0'),
    run(44, D2 + '17:20:00.000', 35.0, 'transfer_failed', 'line1-pc', "'quoted", reached=2,
        images=('loader', 'writer'), failed_stage='writer', failed_call='TQ38M61Program', return_code='9',
        detail='+12 V rail low'),
]

# Journal b: the third station, and what a second journal repeats or completes.
B = [
    run(18, D2 + '08:05:00.000', 88.0, 'verify_mismatch', 'line3-pc', 'SN-2004', reached=4, image_set=2,
        version='1.0.0.0', failed_stage='disk_verify', failed_call='TQ38M61Read', mismatch_offset='524288',
        detail='Verify Failed! The device differs from userdisk.img at byte 524288'),
    run(19, D2 + '08:40:00.000', 62.5, 'device_not_found', 'line3-pc', 'SN-2005', reached=1, images=('loader',),
        image_set=2, version='1.0.0.0', failed_stage='loader', failed_call='TQ38M61Open', return_code='2',
        detail='The device never answered (20 attempts)'),
    run(20, D2 + '09:10:00.000', None, 'interrupted', 'line3-pc', 'SN-2006', images=(), version='1.0.0.0'),
    run(38, D2 + '11:00:00.000', 41.0, 'transfer_failed', 'line3-pc', 'SN-2014', reached=3, image_set=2,
        version='1.0.0.0', failed_stage='disk_write', failed_call='TQ38M61Write', return_code='5',
        detail='Write failed'),
    run(21, D2 + '11:00:00.000', 99.0, 'verified', 'line1-pc', 'SN-2015'),
    RUN23,
    run(27, D2 + '13:20:00.000', 39.0, 'transfer_failed', 'line3-pc', reached=3, image_set=2, version='1.0.0.0',
        failed_stage='disk_write', failed_call='TQ38M61Write', return_code='5', detail='Write failed'),
    run(28, D2 + '14:00:00.000', 42.0, 'transfer_failed', 'line3-pc', XSS_SERIAL, reached=3, image_set=2,
        version='1.0.0.0', failed_stage='disk_write', failed_call='TQ38M61Write', return_code='5',
        detail=XSS_DETAIL),
    run(29, D2 + '14:30:00.000', 87.0, 'verify_mismatch', 'line3-pc', FORMULA_SERIAL, reached=4, image_set=2,
        version='1.0.0.0', failed_stage='disk_verify', failed_call='TQ38M61Read', mismatch_offset='0',
        detail='@SUM differs at byte 0'),
    run(30, D2 + '14:40:00.000', 43.0, 'transfer_failed', 'line3-pc', AMP_SERIAL, reached=3, image_set=2,
        version='1.0.0.0', failed_stage='disk_write', failed_call='TQ38M61Write', return_code='5',
        detail='Chunk &lt;b&gt; 9 & "10", short'),
    run(31, D2 + '14:50:00.000', 96.0, 'verified', 'line3-pc', 'a&amp;"b",c', image_set=2, version='1.0.0.0'),
    run(41, D2 + '15:00:00.000', 0.3, 'file_error', 'line3-pc', images=(), image_set=2, version='1.0.0.0',
        failed_stage='loader', failed_call='CreateFileW', return_code='2',
        detail='usbloader.bin could not be opened'),
    run(40, D2 + '17:00:00.000', 95.0, 'verified', 'line3-pc', 'SN-2010', image_set=2, version='1.0.0.0'),
    run(42, D2 + '23:50:00.000', 44.0, 'transfer_failed', 'line3-pc', 'SN-2011', reached=3, image_set=2,
        version='1.0.0.0', failed_stage='disk_write', failed_call='TQ38M61Write', return_code='5',
        detail='Write failed'),
    # After the range: a later verify of a board that failed in it, and a run at the range's very end.
    run(43, '2026-12-18T00:10:00.000', 95.0, 'verified', 'line3-pc', 'sn-2011', image_set=2, version='1.0.0.0'),
    run(45, '2026-12-18T00:00:00.000', 95.0, 'verified', 'line1-pc', 'SN-2013'),
]


def journal_a():
    out = [line(r) for r in DAY1 + A + [RUN22_FINAL]]
    # The power cut: run 23's line ends inside its detail, and the appender
    # goes on with run 24's, cut too, then run 25's, whole.
    out += [cut(RUN23, 'detail', 17), cut(RUN24, 'detail', 30)]
    out += [line(r) for r in A_LATER]
    return out


def journal_b():
    out = [line(r) for r in B]
    out.insert(3, '\r\n')   # a blank line, as an editor leaves it: not a record
    return out


# Around the night Central Europe's clocks go back (2026-10-25 03:00 CEST =
# 01:00 UTC): its local day has 25 hours, 2026-10-24T22:00Z to 2026-10-25T23:00Z.
CLOCK_CHANGE = [
    run(100, '2026-10-24T21:59:59.000', 90.0, 'verified', 'line1-pc', 'SN-3001'),
    run(101, '2026-10-24T22:00:00.000', 91.0, 'verified', 'line1-pc', 'SN-3002'),
    run(102, '2026-10-25T00:30:00.000', 40.0, 'transfer_failed', 'line1-pc', 'SN-3003', reached=3,
        failed_stage='disk_write', failed_call='TQ38M61Write', return_code='5', detail='Write failed'),
    run(103, '2026-10-25T01:30:00.000', 41.0, 'transfer_failed', 'line1-pc', 'SN-3004', reached=3,
        failed_stage='disk_write', failed_call='TQ38M61Write', return_code='5', detail='Write failed'),
    run(104, '2026-10-25T22:59:59.000', 92.0, 'verified', 'line1-pc', 'SN-3004'),
    run(105, '2026-10-25T23:00:00.000', 93.0, 'verified', 'line1-pc', 'SN-3005'),
]


# A bad day: more failed runs than the report lists (500), one a minute.
MANY_FAILURES = [
    run(1000 + i, '2026-12-20T%02d:%02d:00.000' % divmod(i, 60), 30.0, 'transfer_failed', 'line%d-pc' % (1 + i % 3),
        'SN-9%03d' % i, reached=2, failed_stage='writer', failed_call='TQ38M61Program', return_code=str(i % 7),
        detail='Program failed') for i in range(503)]


def write_journal(path, runs):
    with open(path, 'wb') as f:
        f.write(b'\xef\xbb\xbf' + (','.join(COLUMNS) + '\r\n' + ''.join(line(r) for r in runs)).encode('utf-8'))
    return path


def write_journals(folder):
    os.makedirs(folder, exist_ok=True)
    header = ','.join(COLUMNS) + '\r\n'
    paths = []
    for name, lines in (('runs-a.csv', journal_a()), ('runs-b.csv', journal_b())):
        path = os.path.join(folder, name)
        with open(path, 'wb') as f:
            f.write(b'\xef\xbb\xbf' + (header + ''.join(lines)).encode('utf-8'))
        paths.append(path)
    write_journal(os.path.join(folder, 'runs-clock-change.csv'), CLOCK_CHANGE)
    write_journal(os.path.join(folder, 'runs-many-failures.csv'), MANY_FAILURES)
    return paths


if __name__ == '__main__':
    for p in write_journals(sys.argv[1]):
        print(p)
