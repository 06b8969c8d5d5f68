"""Makes the operator's package from a built executable: the folder
Smpl_Kelvane/ (the executable, the sample usbubp.ini, the guide, the batch
file, THIRD-PARTY-NOTICES.txt, the bill of materials and the three empty
image folders), Smpl_Kelvane-<version>.zip of it, and SHA256SUMS of the ZIP
and the executable. The version and the commit are read from the
executable's version resource, so the names follow the build.

The ZIP is the same bytes whoever makes it, wherever and whenever: entries
in name order, each with the commit's time (UTC) and fixed attributes.

    package.py --build BUILD_DIR [--exe SHIPPED] --source CHECKOUT --out DIR
BUILD_DIR is the product's build: its Smpl_Kelvane.exe as built (unsigned),
the linker's map, the texts in package-files/ and the list of the programs
that built it in build-tools.txt. SHIPPED is the executable to pack, when it
is not the one built (the signed one)."""
import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import inventory  # noqa: E402
import notices  # noqa: E402
import sbom  # noqa: E402
import spdx_check  # noqa: E402
from pe import PeFile  # noqa: E402

ROOT = 'Smpl_Kelvane'
DOCS = ('usbubp.ini', 'operator-guide.txt', 'flash-line.cmd', 'station.cmd', 'sample-report.html')
IMAGE_FOLDERS = ('USBUBP', 'ImageWriter', 'output')
DOS_EPOCH = 315532800   # 1980-01-01, the earliest time a ZIP entry can hold


def commit_time(source, revision):
    if 'SOURCE_DATE_EPOCH' in os.environ:
        return int(os.environ['SOURCE_DATE_EPOCH'])
    commit = revision.split('-')[0]
    out = subprocess.run(['git', '-C', source, 'show', '-s', '--format=%ct', commit],
                         capture_output=True, text=True)
    if out.returncode != 0:
        raise SystemExit(f'no time for commit {revision!r}: not in {source}, and SOURCE_DATE_EPOCH is not set')
    return int(out.stdout)


def write_zip(path, base, epoch):
    """Packs base/ROOT into path: names sorted, the commit's time, 644 files and 755 folders."""
    stamp = time.gmtime(max(epoch, DOS_EPOCH))[:6]
    names = []
    for folder, dirs, files in os.walk(os.path.join(base, ROOT)):
        rel = os.path.relpath(folder, base).replace(os.sep, '/')
        names.append(rel + '/')
        names += [f'{rel}/{f}' for f in files]
    with zipfile.ZipFile(path, 'w') as zf:
        for name in sorted(names):
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.create_system = 3   # Unix, so the attributes below are read as modes
            if name.endswith('/'):
                info.external_attr = (0o40755 << 16) | 0x10   # and the MS-DOS folder bit
                zf.writestr(info, b'')
            else:
                info.external_attr = 0o100644 << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                with open(os.path.join(base, name), 'rb') as f:
                    zf.writestr(info, f.read(), compresslevel=9)


def sha256(path):
    with open(path, 'rb') as f:
        return hashlib.sha256(f.read()).hexdigest()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    ap.add_argument('--build', required=True, help="the product's build folder")
    ap.add_argument('--exe', help='the executable to ship, when not the one built')
    ap.add_argument('--source', required=True, help='the checkout the executable was built from')
    ap.add_argument('--map', help="the linker's map (default: the build's)")
    ap.add_argument('--out', required=True)
    args = ap.parse_args()
    built = os.path.join(args.build, 'Smpl_Kelvane.exe')
    docs = os.path.join(args.build, 'package-files')

    with open(built, 'rb') as f:
        unsigned = f.read()
    strings = PeFile(unsigned).version_strings()
    version, revision = strings.get('FileVersion'), strings.get('SourceRevision')
    if not version or not revision:
        raise SystemExit(f'{built} has no FileVersion or SourceRevision in its version resource')
    epoch = commit_time(args.source, revision)

    libraries = inventory.runtime_libraries(args.map or os.path.join(args.build, 'Smpl_Kelvane.map'), args.build)
    with open(os.path.join(args.build, 'build-tools.txt')) as f:
        tools = inventory.tool_packages(f.read().split())

    tree = os.path.join(args.out, ROOT)
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(tree)
    for folder in IMAGE_FOLDERS:
        os.mkdir(os.path.join(tree, folder))
    shutil.copyfile(args.exe or built, os.path.join(tree, 'Smpl_Kelvane.exe'))
    for doc in DOCS:
        shutil.copyfile(os.path.join(docs, doc), os.path.join(tree, doc))
    notices.write(os.path.join(tree, 'THIRD-PARTY-NOTICES.txt'), ROOT, version, libraries)
    bom = sbom.document(version, revision, epoch, unsigned, libraries, tools)
    faults = spdx_check.check(bom)
    if faults:
        raise SystemExit('the bill of materials is not valid SPDX 2.3:\n  ' + '\n  '.join(faults))
    sbom.write(os.path.join(tree, f'{ROOT}.spdx.json'), bom)

    zip_name = f'{ROOT}-{version}.zip'
    write_zip(os.path.join(args.out, zip_name), args.out, epoch)
    with open(os.path.join(args.out, 'SHA256SUMS'), 'w', newline='\n') as f:
        for name in (zip_name, f'{ROOT}/Smpl_Kelvane.exe'):
            f.write(f'{sha256(os.path.join(args.out, name))}  {name}\n')
    print(f'package: {os.path.join(args.out, zip_name)} (version {version}, commit {revision})')


if __name__ == '__main__':
    main()
