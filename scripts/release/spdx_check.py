"""Checks an SPDX 2.3 JSON document for what the format requires: the fields
each element must have and the only ones it may have, identifiers and their
references, dates, checksums, the package verification code, and a
definition for every LicenseRef used. Prints each fault; exits 1 on any.
    spdx_check.py DOCUMENT.spdx.json"""
import hashlib
import json
import re
import sys

DATE = re.compile(r'^\d{4}-(0[1-9]|1[0-2])-(0[1-9]|[12]\d|3[01])T([01]\d|2[0-3]):[0-5]\d:[0-5]\dZ$')
SPDX_ID = re.compile(r'^SPDXRef-[A-Za-z0-9.-]+$')
AGENT = re.compile(r'^(Person|Organization|Tool): \S')
# object: (required, allowed besides those)
FIELDS = {
    'document': ({'spdxVersion', 'dataLicense', 'SPDXID', 'name', 'documentNamespace', 'creationInfo'},
                 {'comment', 'packages', 'files', 'snippets', 'relationships', 'hasExtractedLicensingInfos',
                  'externalDocumentRefs', 'annotations', 'documentDescribes', '$schema'}),
    'creationInfo': ({'created', 'creators'}, {'comment', 'licenseListVersion'}),
    'package': ({'name', 'SPDXID', 'downloadLocation'},
                {'versionInfo', 'supplier', 'originator', 'filesAnalyzed', 'packageVerificationCode', 'sourceInfo',
                 'licenseConcluded', 'licenseDeclared', 'licenseInfoFromFiles', 'licenseComments', 'copyrightText',
                 'comment', 'externalRefs', 'primaryPackagePurpose', 'checksums', 'homepage', 'summary',
                 'description', 'packageFileName', 'hasFiles', 'attributionTexts', 'annotations',
                 'builtDate', 'releaseDate', 'validUntilDate'}),
    'file': ({'fileName', 'SPDXID', 'checksums'},
             {'fileTypes', 'licenseConcluded', 'licenseInfoInFiles', 'licenseComments', 'copyrightText', 'comment',
              'noticeText', 'fileContributors', 'attributionTexts', 'annotations'}),
    'relationship': ({'spdxElementId', 'relationshipType', 'relatedSpdxElement'}, {'comment'}),
    'checksum': ({'algorithm', 'checksumValue'}, set()),
    'externalRef': ({'referenceCategory', 'referenceType', 'referenceLocator'}, {'comment'}),
    'extractedLicence': ({'licenseId', 'extractedText'}, {'name', 'comment', 'seeAlsos', 'crossRefs'}),
}
RELATIONSHIPS = {'DESCRIBES', 'DESCRIBED_BY', 'CONTAINS', 'CONTAINED_BY', 'STATIC_LINK', 'DYNAMIC_LINK',
                 'BUILD_TOOL_OF', 'GENERATED_FROM', 'GENERATES', 'DEPENDS_ON', 'DEPENDENCY_OF', 'OTHER'}
DIGEST_LENGTH = {'SHA1': 40, 'SHA256': 64, 'SHA512': 128, 'MD5': 32}
PURPOSES = {'OTHER', 'INSTALL', 'ARCHIVE', 'FIRMWARE', 'APPLICATION', 'FRAMEWORK', 'LIBRARY', 'CONTAINER',
            'SOURCE', 'DEVICE', 'OPERATING-SYSTEM', 'FILE'}


def check(doc):
    faults = []

    def fields(obj, kind, where):
        if not isinstance(obj, dict):
            faults.append(f'{where}: not an object')
            return False
        required, allowed = FIELDS[kind]
        for key in sorted(required - obj.keys()):
            faults.append(f'{where}: lacks {key}')
        for key in sorted(obj.keys() - required - allowed):
            faults.append(f'{where}: {key} is no field of a {kind}')
        return True

    def checksums(items, where, need_sha1):
        algorithms = set()
        for i, c in enumerate(items or []):
            if fields(c, 'checksum', f'{where}.checksums[{i}]'):
                algorithms.add(c.get('algorithm'))
                n = DIGEST_LENGTH.get(c.get('algorithm'))
                if n and not re.fullmatch(f'[0-9a-f]{{{n}}}', c.get('checksumValue', '')):
                    faults.append(f'{where}: {c.get("algorithm")} is not {n} lower-case hex digits')
        if need_sha1 and 'SHA1' not in algorithms:
            faults.append(f'{where}: a file needs a SHA1 checksum')

    fields(doc, 'document', 'document')
    if doc.get('spdxVersion') != 'SPDX-2.3':
        faults.append('spdxVersion is not SPDX-2.3')
    if doc.get('dataLicense') != 'CC0-1.0':
        faults.append('dataLicense is not CC0-1.0')
    if doc.get('SPDXID') != 'SPDXRef-DOCUMENT':
        faults.append('the document\'s SPDXID is not SPDXRef-DOCUMENT')
    if not re.match(r'^[a-z][a-z0-9+.-]*://\S+$', doc.get('documentNamespace', '')) or '#' in doc.get('documentNamespace', ''):
        faults.append('documentNamespace is not an absolute URI without a fragment')
    info = doc.get('creationInfo', {})
    if fields(info, 'creationInfo', 'creationInfo'):
        if not DATE.match(info.get('created', '')):
            faults.append('creationInfo.created is not YYYY-MM-DDThh:mm:ssZ')
        if not info.get('creators') or not all(AGENT.match(c) for c in info.get('creators', [])):
            faults.append('creationInfo.creators: none, or one not "Person:", "Organization:" or "Tool:"')

    ids = {'SPDXRef-DOCUMENT'}
    file_sha1 = {}
    for i, f in enumerate(doc.get('files', [])):
        where = f'files[{i}]'
        if fields(f, 'file', where):
            checksums(f.get('checksums'), where, True)
            file_sha1[f.get('SPDXID')] = next((c.get('checksumValue') for c in f.get('checksums', [])
                                               if c.get('algorithm') == 'SHA1'), None)
            ids.add(f.get('SPDXID'))
    packages = {}
    for i, p in enumerate(doc.get('packages', [])):
        where = f'packages[{i}] ({p.get("name")})'
        if fields(p, 'package', where):
            checksums(p.get('checksums'), where, False)
            for j, ref in enumerate(p.get('externalRefs', [])):
                fields(ref, 'externalRef', f'{where}.externalRefs[{j}]')
            if 'primaryPackagePurpose' in p and p['primaryPackagePurpose'] not in PURPOSES:
                faults.append(f'{where}: primaryPackagePurpose {p["primaryPackagePurpose"]} is not one of the format\'s')
            for agent in ('supplier', 'originator'):
                if agent in p and p[agent] != 'NOASSERTION' and not AGENT.match(p[agent]):
                    faults.append(f'{where}: {agent} is not "Person:", "Organization:" or NOASSERTION')
            packages[p.get('SPDXID')] = p
            ids.add(p.get('SPDXID'))
    for element in ids:
        if not SPDX_ID.match(element or ''):
            faults.append(f'{element!r} is not an SPDX identifier (SPDXRef- then letters, digits, ".", "-")')
    if len(ids) != 1 + len(doc.get('files', [])) + len(doc.get('packages', [])):
        faults.append('two elements share an SPDXID')

    contained = {}
    for i, r in enumerate(doc.get('relationships', [])):
        where = f'relationships[{i}]'
        if not fields(r, 'relationship', where):
            continue
        if r.get('relationshipType') not in RELATIONSHIPS:
            faults.append(f'{where}: relationship type {r.get("relationshipType")} is unknown here')
        for end in ('spdxElementId', 'relatedSpdxElement'):
            if r.get(end) not in ids and r.get(end) not in ('NONE', 'NOASSERTION'):
                faults.append(f'{where}: {end} {r.get(end)} names no element of the document')
        if r.get('relationshipType') == 'CONTAINS' and file_sha1.get(r.get('relatedSpdxElement')):
            contained.setdefault(r.get('spdxElementId'), []).append(file_sha1[r['relatedSpdxElement']])
    if not any(r.get('spdxElementId') == 'SPDXRef-DOCUMENT' and r.get('relationshipType') == 'DESCRIBES'
               for r in doc.get('relationships', [])):
        faults.append('the document DESCRIBES nothing')

    for pid, p in packages.items():
        analyzed = p.get('filesAnalyzed', True)
        mine = contained.get(pid, [])
        if not analyzed and (mine or 'packageVerificationCode' in p):
            faults.append(f'package {pid}: filesAnalyzed is false, yet it has files or a verification code')
        if analyzed:
            code = p.get('packageVerificationCode', {}).get('packageVerificationCodeValue')
            expected = hashlib.sha1(''.join(sorted(mine)).encode()).hexdigest()
            if code != expected:
                faults.append(f'package {pid}: packageVerificationCode {code} is not {expected}, from its files')

    defined = {e.get('licenseId') for e in doc.get('hasExtractedLicensingInfos', [])}
    for i, e in enumerate(doc.get('hasExtractedLicensingInfos', [])):
        fields(e, 'extractedLicence', f'hasExtractedLicensingInfos[{i}]')
        if not re.fullmatch(r'LicenseRef-[A-Za-z0-9.-]+', e.get('licenseId', '')):
            faults.append(f'hasExtractedLicensingInfos[{i}]: {e.get("licenseId")} is no LicenseRef- identifier')
    for element in list(packages.values()) + doc.get('files', []):
        for key in ('licenseConcluded', 'licenseDeclared'):
            for ref in re.findall(r'LicenseRef-[A-Za-z0-9.-]+', element.get(key, '')):
                if ref not in defined:
                    faults.append(f'{element.get("SPDXID")}: {key} uses {ref}, which the document does not define')
    return faults


if __name__ == '__main__':
    with open(sys.argv[1], encoding='utf-8') as f:
        found = check(json.load(f))
    for fault in found:
        print(f'{sys.argv[1]}: {fault}')
    sys.exit(1 if found else 0)
