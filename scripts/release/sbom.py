"""The bill of materials, an SPDX 2.3 JSON document: the executable (with the
checksums of its unsigned form), the commit it was built from, the runtime
libraries linked into it and the tools that built it, at their exact Debian
package versions, with their licences. It holds nothing that differs between
two builds of one commit: 'created' is the commit's time, and the namespace
is made of the version and the commit."""
import hashlib
import json
import re
import subprocess
import time

import notices

SUPPLIER = 'Organization: Smpl_Kelvane developers'
COPYRIGHT = 'Copyright (C) 2026 Smpl_Kelvane developers'
# Debian's licence names that are on the SPDX licence list; others become
# LicenseRef- entries with the text the copyright file gives.
SPDX_IDS = {'ZPL-2.1': 'ZPL-2.1', 'expat': 'MIT', 'BSD-3-clause': 'BSD-3-Clause', 'ISC': 'ISC'}


def _spdx_id(text):
    return re.sub(r'[^A-Za-z0-9.]+', '-', text.replace('+', 'plus')).strip('-')


def _licence_ref(short):
    return SPDX_IDS.get(short, 'LicenseRef-' + _spdx_id(short))


def _purl(package, version, arch):
    quoted = version.replace('%', '%25').replace('+', '%2B').replace(':', '%3A')
    return f'pkg:deb/debian/{package}@{quoted}?arch={arch}'


def _arch(package):
    return subprocess.run(['dpkg-query', '-W', '-f=${Architecture}', package],
                          capture_output=True, text=True, check=True).stdout


def _tool_licence(package):
    """GPL-3.0-or-later when the package's copyright file says so, else NOASSERTION."""
    with open(f'/usr/share/doc/{package}/copyright', encoding='utf-8') as f:
        text = ' '.join(f.read().split())
    said = re.search(r'either version 3,? (of the License, )?or \(at your option\) any later version', text)
    return 'GPL-3.0-or-later' if said else 'NOASSERTION'


def document(version, commit, epoch, unsigned_exe, libraries, tools):
    created = time.strftime('%Y-%m-%dT%H:%M:%SZ', time.gmtime(epoch))
    sha1 = hashlib.sha1(unsigned_exe).hexdigest()
    exe_id, product_id = 'SPDXRef-File-Smpl-Kelvane.exe', 'SPDXRef-Package-Smpl-Kelvane'
    packages = [{
        'name': 'Smpl_Kelvane',
        'SPDXID': product_id,
        'versionInfo': version,
        'supplier': SUPPLIER,
        'downloadLocation': 'NOASSERTION',
        'filesAnalyzed': True,
        'packageVerificationCode': {'packageVerificationCodeValue': hashlib.sha1(sha1.encode()).hexdigest()},
        'sourceInfo': f'built from commit {commit} of the Smpl_Kelvane repository',
        'licenseConcluded': 'NOASSERTION',
        'licenseDeclared': 'NOASSERTION',
        'copyrightText': COPYRIGHT,
        'primaryPackagePurpose': 'APPLICATION',
    }]
    files = [{
        'fileName': './Smpl_Kelvane/Smpl_Kelvane.exe',
        'SPDXID': exe_id,
        'fileTypes': ['BINARY'],
        'checksums': [{'algorithm': 'SHA1', 'checksumValue': sha1},
                      {'algorithm': 'SHA256', 'checksumValue': hashlib.sha256(unsigned_exe).hexdigest()}],
        'licenseConcluded': 'NOASSERTION',
        'copyrightText': COPYRIGHT,
        'comment': 'Checksums of the executable as built, before any Authenticode signature is added; '
                   'SHA256SUMS beside the ZIP gives those of the file shipped.',
    }]
    relationships = [
        {'spdxElementId': 'SPDXRef-DOCUMENT', 'relationshipType': 'DESCRIBES', 'relatedSpdxElement': product_id},
        {'spdxElementId': product_id, 'relationshipType': 'CONTAINS', 'relatedSpdxElement': exe_id},
    ]
    extracted = {}
    for lib in libraries:
        lib_id = 'SPDXRef-Runtime-' + _spdx_id(lib.name)
        shorts = notices.spdx_licences(lib)
        expression = ' AND '.join(s if lib.licence == 'gcc-exception' else _licence_ref(s) for s in shorts)
        if lib.licence != 'gcc-exception':
            for _, _, texts in notices.mingw_stanzas(lib):
                for short, body in texts:
                    if short not in SPDX_IDS:
                        extracted.setdefault(_licence_ref(short), body)
        packages.append({
            'name': lib.name,
            'SPDXID': lib_id,
            'versionInfo': lib.version,
            'supplier': 'Organization: Debian',
            'downloadLocation': 'NOASSERTION',
            'filesAnalyzed': False,
            'sourceInfo': f'linked statically from {", ".join(sorted(lib.files))} '
                          f'of the Debian package {lib.package} {lib.version}',
            'licenseConcluded': expression,
            'licenseDeclared': expression,
            'copyrightText': 'NOASSERTION',
            'comment': f'Licence as stated in {lib.copyright_file}; see THIRD-PARTY-NOTICES.txt.',
            'externalRefs': [{'referenceCategory': 'PACKAGE-MANAGER', 'referenceType': 'purl',
                              'referenceLocator': _purl(lib.package, lib.version, _arch(lib.package))}],
            'primaryPackagePurpose': 'LIBRARY',
        })
        relationships.append({'spdxElementId': exe_id, 'relationshipType': 'STATIC_LINK', 'relatedSpdxElement': lib_id})
    for package, package_version in tools:
        tool_id = 'SPDXRef-Tool-' + _spdx_id(package)
        licence = _tool_licence(package)
        packages.append({
            'name': package,
            'SPDXID': tool_id,
            'versionInfo': package_version,
            'supplier': 'Organization: Debian',
            'downloadLocation': 'NOASSERTION',
            'filesAnalyzed': False,
            'licenseConcluded': licence,
            'licenseDeclared': licence,
            'copyrightText': 'NOASSERTION',
            'comment': f'Build tool; licence as stated in /usr/share/doc/{package}/copyright.',
            'externalRefs': [{'referenceCategory': 'PACKAGE-MANAGER', 'referenceType': 'purl',
                              'referenceLocator': _purl(package, package_version, _arch(package))}],
            'primaryPackagePurpose': 'APPLICATION',
        })
        relationships.append({'spdxElementId': tool_id, 'relationshipType': 'BUILD_TOOL_OF', 'relatedSpdxElement': exe_id})
    return {
        'spdxVersion': 'SPDX-2.3',
        'dataLicense': 'CC0-1.0',
        'SPDXID': 'SPDXRef-DOCUMENT',
        'name': f'Smpl_Kelvane-{version}',
        'documentNamespace': f'https://spdx.org/spdxdocs/Smpl_Kelvane-{version}-{commit}',
        'creationInfo': {'created': created, 'creators': [SUPPLIER, f'Tool: Smpl_Kelvane-release-{version}']},
        'comment': f'Smpl_Kelvane {version}, built from commit {commit}.',
        'packages': packages,
        'files': files,
        'relationships': relationships,
        'hasExtractedLicensingInfos': [{'licenseId': ref, 'extractedText': text} for ref, text in sorted(extracted.items())],
    }


def write(path, doc):
    with open(path, 'w', encoding='utf-8', newline='\n') as f:
        f.write(json.dumps(doc, indent=2, ensure_ascii=False) + '\n')
