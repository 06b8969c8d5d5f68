"""Compares two release folders made from one commit, file by file, and says
where they differ: for the executable, the PE header and each section; for
the ZIP, each entry (order, name, time, attributes, data). Also looks for the
build folders' paths inside each executable. Exits 1 on any difference.
    compare.py RELEASE_A RELEASE_B [BUILD_PATH...]"""
import hashlib
import os
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pe import PeFile  # noqa: E402

EXE = 'Smpl_Kelvane/Smpl_Kelvane.exe'


def _sha(data):
    return hashlib.sha256(data).hexdigest()


def pe_differences(a, b):
    pa, pb = PeFile(a), PeFile(b)
    out = []
    if pa.timestamp or pb.timestamp:
        out.append(f'PE header time stamps: {pa.timestamp:#x} and {pb.timestamp:#x} (0 expected)')
    stamps = [s for s in pa.resource_timestamps() + pb.resource_timestamps() if s]
    if stamps:
        out.append(f'resource directories carry time stamps: {sorted(set(stamps))}')
    if a[:pa.header_end] != b[:pb.header_end]:
        out.append('PE headers differ')
    sa = {s[0]: a[s[2]:s[2] + s[3]] for s in pa.sections}
    sb = {s[0]: b[s[2]:s[2] + s[3]] for s in pb.sections}
    for name in sorted(set(sa) | set(sb)):
        if sa.get(name) != sb.get(name):
            out.append(f'section {name} differs ({len(sa.get(name, b""))} and {len(sb.get(name, b""))} bytes)')
    if not out and a != b:
        out.append('bytes outside the header and the sections differ')
    return out


def zip_differences(a, b):
    with zipfile.ZipFile(a) as za, zipfile.ZipFile(b) as zb:
        ia, ib = za.infolist(), zb.infolist()
        out = []
        if [i.filename for i in ia] != [i.filename for i in ib]:
            out.append(f'entries differ in name or order: {[i.filename for i in ia]} and {[i.filename for i in ib]}')
        eb = {i.filename: i for i in ib}
        for x in ia:
            y = eb.get(x.filename)
            if y is None:
                continue
            for what in ('date_time', 'external_attr', 'create_system', 'compress_type', 'flag_bits', 'extra'):
                if getattr(x, what) != getattr(y, what):
                    out.append(f'{x.filename}: {what} {getattr(x, what)!r} and {getattr(y, what)!r}')
            if za.read(x) != zb.read(y):
                out.append(f'{x.filename}: content differs')
            elif x.compress_size != y.compress_size:
                out.append(f'{x.filename}: same content, compressed differently')
        return out


def main():
    a_dir, b_dir, paths = sys.argv[1], sys.argv[2], sys.argv[3:]
    names = sorted(n for n in os.listdir(a_dir) if os.path.isfile(os.path.join(a_dir, n)))
    names += sorted(f'Smpl_Kelvane/{n}' for n in os.listdir(os.path.join(a_dir, 'Smpl_Kelvane'))
                    if os.path.isfile(os.path.join(a_dir, 'Smpl_Kelvane', n)))
    differing = 0
    for name in names:
        with open(os.path.join(a_dir, name), 'rb') as f:
            a = f.read()
        try:
            with open(os.path.join(b_dir, name), 'rb') as f:
                b = f.read()
        except FileNotFoundError:
            print(f'DIFFERENT  {name}: missing in {b_dir}')
            differing += 1
            continue
        found = []
        if name == EXE:
            found = pe_differences(a, b)
            for data, where in ((a, a_dir), (b, b_dir)):
                for p in paths:
                    if p.encode() in data or p.encode('utf-16-le') in data:
                        found.append(f'the executable of {where} holds the build path {p}')
        elif name.endswith('.zip') and a != b:
            found = zip_differences(os.path.join(a_dir, name), os.path.join(b_dir, name))
        if a != b and not found:
            found = ['content differs']
        if found:
            differing += 1
            print(f'DIFFERENT  {name}')
            for line in found:
                print(f'           {line}')
        else:
            print(f'identical  {name}  sha256 {_sha(a)}')
    print(f'{len(names) - differing} of {len(names)} files identical')
    sys.exit(1 if differing else 0)


if __name__ == '__main__':
    main()
