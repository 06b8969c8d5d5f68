"""The shift report (/report=) end to end: the executable under Wine reads two
journals written as the program writes them (tests/report/fixture.py), and
the report's figures, image sets, stations and failed boards are read back
from its DOM and compared with an independent computation
(tests/report/figures.py). Chromium then shows that no journal value became
markup, and prints the report: each chart on a page of its own, no text under
8 pt, pictures of the pages kept in WORK_DIR/pages. The charts' series
colours must stay apart for red-green colour blindness and in grey. Last,
the exit codes of switches, dates and files that cannot be used.
    report_test.py EXE SOURCE_DIR WORK_DIR
EXE is the x64 build; WINE_RUN_PREFIX names the Wine prefix (scripts/wine-run.sh)."""
import itertools
import os
import re
import shutil
import subprocess
import sys
import time
import unittest
import urllib.parse
from datetime import datetime, timezone
from html.parser import HTMLParser
from zoneinfo import ZoneInfo

EXE, SOURCE, WORK = (os.path.abspath(a) for a in sys.argv[1:4])
del sys.argv[1:4]
sys.dont_write_bytecode = True   # no __pycache__ left in the source tree
sys.path.insert(0, os.path.join(SOURCE, 'tests', 'report'))
import figures  # noqa: E402
import fixture  # noqa: E402

# The program runs with TZ=UTC (local time = UTC); so does the computation it is compared with.
os.environ['TZ'] = 'UTC'
time.tzset()
RUNNER = os.path.join(SOURCE, 'scripts', 'wine-run.sh')
JOURNALS = [os.path.join(WORK, 'journals', 'runs-a.csv'), os.path.join(WORK, 'journals', 'runs-b.csv')]
REPORT = os.path.join(WORK, 'report.html')
EMPTY = os.path.join(WORK, 'empty.html')
CLOCK_CHANGE = os.path.join(WORK, 'clock-change.html')
BERLIN = ZoneInfo('Europe/Berlin')
MANY = os.path.join(WORK, 'many-failures.html')
TITLES = ['Boards per hour per station', 'First-pass yield per station per hour', 'Failures by stage and reason',
          'Cycle time', 'Device speed per stage and station']
CSP = "default-src 'none'; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'"
MIN_PT = 8.0
CHROMIUM = ['chromium', '--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
            '--no-first-run']


def win(path):
    return 'Z:' + os.path.abspath(path).replace('/', '\\')


def utc(text):
    return datetime.strptime(text, '%Y-%m-%d').replace(tzinfo=timezone.utc)


# --- The executable -------------------------------------------------------

def kelvane(name, *switches, tz='UTC'):
    """Runs the program with switches in time zone tz; its exit code. A start
    that never ends is a box waiting for someone, which /report must never show."""
    with open(os.path.join(WORK, name + '.out'), 'wb') as out, open(os.path.join(WORK, name + '.err'), 'wb') as err:
        p = subprocess.Popen([RUNNER, EXE, *switches], stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                             env=dict(os.environ, TZ=tz))
        try:
            return p.wait(timeout=120)
        except subprocess.TimeoutExpired:
            p.terminate()   # the runner ends the program it started
            p.wait()
            return 'no end within 120 s (a message box?)'


# --- Reading HTML ---------------------------------------------------------

VOID = {'area', 'base', 'br', 'col', 'embed', 'hr', 'img', 'input', 'link', 'meta', 'source', 'track', 'wbr'}


class Node:
    def __init__(self, tag, attrs, parent):
        self.tag, self.attrs, self.parent, self.children = tag, dict(attrs), parent, []

    def iter(self):
        yield self
        for c in self.children:
            if isinstance(c, Node):
                yield from c.iter()

    def text(self):
        return ''.join(c if isinstance(c, str) else c.text() for c in self.children)

    def find(self, tag):
        return [n for n in self.iter() if n.tag == tag]

    def classes(self):
        return self.attrs.get('class', '').split()


class TreeBuilder(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.root = self.cur = Node('#root', {}, None)

    def handle_starttag(self, tag, attrs):
        node = Node(tag, attrs, self.cur)
        self.cur.children.append(node)
        if tag not in VOID:
            self.cur = node

    def handle_startendtag(self, tag, attrs):
        self.cur.children.append(Node(tag, attrs, self.cur))

    def handle_endtag(self, tag):
        n = self.cur
        while n is not None and n.tag != tag:
            n = n.parent
        if n is not None and n.parent is not None:
            self.cur = n.parent

    def handle_data(self, data):
        self.cur.children.append(data)


def parse(path):
    b = TreeBuilder()
    with open(path, encoding='utf-8') as f:
        b.feed(f.read())
    b.close()
    return b.root


def squash(text):
    return ' '.join(text.split())


def by_id(root, ident):
    found = [n for n in root.iter() if n.attrs.get('id') == ident]
    return found[0] if len(found) == 1 else None


def body_rows(table):
    bodies = table.find('tbody') or [table]
    return [tr for b in bodies for tr in b.find('tr') if tr.find('td')]


def charts(root):
    """(title, svg) of each section.chart."""
    out = []
    for s in root.iter():
        if s.tag == 'section' and 'chart' in s.classes():
            h2, svg = s.find('h2'), s.find('svg')
            out.append((squash(h2[0].text()) if h2 else None, svg[0] if svg else None))
    return out


# --- Colour and size --------------------------------------------------------

# Machado, Oliveira & Fernandes (2009), severity 1.0, on linear RGB.
PROTANOPIA = ((0.152286, 1.052583, -0.204868), (0.114503, 0.786281, 0.099216), (-0.003882, -0.048116, 1.051998))
DEUTERANOPIA = ((0.367322, 0.860646, -0.227968), (0.280085, 0.672501, 0.047413), (-0.011820, 0.042940, 0.968881))
# Two series must differ by this much as the colour blind see them (CIE76 on
# the simulated colours), and by this much in relative luminance on a grey print.
MIN_DELTA_E = 10.0
MIN_GREY = 0.08
NAMED = {'black': '#000000', 'white': '#ffffff', 'gray': '#808080', 'grey': '#808080', 'red': '#ff0000',
         'green': '#008000', 'blue': '#0000ff', 'orange': '#ffa500', 'silver': '#c0c0c0', 'lightgray': '#d3d3d3',
         'lightgrey': '#d3d3d3', 'darkgray': '#a9a9a9', 'darkgrey': '#a9a9a9', 'dimgray': '#696969'}
NO_COLOUR = {'', 'none', 'transparent', 'currentcolor', 'inherit'}


def rgb(text):
    """(r, g, b) 0-255 of a CSS colour; None for no colour; ValueError when unreadable."""
    t = NAMED.get(text.strip().lower(), text.strip().lower())
    if t in NO_COLOUR or t.startswith('url('):
        return None
    m = re.fullmatch(r'#([0-9a-f]{3}|[0-9a-f]{6})', t)
    if m:
        h = m.group(1)
        h = ''.join(c * 2 for c in h) if len(h) == 3 else h
        return tuple(int(h[i:i + 2], 16) for i in (0, 2, 4))
    m = re.fullmatch(r'rgba?\(\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*(,[^)]*)?\)', t)
    if m:
        return tuple(int(m.group(i)) for i in (1, 2, 3))
    raise ValueError('cannot read the colour %r' % text)


def linear(c):
    c /= 255.0
    return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4


def lab(lin):
    r, g, b = lin
    xyz = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b, 0.2126729 * r + 0.7151522 * g + 0.0721750 * b,
           0.0193339 * r + 0.1191920 * g + 0.9503041 * b)
    f = [t ** (1 / 3) if t > 216 / 24389 else (24389 / 27 * t + 16) / 116
         for t in (xyz[0] / 0.95047, xyz[1], xyz[2] / 1.08883)]
    return 116 * f[1] - 16, 500 * (f[0] - f[1]), 200 * (f[1] - f[2])


def simulate(matrix, colour):
    v = [linear(c) for c in colour]
    return tuple(min(1.0, max(0.0, sum(m * x for m, x in zip(row, v)))) for row in matrix)


def luminance(colour):
    r, g, b = (linear(c) for c in colour)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def palette_faults(colours):
    """Pairs of colours that a colour-blind reader or a grey print cannot tell apart."""
    faults = []
    for a, b in itertools.combinations(sorted(set(colours)), 2):
        for name, m in (('deuteranopia', DEUTERANOPIA), ('protanopia', PROTANOPIA)):
            d = sum((x - y) ** 2 for x, y in zip(lab(simulate(m, a)), lab(simulate(m, b)))) ** 0.5
            if d < MIN_DELTA_E:
                faults.append('%s/%s under %s: delta E %.1f < %.0f' % (hexof(a), hexof(b), name, d, MIN_DELTA_E))
        g = abs(luminance(a) - luminance(b))
        if g < MIN_GREY:
            faults.append('%s/%s in grey: luminance apart %.3f < %.2f' % (hexof(a), hexof(b), g, MIN_GREY))
    return faults


def hexof(c):
    return '#%02x%02x%02x' % c


def series_colours(svg):
    """The chromatic fill and stroke colours of an SVG: its series. Greys,
    black and white are axes, grid, text and ground."""
    out = set()
    for n in svg.iter():
        values = [n.attrs.get('fill', ''), n.attrs.get('stroke', '')]
        values += re.findall(r'(?:fill|stroke)\s*:\s*([^;]+)', n.attrs.get('style', ''))
        for v in values:
            c = rgb(v)
            if c and max(c) - min(c) > 24:
                out.add(c)
    return out


KEYWORD_PX = {'xx-small': 9, 'x-small': 10, 'small': 13, 'medium': 16, 'large': 18, 'x-large': 24, 'xx-large': 32}


def font_pt(value):
    """A font size in pt; None when it is relative to another (em, %, smaller)."""
    v = value.strip().lower()
    m = re.fullmatch(r'([0-9.]+)\s*(px|pt)?', v)
    if m:
        return float(m.group(1)) * (0.75 if m.group(2) != 'pt' else 1.0)
    m = re.fullmatch(r'([0-9.]+)\s*rem', v)
    if m:
        return float(m.group(1)) * 12.0
    if v in KEYWORD_PX:
        return KEYWORD_PX[v] * 0.75
    return None


def svg_text_faults(svg):
    """SVG texts without a font size in pt or px (on themselves or what holds
    them), or below 8 pt."""
    faults = []
    for t in svg.find('text'):
        size, n = None, t
        while n is not None and size is None:
            m = re.search(r'font-size\s*:\s*([^;]+)', n.attrs.get('style', ''))
            size = m.group(1) if m else n.attrs.get('font-size')
            n = None if n is svg else n.parent
        label = squash(t.text())[:30]
        if size is None or not re.fullmatch(r'\s*[0-9.]+\s*(px|pt)\s*', size):
            faults.append('%r: font size %r is not in pt or px' % (label, size))
        elif font_pt(size) < MIN_PT - 0.01:
            faults.append('%r: %s is below %g pt' % (label, size.strip(), MIN_PT))
    return faults


def css_font_faults(root):
    """Font sizes of the style sheet and style attributes below 8 pt."""
    css = [s.text() for s in root.find('style')] + [n.attrs['style'] for n in root.iter() if 'style' in n.attrs]
    faults = []
    for value in re.findall(r'font-size\s*:\s*([^;}!]+)', '\n'.join(css)):
        pt = font_pt(value)
        if pt is not None and pt < MIN_PT - 0.01:
            faults.append('font-size: %s is below %g pt' % (value.strip(), MIN_PT))
    for value in re.findall(r'font\s*:\s*(?:[a-z-]+\s+)*([0-9.]+(?:px|pt))', '\n'.join(css)):
        if font_pt(value) < MIN_PT - 0.01:
            faults.append('font: %s is below %g pt' % (value, MIN_PT))
    return faults


# --- Runs made once for all the cases ----------------------------------------

RUN = {}


def setUpModule():
    t0 = time.monotonic()
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(os.path.join(WORK, 'existing-folder'))
    fixture.write_journals(os.path.join(WORK, 'journals'))
    journals = ['/journal=' + win(j) for j in JOURNALS]
    RUN['rc'] = kelvane('report', '/report=' + win(REPORT), '/from=2026-12-17', '/to=2026-12-17', *journals)
    RUN['empty_rc'] = kelvane('empty', '/report=' + win(EMPTY), '/from=2027-01-04', '/to=2027-01-05', *journals)
    RUN['clock_rc'] = kelvane('clock-change', '/report=' + win(CLOCK_CHANGE), '/from=2026-10-25', '/to=2026-10-25',
                              '/journal=' + win(os.path.join(WORK, 'journals', 'runs-clock-change.csv')),
                              tz='Europe/Berlin')
    RUN['many_rc'] = kelvane('many-failures', '/report=' + win(MANY), '/from=2026-12-20', '/to=2026-12-20',
                             '/journal=' + win(os.path.join(WORK, 'journals', 'runs-many-failures.csv')))
    RUN['exits'] = {name: (kelvane(name.replace(' ', '-'), *switches), code, path)
                    for name, switches, code, path in exit_cases(journals)}
    RUN['wine_s'] = time.monotonic() - t0
    if os.path.exists(REPORT):
        t1 = time.monotonic()
        url = 'file://' + urllib.parse.quote(REPORT)
        with open(os.path.join(WORK, 'report.dom.html'), 'wb') as out, \
                open(os.path.join(WORK, 'chromium-dom.err'), 'wb') as err:
            subprocess.run(CHROMIUM + ['--user-data-dir=' + os.path.join(WORK, 'chromium-dom'), '--dump-dom', url],
                           stdout=out, stderr=err, timeout=120)
        with open(os.path.join(WORK, 'chromium-print.err'), 'wb') as err:
            subprocess.run(CHROMIUM + ['--user-data-dir=' + os.path.join(WORK, 'chromium-print'),
                                       '--print-to-pdf=' + os.path.join(WORK, 'report.pdf'), '--no-pdf-header-footer',
                                       url], stdout=err, stderr=err, timeout=120)
        RUN['chromium_s'] = time.monotonic() - t1
    print('Wine starts: %.1f s, Chromium: %.1f s' % (RUN['wine_s'], RUN.get('chromium_s', 0)), file=sys.stderr)


def exit_cases(journals):
    """name, switches, exit code, and a report file that must not be left."""
    out = lambda name: os.path.join(WORK, name + '.html')
    missing = os.path.join(WORK, 'no-such-runs.csv')
    return [
        ('to before from', ['/report=' + win(out('to-before-from')), '/from=2026-12-17T10:00', '/to=2026-12-17T09:30',
                            '/journal=' + win(missing)], 8, out('to-before-from')),  # 8 before the journal's 6
        ('impossible date', ['/report=' + win(out('impossible-date')), '/from=2026-02-30', *journals], 8,
         out('impossible-date')),
        # Started by hand, a refused switch is said in a box; /auto keeps it from waiting.
        ('from without report', ['/auto', '/from=2026-12-17', *journals], 8, None),
        ('report in a missing folder', ['/report=' + win(os.path.join(WORK, 'no-such-folder', 'r.html')),
                                        '/from=2026-12-17', *journals], 10, None),
        ('report is a folder', ['/report=' + win(os.path.join(WORK, 'existing-folder')), '/from=2026-12-17',
                                *journals], 10, None),
        ('journal missing', ['/report=' + win(out('journal-missing')), '/journal=' + win(missing)], 6,
         out('journal-missing')),
    ]


def expected(start='2026-12-17', stop='2026-12-18'):
    return figures.report(JOURNALS, utc(start), utc(stop))


class ReportFigures(unittest.TestCase):
    """The report of 2026-12-17 from both journals says what the journals say."""

    @classmethod
    def setUpClass(cls):
        if RUN['rc'] != 0 or not os.path.exists(REPORT):
            raise AssertionError('the report run ended with %s, report written: %s; see %s/report.err'
                                 % (RUN['rc'], os.path.exists(REPORT), WORK))
        cls.dom = parse(REPORT)
        cls.want = expected()

    def test_figures(self):
        for ident, value in self.want['figures'].items():
            with self.subTest(figure=ident):
                node = by_id(self.dom, ident)
                self.assertIsNotNone(node, 'no single element with id %s' % ident)
                self.assertEqual(node.attrs.get('data-value'), value)

    def test_image_sets(self):
        table = by_id(self.dom, 'image-sets')
        self.assertIsNotNone(table)
        got = []
        for tr in body_rows(table):
            cells = {c: [squash(td.text()) for td in tr.find('td') if c in td.classes()] for c in ('set', 'boards')}
            got.append((cells['set'][0] if cells['set'] else None, cells['boards'][0] if cells['boards'] else None))
        self.assertEqual(sorted(got), self.want['image_sets'])

    def test_stations_and_versions(self):
        self.assertEqual(squash(by_id(self.dom, 'stations').text()), self.want['stations'])
        self.assertEqual(sorted(squash(by_id(self.dom, 'versions').text()).split(', ')), self.want['versions'])

    def test_failed_boards(self):
        table = by_id(self.dom, 'failed-boards')
        self.assertIsNotNone(table)
        got = [[squash(td.text()) for td in tr.find('td')] for tr in body_rows(table)]
        want = [[squash(c) for c in row] for row in self.want['failed_rows']]
        self.assertEqual(len(got), len(want), 'failed runs listed')
        for i, (g, w) in enumerate(zip(got, want)):
            with self.subTest(row=i, time=w[0], serial=w[2]):
                self.assertEqual(g, w)
        self.assertIsNone(by_id(self.dom, 'failed-more'), 'fewer than 500 failed runs need no "more" line')
        self.assertIsNone(by_id(self.dom, 'no-runs'))

    def test_an_empty_range_says_so(self):
        self.assertEqual(RUN['empty_rc'], 0)
        dom = parse(EMPTY)
        self.assertIsNotNone(by_id(dom, 'no-runs'))
        for ident, value in expected('2027-01-04', '2027-01-06')['figures'].items():
            with self.subTest(figure=ident):
                node = by_id(dom, ident)
                self.assertEqual(node.attrs.get('data-value'), value)
                if value == '' and ident.endswith('yield'):
                    self.assertIn('\u2013', node.text())
        self.assertEqual(body_rows(by_id(dom, 'failed-boards')) if by_id(dom, 'failed-boards') else [], [])


    def test_local_days_across_a_clock_change(self):
        """The day the clocks go back has 25 hours; the failed runs' times are local."""
        self.assertEqual(RUN['clock_rc'], 0)
        dom = parse(CLOCK_CHANGE)
        want = figures.report([os.path.join(WORK, 'journals', 'runs-clock-change.csv')],
                              datetime(2026, 10, 25, tzinfo=BERLIN), datetime(2026, 10, 26, tzinfo=BERLIN), BERLIN)
        for ident in ('boards', 'runs', 'first-pass-yield', 'final-yield'):
            with self.subTest(figure=ident):
                self.assertEqual(by_id(dom, ident).attrs.get('data-value'), want['figures'][ident])
        got = [[squash(td.text()) for td in tr.find('td')] for tr in body_rows(by_id(dom, 'failed-boards'))]
        self.assertEqual(got, want['failed_rows'])

    def test_failed_boards_end_at_500(self):
        self.assertEqual(RUN['many_rc'], 0)
        dom = parse(MANY)
        want = figures.report([os.path.join(WORK, 'journals', 'runs-many-failures.csv')], utc('2026-12-20'),
                              utc('2026-12-21'))
        got = [[squash(td.text()) for td in tr.find('td')] for tr in body_rows(by_id(dom, 'failed-boards'))]
        self.assertEqual(len(got), 500)
        self.assertEqual(got, want['failed_rows'], 'the 500 oldest, oldest first')
        more = by_id(dom, 'failed-more')
        self.assertIsNotNone(more)
        self.assertIn('%d more' % want['failed_more'], squash(more.text()))


def as_sample(html):
    """The report as the package carries it: the journals by their names, and
    the making's time and PC fixed, so that it changes only with the report."""
    html = re.sub(r'(<tr><td>Journals</td><td>)(.*?)(</td></tr>)',
                  lambda m: m.group(1) + '<br>'.join(p.split('\\')[-1] for p in m.group(2).split('<br>')) + m.group(3),
                  html)
    return re.sub(r'<span id="made">[^<]*</span>', '<span id="made">2026-12-18 06:05 on LINE1-PC</span>', html)


class PackagedSample(unittest.TestCase):
    """docs/sample-report.html, which the package carries, is what this build
    makes of the fixture; KV_SAMPLE_UPDATE=1 writes it anew."""

    def test_sample_is_this_builds_report(self):
        with open(REPORT, encoding='utf-8') as f:
            made = as_sample(f.read())
        sample = os.path.join(SOURCE, 'docs', 'sample-report.html')
        if os.environ.get('KV_SAMPLE_UPDATE') == '1':
            with open(sample, 'w', encoding='utf-8', newline='') as f:
                f.write(made)
        with open(sample, encoding='utf-8', newline='') as f:
            self.assertEqual(f.read(), made, 'docs/sample-report.html is not what this build makes; '
                                              'KV_SAMPLE_UPDATE=1 ctest -R kv_report writes it anew')


class ReportIsInert(unittest.TestCase):
    """The report fetches nothing and runs nothing, whatever the journal held."""

    @classmethod
    def setUpClass(cls):
        if not os.path.exists(REPORT):
            raise AssertionError('no report was written')
        with open(REPORT, encoding='utf-8') as f:
            cls.raw = f.read()
        cls.dom = parse(REPORT)

    def test_no_script_and_no_url(self):
        found = re.search(r'.{0,40}(<script|javascript:|@import|http-equiv\s*=\s*"?refresh).{0,40}', self.raw, re.I)
        self.assertIsNone(found, found and found.group(0))
        for n in self.dom.iter():
            for name, value in n.attrs.items():
                if name in ('src', 'href', 'xlink:href', 'action', 'formaction', 'srcset', 'poster', 'data'):
                    with self.subTest(element=n.tag, attribute=name):
                        self.assertTrue((value or '').startswith('#'), 'points outside: %r' % value)
        for url in re.findall(r'url\(\s*[\'"]?([^\'")]*)', self.raw):
            self.assertTrue(url.startswith('#'), 'a style fetches %r' % url)

    def test_content_security_policy(self):
        head = self.dom.find('head')
        metas = [m for m in (head[0].find('meta') if head else [])
                 if m.attrs.get('http-equiv', '').lower() == 'content-security-policy']
        self.assertEqual([squash(m.attrs.get('content', '')) for m in metas], [CSP])

    def test_hostile_values_stay_text_in_the_browser(self):
        path = os.path.join(WORK, 'report.dom.html')
        self.assertGreater(os.path.getsize(path) if os.path.exists(path) else 0, 0,
                           'Chromium dumped no DOM (see chromium-dom.err)')
        dom = parse(path)
        tags = {n.tag for n in dom.iter()}
        self.assertFalse(tags & {'img', 'script', 'iframe', 'object', 'embed'}, 'elements made from journal values')
        handlers = [(n.tag, a) for n in dom.iter() for a in n.attrs if a.startswith('on')]
        self.assertEqual(handlers, [])
        text = dom.text()
        for value in (fixture.XSS_SERIAL, fixture.XSS_DETAIL, fixture.FORMULA_SERIAL, fixture.AMP_SERIAL):
            with self.subTest(value=value):
                self.assertIn(value, text)
        self.assertNotIn("'" + fixture.FORMULA_SERIAL, text, 'the formula guard is shown')


class ReportPrints(unittest.TestCase):
    """Printed on A4 landscape, each chart has a page of its own and no text is below 8 pt."""

    @classmethod
    def setUpClass(cls):
        cls.pdf = os.path.join(WORK, 'report.pdf')
        if not os.path.exists(cls.pdf):
            raise AssertionError('Chromium printed no PDF (see %s/chromium-print.err)' % WORK)
        info = subprocess.run(['pdfinfo', cls.pdf], capture_output=True, text=True).stdout
        cls.pages = int(re.search(r'Pages:\s+(\d+)', info).group(1))
        cls.size = tuple(float(x) for x in re.search(r'Page size:\s+([0-9.]+) x ([0-9.]+)', info).groups())
        cls.lines = [[squash(ln) for ln in subprocess.run(['pdftotext', '-f', str(p), '-l', str(p), cls.pdf, '-'],
                                                          capture_output=True, text=True).stdout.splitlines()]
                     for p in range(1, cls.pages + 1)]
        shots = os.path.join(WORK, 'pages')
        os.makedirs(shots, exist_ok=True)
        subprocess.run(['pdftoppm', '-png', '-r', '50', cls.pdf, os.path.join(shots, 'page')], check=True)

    def test_a4_landscape(self):
        self.assertAlmostEqual(self.size[0], 841.9, delta=1)
        self.assertAlmostEqual(self.size[1], 595.3, delta=1)

    def test_each_chart_on_a_page_of_its_own(self):
        for title in TITLES:
            with self.subTest(chart=title):
                pages = [p + 1 for p, lines in enumerate(self.lines) if title in lines]
                self.assertEqual(len(pages), 1, 'pages with the title as a line: %s' % pages)
                others = [o for o in TITLES if o != title and o in self.lines[pages[0] - 1]]
                self.assertEqual(others, [], 'on page %d with it' % pages[0])

    def test_no_text_below_8pt(self):
        xml = subprocess.run(['pdftohtml', '-xml', '-i', '-stdout', '-zoom', '3', self.pdf],
                             capture_output=True, text=True).stdout
        faults = []
        for page in re.finditer(r'<page number="(\d+)"[^>]* height="(\d+)"[^>]*>(.*?)</page>', xml, re.S):
            scale = float(page.group(2)) / self.size[1]   # pdftohtml's own zoom, whatever it took
            sizes = {m.group(1): float(m.group(2)) / scale
                     for m in re.finditer(r'<fontspec id="(\d+)" size="(-?\d+)"', xml)}
            for m in re.finditer(r'<text [^>]*font="(\d+)"[^>]*>(.*?)</text>', page.group(3)):
                pt = sizes[m.group(1)]
                # pdftohtml rounds sizes to whole units of its zoom.
                if pt < MIN_PT - 0.5 / scale:
                    faults.append('page %s: %.1f pt: %s' % (page.group(1), pt, re.sub('<[^>]+>', '', m.group(2))))
        self.assertIn('fontspec', xml)
        self.assertEqual(faults, [])


class ChartsReadable(unittest.TestCase):
    """The charts' colours and sizes, read from the report's SVG."""

    @classmethod
    def setUpClass(cls):
        if not os.path.exists(REPORT):
            raise AssertionError('no report was written')
        cls.charts = charts(parse(REPORT))

    def test_the_five_charts(self):
        self.assertEqual(sorted(t for t, _ in self.charts), sorted(TITLES))
        self.assertTrue(all(svg is not None for _, svg in self.charts), 'a chart without an inline svg')

    def test_series_colours_stay_apart(self):
        most = 0
        for title, svg in self.charts:
            if svg is None:
                continue
            with self.subTest(chart=title):
                colours = series_colours(svg)
                most = max(most, len(colours))
                self.assertEqual(palette_faults(colours), [])
        self.assertGreaterEqual(most, 2, 'no chart tells two series apart by colour: nothing was checked')

    def test_text_sizes(self):
        for title, svg in self.charts:
            if svg is not None:
                with self.subTest(chart=title):
                    self.assertEqual(svg_text_faults(svg), [])
        self.assertEqual(css_font_faults(parse(REPORT)), [])


class Checkers(unittest.TestCase):
    """The colour and size checks themselves, on hand-made SVG."""

    def svg(self, body):
        b = TreeBuilder()
        b.feed('<svg viewBox="0 0 100 50">%s</svg>' % body)
        return b.root.find('svg')[0]

    def test_palette(self):
        cases = [  # fills, what must be said (empty: nothing)
            (['#0072b2', '#e69f00', '#009e73', '#333333', 'white'], []),
            (['#d62728', '#2ca02c'], ['under deuteranopia']),       # red and green
            (['#1f77b4', '#d62728'], ['in grey']),                  # blue and red of one luminance
            (['rgb(255,0,0)', '#ff0000', 'none', '#f00'], []),      # one colour written three ways
        ]
        for fills, said in cases:
            with self.subTest(fills=fills):
                svg = self.svg(''.join('<rect fill="%s"/>' % f for f in fills))
                faults = ' '.join(palette_faults(series_colours(svg)))
                for s in said:
                    self.assertIn(s, faults)
                if not said:
                    self.assertEqual(faults, '')

    def test_text_size(self):
        cases = [('<text font-size="8pt">a</text><text style="font-size: 11px">b</text>', 0),
                 ('<g font-size="10.67px"><text>a</text></g>', 0),
                 ('<text font-size="7.5pt">a</text><text font-size="10px">b</text>', 2),
                 ('<text font-size="12">a</text><text>b</text>', 2)]
        for body, faults in cases:
            with self.subTest(svg=body):
                self.assertEqual(len(svg_text_faults(self.svg(body))), faults)
        b = TreeBuilder()
        b.feed('<style>p { font-size: 9px } h2 { font: bold 14pt sans-serif }</style><p style="font-size:x-small">')
        self.assertEqual(len(css_font_faults(b.root)), 2)


class ExitCodes(unittest.TestCase):
    def test_refusals(self):
        for name, (rc, code, path) in RUN['exits'].items():
            with self.subTest(case=name):
                self.assertEqual(rc, code)
                if path:
                    self.assertFalse(os.path.exists(path), 'a report was written')


if __name__ == '__main__':
    unittest.main(verbosity=2)
