"""What went into the executable from outside our sources, read from the
linker's map: each runtime library, the Debian package and exact version it
came from, and the Debian copyright file that states its licence. Also the
packages of the tools that built it."""
import os
import re
import subprocess
from dataclasses import dataclass, field

# Which library a linked toolchain file belongs to, and how its licence
# applies: the GCC runtime under GCC's exception, the MinGW-w64 libraries
# under the copyright file's stanzas for their source folder. A linked file
# that matches none stops the release: its licence has to be looked at first.
RULES = [
    # library, Debian package, linked file, licence
    ('libstdc++', r'g\+\+-mingw-w64-', r'libstdc\+\+\.a', 'gcc-exception'),
    ('libgcc', r'gcc-mingw-w64-', r'libgcc(_eh)?\.a|crt(begin|end)\.o', 'gcc-exception'),
    ('winpthreads', r'mingw-w64-.*-dev', r'lib(win)?pthread\.a', 'mingw-w64-libraries/winpthreads/'),
    ('MinGW-w64 C runtime', r'mingw-w64-.*-dev', r'.*', 'mingw-w64-crt/'),
]


@dataclass
class Library:
    name: str
    package: str
    version: str
    licence: str                                 # 'gcc-exception' or a source folder in the copyright file
    files: list = field(default_factory=list)    # linked archives and objects, by base name
    members: set = field(default_factory=set)    # source names of the archive members linked

    @property
    def copyright_file(self):
        return f'/usr/share/doc/{self.package}/copyright'


def _dpkg_owners(paths):
    out = subprocess.run(['dpkg-query', '-S'] + sorted(paths), capture_output=True, text=True).stdout
    owners = {}
    for line in out.splitlines():
        if line.startswith('diversion '):
            continue
        pkgs, _, path = line.partition(': ')
        owners[path] = pkgs.split(',')[0].strip().split(':')[0]
    missing = set(paths) - set(owners)
    if missing:
        raise SystemExit(f'no Debian package owns {", ".join(sorted(missing))}')
    return owners


def package_version(package):
    out = subprocess.run(['dpkg-query', '-W', '-f=${Version}', package], capture_output=True, text=True)
    if out.returncode != 0 or not out.stdout:
        raise SystemExit(f'package {package} is not installed')
    return out.stdout


def _member_source(member):
    """lib32_libmingwex_a-mingw_pformat.o -> mingw_pformat (automake's object names)."""
    stem = os.path.splitext(member)[0]
    return re.sub(r'^.*?_l?a-', '', stem)


def linked_files(map_path, build_dir):
    """{real path of each toolchain archive or object linked: source names of its members}."""
    linked = {}
    with open(map_path, encoding='utf-8', errors='replace') as f:
        for line in f:
            m = re.match(r'(/[^()\s]+\.a)\(([^)]+)\)', line) or re.match(r'LOAD (/\S+\.o)\s*$', line)
            if not m:
                continue
            path = os.path.realpath(m.group(1))
            if path.startswith(os.path.realpath(build_dir) + os.sep):
                continue
            members = linked.setdefault(path, set())
            if m.lastindex == 2:
                members.add(_member_source(m.group(2)))
    if not linked:
        raise SystemExit(f'{map_path} names no linked library')
    return linked


def runtime_libraries(map_path, build_dir):
    linked = linked_files(map_path, build_dir)
    owners = _dpkg_owners(linked)
    libraries = {}
    for path, members in sorted(linked.items()):
        package, base = owners[path], os.path.basename(path)
        rule = next((r for r in RULES if re.match(r[1], package) and re.fullmatch(r[2], base)), None)
        if rule is None:
            raise SystemExit(f'{path} (package {package}) was linked, and no rule says what licence it is under')
        lib = libraries.get(rule[0])
        if lib is None:
            lib = libraries[rule[0]] = Library(rule[0], package, package_version(package), rule[3])
        elif lib.package != package:
            raise SystemExit(f'{rule[0]} comes from two packages: {lib.package} and {package}')
        lib.files.append(base)
        lib.members |= members
    return [libraries[r[0]] for r in RULES if r[0] in libraries]


def tool_packages(programs):
    """[(package, version)] of the programs that built the executable."""
    paths = set()
    for program in programs:
        found = program if os.sep in program else subprocess.run(
            ['sh', '-c', 'command -v "$1"', 'sh', program], capture_output=True, text=True).stdout.strip()
        if not found:
            raise SystemExit(f'build tool {program} not found')
        paths.add(os.path.realpath(found))
    owners = _dpkg_owners(paths)
    return [(p, package_version(p)) for p in sorted(set(owners.values()))]
