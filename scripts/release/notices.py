"""THIRD-PARTY-NOTICES.txt: each runtime library linked into the executable,
whether its licence asks for a notice with binaries or an exception makes one
unnecessary, and the licence text, quoted from the Debian package's copyright
file as installed."""
import fnmatch
import re

RULE = '=' * 76


def _read(path):
    with open(path, encoding='utf-8') as f:
        return f.read()


def dep5_paragraphs(text):
    """Paragraphs of a machine-readable copyright file as {field: value}."""
    paragraphs = []
    for block in re.split(r'\n[ \t]*\n', text):
        fields, key = {}, None
        for line in block.splitlines():
            if line[:1] in (' ', '\t') and key:
                fields[key] += '\n' + line
            elif ':' in line:
                key, _, value = line.partition(':')
                fields[key] = value.strip()
        if fields:
            paragraphs.append(fields)
    return paragraphs


def _licence_texts(name, stanza, standalone):
    """The text of each licence a stanza names (inline, or its own paragraph),
    with the full text where the copyright file points to common-licenses."""
    first, _, inline = stanza['License'].partition('\n')
    texts = []
    if inline.strip():
        texts.append((first.strip(), inline))
    else:
        for short in re.split(r'\s+(?:and|or)\s+', first.strip()):
            if short not in standalone:
                raise SystemExit(f'{name}: the copyright file gives no text for licence {short}')
            texts.append((short, standalone[short]))
    out = []
    for short, text in texts:
        body = '\n'.join('' if l.strip() == '.' else l[1:] if l.startswith(' ') else l for l in text.splitlines())
        for full in re.findall(r'/usr/share/common-licenses/[\w.+-]+', body):
            body += '\n\n' + _read(full)
        out.append((short, body.strip('\n')))
    return out


def mingw_stanzas(lib):
    """The stanzas of the copyright file that cover what was linked of the
    library: the package-wide one, every one for a whole folder of its
    sources or for one of its headers, and every one for a file that was linked."""
    paragraphs = dep5_paragraphs(_read(lib.copyright_file))
    standalone = {p['License'].split('\n')[0].strip(): p['License'].partition('\n')[2]
                  for p in paragraphs if 'License' in p and 'Files' not in p}
    chosen = []
    for p in paragraphs:
        if 'Files' not in p:
            continue
        patterns = p['Files'].split()
        mine = [f for f in patterns if f.startswith(lib.licence) and '/test' not in f]
        wanted = patterns == ['*'] or any(
            f.endswith(('/*', '.h')) or any(fnmatch.fnmatch(m + ext, f.rsplit('/', 1)[1])
                                    for m in lib.members for ext in ('.c', '.S', '.cpp'))
            for f in mine)
        if wanted:
            chosen.append((mine or patterns, p.get('Copyright', ''), _licence_texts(lib.name, p, standalone)))
    if len(chosen) < 2:
        raise SystemExit(f'{lib.copyright_file} has no stanza for {lib.licence}')
    return chosen


def gcc_exception(lib):
    """The copyright file's statement that the library is under the GCC
    Runtime Library Exception, and the exception's text."""
    text = _read(lib.copyright_file)
    # Its paragraph, a blank line, then the indented list of libraries.
    listed = re.search(r'The following runtime libraries are licensed[^\n]*\n(?:[^\n]+\n)*\n(?:[ \t]+[^\n]*\n)+', text)
    exception = re.search(r'GCC RUNTIME LIBRARY EXCEPTION\n.*?requirements of the license of GCC\.\n', text, re.S)
    if not listed or not exception:
        raise SystemExit(f'{lib.copyright_file} does not state the GCC Runtime Library Exception as expected')
    if not re.search(r'^\s+- ' + re.escape(lib.name) + r'(?!\w)', listed.group(0), re.M):
        raise SystemExit(f'{lib.copyright_file} does not list {lib.name} under the exception')
    return listed.group(0).strip('\n'), exception.group(0).strip('\n')


def spdx_licences(lib):
    """The Debian licence names that apply to what was linked (for the bill of materials)."""
    if lib.licence == 'gcc-exception':
        return ['GPL-3.0-or-later WITH GCC-exception-3.1']
    return sorted({short for _, _, texts in mingw_stanzas(lib) for short, _ in texts})


def write(path, product, version, libraries):
    out = [f'THIRD-PARTY NOTICES FOR {product} {version}', '',
           f'{product}.exe is linked statically with the runtime libraries below, as',
           'Debian 12 installs them with the MinGW-w64 cross-compiler. For each, this',
           'file says which applies: a licence whose notice must travel with the',
           'executable (the notice follows), or an exception that makes a notice',
           'unnecessary (the exception follows). All texts are quoted from the Debian',
           'package\'s copyright file named with the library.', '']
    for lib in libraries:
        out += [RULE, lib.name, '',
                f'  Linked from:     {", ".join(sorted(lib.files))}',
                f'  Debian package:  {lib.package} {lib.version}',
                f'  Copyright file:  {lib.copyright_file}']
        if lib.licence == 'gcc-exception':
            listed, exception = gcc_exception(lib)
            out += ['  What applies:    EXCEPTION - no notice required. The library is under the',
                    '                   GNU GPL version 3 or later with the GCC Runtime Library',
                    '                   Exception 3.1; the executable was compiled by GCC alone',
                    '                   (an Eligible Compilation Process), so the exception lets',
                    '                   it be conveyed under terms of our choice.', '',
                    listed, '', exception, '']
        else:
            out += ['  What applies:    NOTICE REQUIRED. These licences ask that their notice',
                    '                   travel with binaries; here it is, stanza by stanza.', '']
            for files, copyright_, texts in mingw_stanzas(lib):
                out += ['Files:     ' + '\n           '.join(files), 'Copyright: ' + copyright_]
                for short, body in texts:
                    out += [f'License:   {short}', body]
                out.append('')
    text = '\n'.join(out).rstrip('\n') + '\n'
    with open(path, 'w', encoding='utf-8', newline='\r\n') as f:   # Windows line ends, for Notepad
        f.write(text)
