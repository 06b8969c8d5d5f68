"""scripts/release.sh's output folder: it replaces only a folder it made
itself (new, empty, stamped by it, or exactly what an earlier release left),
refuses anything else before it builds, and takes a relative folder from the
caller's folder. And the README's signing recipe: the key and its password
end up outside the checkout, which stays clean.
    release_script_test.py SOURCE_DIR

The script runs from a copy in an uncommitted checkout: a folder it accepts
takes it as far as its refusal to release a changed checkout, so no case
builds anything."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.abspath(sys.argv[1])
OUTDIR_SH = os.path.join(SOURCE, 'scripts', 'release', 'outdir.sh')

OURS = '# Made by scripts/release.sh\nmade-by=scripts/release.sh\nproject=Smpl_Kelvane\nversion=1.0.0.0\ncommit=ab12\n'
EARLIER = {'Smpl_Kelvane-1.0.0.0.zip': 'zip', 'SHA256SUMS': 'sums', 'Smpl_Kelvane/Smpl_Kelvane.exe': 'exe',
           'Smpl_Kelvane/output/': None}

# name, what the folder holds (None: no folder; a name ending in '/' is a
# folder), whether the script takes it, what it says.
FOLDERS = [
    ('new', None, True, 'a new folder'),
    ('empty', {}, True, 'an empty folder'),
    ('earlier release, before the stamp', EARLIER, True, 'an earlier release (Smpl_Kelvane-1.0.0.0.zip'),
    ('earlier release, stamped', dict(EARLIER, **{'RELEASE-STAMP': OURS}), True, 'an earlier release (1.0.0.0, commit ab12)'),
    ('stamped, cut short', {'RELEASE-STAMP': OURS, 'Smpl_Kelvane/': None}, True, 'an earlier release (1.0.0.0'),
    ('downloads with checksums of another project',
     {'SHA256SUMS': 'other', 'thesis.pdf': 'years', 'photos/cat.jpg': 'cat'}, False,
     'besides those it holds: photos thesis.pdf'),
    ('checksums alone', {'SHA256SUMS': 'other'}, False, 'was not made by this script'),
    ('earlier release and a file of someone', dict(EARLIER, **{'notes.txt': 'mine'}), False, 'notes.txt'),
    ('earlier release and a hidden file', dict(EARLIER, **{'.git/HEAD': 'ref'}), False, '.git'),
    ('two packages', dict(EARLIER, **{'Smpl_Kelvane-0.9.zip': 'zip'}), False, 'was not made by this script'),
    ('stamp of another project', dict(EARLIER, **{'RELEASE-STAMP': OURS.replace('=Smpl_Kelvane', '=Othello')}),
     False, "not this script's for Smpl_Kelvane (project: Othello)"),
    ('stamp of another script', {'RELEASE-STAMP': 'project=Smpl_Kelvane\n', 'SHA256SUMS': 'x'}, False,
     "not this script's"),
    ('stamped, and a file of someone', {'RELEASE-STAMP': OURS, 'SHA256SUMS': 's', 'work.c': 'int'}, False,
     'more that is not one: work.c'),
]


def make_tree(root, files):
    os.makedirs(root, exist_ok=True)
    for name, text in files.items():
        path = os.path.join(root, name)
        os.makedirs(path if text is None else os.path.dirname(path), exist_ok=True)
        if text is not None:
            with open(path, 'w') as f:
                f.write(text)


def snapshot(root):
    """Every path below root with its contents."""
    seen = {}
    for folder, dirs, files in os.walk(root):
        for d in dirs:
            seen[os.path.relpath(os.path.join(folder, d), root) + '/'] = None
        for name in files:
            with open(os.path.join(folder, name), 'rb') as f:
                seen[os.path.relpath(os.path.join(folder, name), root)] = f.read()
    return seen


class ReleaseFolder(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix='kv-release-')
        # A checkout with uncommitted files: the script stops before it builds.
        self.checkout = os.path.join(self.tmp, 'checkout')
        os.makedirs(os.path.join(self.checkout, 'scripts', 'release'))
        shutil.copy(os.path.join(SOURCE, 'scripts', 'release.sh'), os.path.join(self.checkout, 'scripts'))
        shutil.copy(OUTDIR_SH, os.path.join(self.checkout, 'scripts', 'release'))
        subprocess.run(['git', 'init', '-q', self.checkout], check=True)

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def release(self, out, cwd=None):
        return subprocess.run(['bash', os.path.join(self.checkout, 'scripts', 'release.sh'), out],
                              cwd=cwd or self.tmp, capture_output=True, text=True, timeout=60)

    def test_only_a_folder_of_its_own_is_taken_and_nothing_is_removed_before_the_build(self):
        for name, files, taken, says in FOLDERS:
            with self.subTest(name):
                out = os.path.join(self.tmp, 'out')
                shutil.rmtree(out, ignore_errors=True)
                if files is not None:
                    make_tree(out, files)
                before = snapshot(out)
                run = self.release(out)
                self.assertEqual(snapshot(out), before)
                self.assertEqual(os.path.exists(out), files is not None)
                self.assertEqual(sorted(os.listdir(self.tmp)), ['checkout', 'out'] if files is not None else ['checkout'])
                self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
                self.assertIn(says, run.stdout + run.stderr)
                # Taken: on to the next check, the changed checkout.
                self.assertEqual('checkout differs' in run.stderr, taken, run.stderr)
                if not taken:
                    self.assertIn('nothing was removed', run.stderr)

    def test_a_file_and_the_build_folder_are_refused(self):
        target = os.path.join(self.tmp, 'a-file')
        make_tree(self.tmp, {'a-file': 'x'})
        run = self.release(target)
        self.assertEqual(run.returncode, 1)
        self.assertIn('is not a folder', run.stderr)
        run = self.release(os.path.join(self.checkout, 'build-release', 'out'))
        self.assertEqual(run.returncode, 1)
        self.assertIn('makes afresh', run.stderr)

    def test_a_relative_folder_is_taken_from_the_callers_folder(self):
        caller = os.path.join(self.tmp, 'caller')
        # The same name under the checkout holds an earlier release, which
        # would be taken if the name were read from there.
        make_tree(os.path.join(caller, 'rel'), {'SHA256SUMS': 'other', 'report.odt': 'mine'})
        make_tree(os.path.join(self.checkout, 'rel'), EARLIER)
        run = self.release('rel', cwd=caller)
        self.assertEqual(run.returncode, 1)
        self.assertIn(os.path.join(caller, 'rel') + ' was not made by this script', run.stderr)
        self.assertEqual(sorted(os.listdir(os.path.join(caller, 'rel'))), ['SHA256SUMS', 'report.odt'])

        run = self.release('fresh/one', cwd=caller)
        self.assertIn(f'release: {caller}/fresh/one: a new folder', run.stdout)


class ReleaseFolderReplaced(unittest.TestCase):
    """The last step, once the new release is whole beside the folder."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix='kv-release-')
        self.out = os.path.join(self.tmp, 'out')
        self.staged = os.path.join(self.tmp, '.out.new')
        make_tree(self.staged, {'Smpl_Kelvane-1.1.0.0.zip': 'new zip', 'SHA256SUMS': 'new sums',
                                'Smpl_Kelvane/Smpl_Kelvane.exe': 'new exe'})

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def replace(self):
        return subprocess.run(['bash', '-c', '. "$1"; release_dir_stamp "$2" 1.1.0.0 cafe && '
                               'release_dir_replace "$2" "$3" && release_dir_check "$3"', '-', OUTDIR_SH,
                               self.staged, self.out], capture_output=True, text=True, timeout=60)

    def test_an_earlier_release_is_replaced_whole(self):
        for name, files in (('before the stamp', EARLIER), ('stamped', dict(EARLIER, **{'RELEASE-STAMP': OURS})),
                            ('none yet', None)):
            with self.subTest(name):
                shutil.rmtree(self.out, ignore_errors=True)
                if files is not None:
                    make_tree(self.out, files)
                run = self.replace()
                self.assertEqual(run.returncode, 0, run.stderr)
                # The stamp it wrote makes the next release take the folder.
                self.assertEqual(run.stdout, 'an earlier release (1.1.0.0, commit cafe)\n')
                self.assertEqual(sorted(snapshot(self.out)), ['RELEASE-STAMP', 'SHA256SUMS', 'Smpl_Kelvane-1.1.0.0.zip',
                                                             'Smpl_Kelvane/', 'Smpl_Kelvane/Smpl_Kelvane.exe'])
                self.assertEqual(snapshot(self.out)['SHA256SUMS'], b'new sums')
                self.assertEqual(sorted(os.listdir(self.tmp)), ['out'], 'staged or earlier folder left behind')
                shutil.copytree(self.out, self.staged)
                os.remove(os.path.join(self.staged, 'RELEASE-STAMP'))

    def test_a_folder_that_became_someone_elses_during_the_build_is_kept(self):
        make_tree(self.out, dict(EARLIER, **{'notes.txt': 'written while it built'}))
        before = snapshot(self.out)
        run = self.replace()
        self.assertEqual(run.returncode, 1)
        self.assertIn('notes.txt', run.stderr)
        self.assertEqual(snapshot(self.out), before)
        self.assertEqual(sorted(os.listdir(self.tmp)), ['.out.new', 'out'])


def readme_recipe():
    """The indented block of the README that turns a .pfx into the signing files."""
    with open(os.path.join(SOURCE, 'README.md'), encoding='utf-8') as f:
        text = f.read()
    for block in re.findall(r'(?:^(?: {4}.*)?\n)+', text, re.M):
        if 'openssl pkcs12' in block:
            return '\n'.join(line[4:] for line in block.split('\n'))
    raise AssertionError('no signing recipe in the README')


class SigningRecipe(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix='kv-recipe-')
        self.home = os.path.join(self.tmp, 'home')
        self.checkout = os.path.join(self.tmp, 'checkout')
        os.makedirs(self.home)
        # A checkout of the README and the ignore rules as they are now.
        os.makedirs(os.path.join(self.checkout, 'scripts'))
        for name in ('README.md', '.gitignore', 'scripts/release.sh'):
            shutil.copy(os.path.join(SOURCE, name), os.path.join(self.checkout, name))
        git = ['git', '-C', self.checkout, '-c', 'user.name=t', '-c', 'user.email=t@t']
        subprocess.run(git + ['init', '-q'], check=True)
        subprocess.run(git + ['add', '.'], check=True)
        subprocess.run(git + ['commit', '-qm', 'as in the working tree'], check=True)

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def status(self):
        return subprocess.run(['git', '-C', self.checkout, 'status', '--porcelain', '--ignored=no'],
                              capture_output=True, text=True, check=True).stdout

    def test_the_recipe_leaves_the_checkout_clean_and_gives_a_usable_key(self):
        keys = os.path.join(self.tmp, 'made')
        os.makedirs(keys)
        password = 'pfx password'
        subprocess.run(['openssl', 'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=recipe',
                        '-days', '2', '-keyout', os.path.join(keys, 'k'), '-out', os.path.join(keys, 'c')],
                       check=True, capture_output=True)
        # The operator's .pfx, downloaded into the checkout (ignored as *.pfx).
        subprocess.run(['openssl', 'pkcs12', '-export', '-in', os.path.join(keys, 'c'), '-inkey',
                        os.path.join(keys, 'k'), '-out', os.path.join(self.checkout, 'cert.pfx'),
                        '-passout', 'pass:' + password], check=True, capture_output=True)
        run = subprocess.run(['bash', '-ec', readme_recipe() + '\nenv | grep ^KV_SIGN_ | sort'], cwd=self.checkout,
                             input=password + '\n', capture_output=True, text=True, timeout=60,
                             env=dict({k: v for k, v in os.environ.items() if not k.startswith('KV_')}, HOME=self.home))
        self.assertEqual(run.returncode, 0, run.stderr)
        files = dict(line.split('=', 1) for line in run.stdout.split())
        self.assertEqual(sorted(files), ['KV_SIGN_CERT', 'KV_SIGN_KEY', 'KV_SIGN_PASS_FILE'])
        for path in files.values():
            self.assertTrue(path.startswith(self.home + '/'), path)
            self.assertEqual(os.stat(path).st_mode & 0o077, 0, path + ' readable by others')
        self.assertEqual(self.status(), '')
        # The key is encrypted, and its password is the one in the file.
        with open(files['KV_SIGN_KEY']) as f:
            self.assertIn('ENCRYPTED', f.read())
        key = subprocess.run(['openssl', 'pkey', '-in', files['KV_SIGN_KEY'], '-passin',
                              'file:' + files['KV_SIGN_PASS_FILE'], '-noout'], capture_output=True, text=True)
        self.assertEqual(key.returncode, 0, key.stderr)

    def test_keys_and_passwords_written_into_the_checkout_are_not_committed(self):
        make_tree(self.checkout, {'key.pem': 'k', 'cert.pem': 'c', 'sign.pass': 'p', 'scripts/ca.pem': 'c',
                                  'old.pfx': 'x', 'signer.key': 'k'})
        self.assertEqual(self.status(), '')
        # Fixtures that are committed are listed by name, never ignored.
        ignored = subprocess.run(['git', '-C', SOURCE, 'ls-files', '-ci', '--exclude-standard'],
                                 capture_output=True, text=True, check=True).stdout
        self.assertEqual(ignored, '')


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1], verbosity=2)
