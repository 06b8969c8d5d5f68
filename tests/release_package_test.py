"""The operator's package as scripts/release/package.py makes it from the
build: its ZIP (entries, times, modes, the same bytes when made elsewhere),
SHA256SUMS, the third-party notices, the bill of materials, and the SPDX
check that guards the latter.
    release_package_test.py BUILD_DIR SOURCE_DIR PROJECT_VERSION"""
import copy
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

BUILD, SOURCE, VERSION = sys.argv[1:4]
sys.path.insert(0, os.path.join(SOURCE, 'scripts', 'release'))
import spdx_check  # noqa: E402
from pe import PeFile  # noqa: E402

PACKAGE = os.path.join(SOURCE, 'scripts', 'release', 'package.py')
EXE = os.path.join(BUILD, 'Smpl_Kelvane.exe')
ZIP = f'Smpl_Kelvane-{VERSION}.zip'


def package(out, build=BUILD, map_file=None, **popen):
    extra = ['--map', map_file] if map_file else []
    return subprocess.run([sys.executable, PACKAGE, '--build', build, '--source', SOURCE, '--out', out, *extra],
                          capture_output=True, text=True, **popen)


def read(path):
    with open(path, 'rb') as f:
        return f.read()


def dpkg_version(package):
    return subprocess.run(['dpkg-query', '-W', '-f=${Version}', package], capture_output=True, text=True).stdout


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix='kv-package-')
        cls.a, cls.b = os.path.join(cls.tmp, 'a'), os.path.join(cls.tmp, 'another', 'place')
        made = package(cls.a)
        assert made.returncode == 0, made.stderr
        # Elsewhere, later, in another time zone and umask, from a copy of the
        # build whose files have other times and modes.
        build = os.path.join(cls.tmp, 'copy-of-the-build')
        os.makedirs(os.path.join(build, 'package-files'))
        for name in ('Smpl_Kelvane.exe', 'Smpl_Kelvane.map', 'build-tools.txt') + tuple(
                os.path.join('package-files', n) for n in os.listdir(os.path.join(BUILD, 'package-files'))):
            shutil.copyfile(os.path.join(BUILD, name), os.path.join(build, name))
            os.chmod(os.path.join(build, name), 0o600)
            os.utime(os.path.join(build, name), (1e9, 1e9))
        time.sleep(2)
        made = package(cls.b, build, env=dict(os.environ, TZ='Pacific/Kiritimati'), preexec_fn=lambda: os.umask(0o077))
        assert made.returncode == 0, made.stderr
        revision = PeFile(read(EXE)).version_strings()['SourceRevision']
        cls.revision = revision
        cls.commit_time = int(subprocess.run(['git', '-C', SOURCE, 'show', '-s', '--format=%ct', revision.split('-')[0]],
                                             capture_output=True, text=True, check=True).stdout)
        with open(os.path.join(cls.a, 'Smpl_Kelvane', 'Smpl_Kelvane.spdx.json'), encoding='utf-8') as f:
            cls.bom = json.load(f)
        with open(os.path.join(cls.a, 'Smpl_Kelvane', 'THIRD-PARTY-NOTICES.txt'), 'rb') as f:
            cls.notices = f.read().decode('utf-8')

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def test_zip_holds_the_package_in_name_order_with_the_commit_time_and_fixed_modes(self):
        with zipfile.ZipFile(os.path.join(self.a, ZIP)) as z:
            entries = z.infolist()
            self.assertEqual([e.filename for e in entries], [
                'Smpl_Kelvane/', 'Smpl_Kelvane/ImageWriter/', 'Smpl_Kelvane/Smpl_Kelvane.exe',
                'Smpl_Kelvane/Smpl_Kelvane.spdx.json', 'Smpl_Kelvane/THIRD-PARTY-NOTICES.txt', 'Smpl_Kelvane/USBUBP/',
                'Smpl_Kelvane/flash-line.cmd', 'Smpl_Kelvane/operator-guide.txt', 'Smpl_Kelvane/output/',
                'Smpl_Kelvane/sample-report.html', 'Smpl_Kelvane/station.cmd', 'Smpl_Kelvane/usbubp.ini'])
            stamp = time.gmtime(self.commit_time)
            for e in entries:
                self.assertEqual(e.date_time, stamp[:5] + (stamp[5] // 2 * 2,), e.filename)
                self.assertEqual(e.external_attr >> 16, 0o40755 if e.is_dir() else 0o100644, e.filename)
            self.assertEqual(z.read('Smpl_Kelvane/Smpl_Kelvane.exe'), read(EXE))

    def test_same_bytes_from_another_folder_time_zone_and_umask(self):
        for name in (ZIP, 'SHA256SUMS'):
            self.assertEqual(read(os.path.join(self.a, name)), read(os.path.join(self.b, name)), name)

    def test_version_names_the_zip_and_is_the_file_version(self):
        self.assertEqual(PeFile(read(EXE)).version_strings()['FileVersion'], VERSION)
        self.assertTrue(os.path.isfile(os.path.join(self.a, ZIP)))

    def test_sha256sums_cover_the_zip_and_the_executable(self):
        with open(os.path.join(self.a, 'SHA256SUMS')) as f:
            self.assertEqual([l.split('  ', 1)[1] for l in f.read().splitlines()],
                             [ZIP, 'Smpl_Kelvane/Smpl_Kelvane.exe'])
        check = subprocess.run(['sha256sum', '-c', 'SHA256SUMS'], cwd=self.a, capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)

    def test_notices_say_for_each_linked_library_what_applies_quoting_the_debian_texts(self):
        self.assertNotIn('\n', self.notices.replace('\r\n', ''), 'Windows line ends throughout')
        text = self.notices.replace('\r\n', '\n')
        for library, package, applies in (
                ('libstdc++', 'g++-mingw-w64-i686-posix', 'EXCEPTION - no notice required'),
                ('libgcc', 'gcc-mingw-w64-i686-posix', 'EXCEPTION - no notice required'),
                ('winpthreads', 'mingw-w64-i686-dev', 'NOTICE REQUIRED'),
                ('MinGW-w64 C runtime', 'mingw-w64-i686-dev', 'NOTICE REQUIRED')):
            section = re.search(rf'^{re.escape(library)}\n\n(.*?)(?=^====|\Z)', text, re.M | re.S)
            self.assertIsNotNone(section, library)
            self.assertIn(f'Debian package:  {package} {dpkg_version(package)}', section.group(1))
            self.assertIn(f'What applies:    {applies}', section.group(1))
        with open('/usr/share/doc/mingw-w64-i686-dev/copyright') as f:
            expat = re.search(r'^License: expat\n((?: .*\n)+)', f.read(), re.M).group(1)
        self.assertIn(' '.join(expat.replace(' .\n', '').split()), ' '.join(text.split()))
        self.assertIn('GCC RUNTIME LIBRARY EXCEPTION\n\nVersion 3.1, 31 March 2009', text)

    def test_bill_of_materials(self):
        self.assertEqual(spdx_check.check(self.bom), [])
        exe = next(f for f in self.bom['files'] if f['fileName'].endswith('/Smpl_Kelvane.exe'))
        self.assertIn({'algorithm': 'SHA256', 'checksumValue': hashlib.sha256(read(EXE)).hexdigest()},
                      exe['checksums'])
        self.assertIn('before any Authenticode signature', exe['comment'])
        self.assertEqual(self.bom['creationInfo']['created'], time.strftime('%Y-%m-%dT%H:%M:%SZ', time.gmtime(self.commit_time)))
        self.assertTrue(self.bom['documentNamespace'].endswith(f'Smpl_Kelvane-{VERSION}-{self.revision}'))
        packages = {p['name']: p for p in self.bom['packages']}
        self.assertIn(self.revision, packages['Smpl_Kelvane']['sourceInfo'])
        for name, package in (('libstdc++', 'g++-mingw-w64-i686-posix'), ('libgcc', 'gcc-mingw-w64-i686-posix'),
                              ('winpthreads', 'mingw-w64-i686-dev'), ('MinGW-w64 C runtime', 'mingw-w64-i686-dev'),
                              ('binutils-mingw-w64-i686', 'binutils-mingw-w64-i686')):
            self.assertEqual(packages[name]['versionInfo'], dpkg_version(package), name)
            self.assertNotEqual(packages[name]['licenseDeclared'], 'NOASSERTION', name)
        linked = {r['relatedSpdxElement'] for r in self.bom['relationships'] if r['relationshipType'] == 'STATIC_LINK'}
        self.assertEqual(len(linked), 4)

    def test_a_linked_library_with_no_licence_rule_stops_the_package(self):
        # libquadmath is LGPL, outside GCC's exception: linking it must not pass unnoticed.
        map_file = os.path.join(self.tmp, 'quadmath.map')
        shutil.copyfile(os.path.join(BUILD, 'Smpl_Kelvane.map'), map_file)
        with open(map_file, 'a') as f:
            f.write('/usr/lib/gcc/i686-w64-mingw32/12-posix/libquadmath.a(quadmath_snprintf.o)\n')
        out = os.path.join(self.tmp, 'quadmath')
        made = package(out, map_file=map_file)
        self.assertNotEqual(made.returncode, 0)
        self.assertIn('libquadmath.a', made.stderr)
        self.assertFalse(os.path.exists(os.path.join(out, ZIP)))

    def test_comparison_passes_the_same_release_and_names_what_differs(self):
        compare = [sys.executable, os.path.join(SOURCE, 'scripts', 'release', 'compare.py')]
        same = subprocess.run(compare + [self.a, self.b], capture_output=True, text=True)
        self.assertEqual(same.returncode, 0, same.stdout)
        # A copy whose executable has a link time and whose ZIP has another time.
        c = os.path.join(self.tmp, 'differs')
        shutil.copytree(self.b, c)
        exe = os.path.join(c, 'Smpl_Kelvane', 'Smpl_Kelvane.exe')
        data = bytearray(read(exe))
        pe = int.from_bytes(data[0x3C:0x40], 'little')
        data[pe + 8:pe + 12] = (0x6500AA01).to_bytes(4, 'little')
        with open(exe, 'wb') as f:
            f.write(data)
        sys.path.insert(0, os.path.join(SOURCE, 'scripts', 'release'))
        import package as packer
        packer.write_zip(os.path.join(c, ZIP), c, self.commit_time + 3600)
        differs = subprocess.run(compare + [self.a, c], capture_output=True, text=True)
        self.assertEqual(differs.returncode, 1, differs.stdout)
        self.assertIn('PE header time stamps: 0x0 and 0x6500aa01', differs.stdout)
        self.assertIn('Smpl_Kelvane/Smpl_Kelvane.exe: content differs', differs.stdout)
        self.assertIn('Smpl_Kelvane/usbubp.ini: date_time', differs.stdout)

    def test_spdx_check_finds_each_fault(self):
        def drop(key):
            return lambda d: d.pop(key)

        def relate_to_nothing(d):
            d['relationships'][0]['relatedSpdxElement'] = 'SPDXRef-Nowhere'

        def no_sha1(d):
            d['files'][0]['checksums'] = [c for c in d['files'][0]['checksums'] if c['algorithm'] != 'SHA1']

        def wrong_code(d):
            d['packages'][0]['packageVerificationCode']['packageVerificationCodeValue'] = '0' * 40

        def undefined_ref(d):
            d['hasExtractedLicensingInfos'] = [e for e in d['hasExtractedLicensingInfos'] if e['licenseId'] != 'LicenseRef-Lucent']

        def bad_id(d):
            d['packages'][1]['SPDXID'] = 'SPDXRef-lib_stdc'

        cases = [
            ('no namespace', drop('documentNamespace'), 'lacks documentNamespace'),
            ('local time', lambda d: d['creationInfo'].update(created='2026-12-17 12:00:00'), 'created'),
            ('unknown field', lambda d: d['packages'][0].update(version='1'), 'version is no field'),
            ('dangling reference', relate_to_nothing, 'names no element'),
            ('file without SHA1', no_sha1, 'SHA1'),
            ('wrong verification code', wrong_code, 'packageVerificationCode'),
            ('undefined licence', undefined_ref, 'LicenseRef-Lucent'),
            ('identifier with _', bad_id, 'not an SPDX identifier'),
            ('describes nothing', lambda d: d['relationships'].pop(0), 'DESCRIBES nothing'),
        ]
        for name, mutate, expected in cases:
            with self.subTest(name):
                doc = copy.deepcopy(self.bom)
                mutate(doc)
                faults = spdx_check.check(doc)
                self.assertTrue(any(expected in f for f in faults), faults)


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1], verbosity=2)
