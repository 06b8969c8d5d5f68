"""Reads what the release needs from a PE file: its sections, its time stamps
and the strings of its version resource."""
import struct

RT_VERSION = 16
IMAGE_DIRECTORY_ENTRY_RESOURCE = 2


class PeFile:
    def __init__(self, data):
        self.data = data
        if data[:2] != b'MZ':
            raise ValueError('not a PE file (no MZ header)')
        pe = struct.unpack_from('<I', data, 0x3C)[0]
        if data[pe:pe + 4] != b'PE\0\0':
            raise ValueError('not a PE file (no PE signature)')
        count, self.timestamp = struct.unpack_from('<HI', data, pe + 6)
        optional_size = struct.unpack_from('<H', data, pe + 20)[0]
        optional = pe + 24
        magic = struct.unpack_from('<H', data, optional)[0]
        directories = optional + (96 if magic == 0x10B else 112)
        self.checksum_offset = optional + 64
        self.resource_rva = struct.unpack_from('<I', data, directories + 8 * IMAGE_DIRECTORY_ENTRY_RESOURCE)[0]
        self.header_end = optional + optional_size + 40 * count
        self.sections = []   # (name, virtual address, file offset, size in the file)
        for i in range(count):
            at = optional + optional_size + 40 * i
            name = data[at:at + 8].rstrip(b'\0').decode('ascii', 'replace')
            vsize, vaddr, raw_size, raw_at = struct.unpack_from('<IIII', data, at + 8)
            self.sections.append((name, vaddr, raw_at, raw_size))

    def offset(self, rva):
        for _, vaddr, raw_at, raw_size in self.sections:
            if vaddr <= rva < vaddr + raw_size:
                return raw_at + rva - vaddr
        raise ValueError(f'address {rva:#x} lies in no section')

    def _resource_dir(self, at):
        """The time stamp and the (id, offset, is a directory) entries of one resource directory."""
        base = self.offset(self.resource_rva)
        stamp = struct.unpack_from('<I', self.data, base + at + 4)[0]
        named, ids = struct.unpack_from('<HH', self.data, base + at + 12)
        entries = []
        for i in range(named + ids):
            name, target = struct.unpack_from('<II', self.data, base + at + 16 + 8 * i)
            entries.append((name, target & 0x7FFFFFFF, bool(target & 0x80000000)))
        return stamp, entries

    def resource_timestamps(self):
        """The time stamp of every directory in the resource tree."""
        if not self.resource_rva:
            return []
        stamps, todo = [], [0]
        while todo:
            stamp, entries = self._resource_dir(todo.pop())
            stamps.append(stamp)
            todo += [target for _, target, is_dir in entries if is_dir]
        return stamps

    def version_strings(self):
        """The StringFileInfo values of the first version resource, by key."""
        base = self.offset(self.resource_rva)
        at = 0
        for want in (RT_VERSION, None, None):   # type, then the first name, the first language
            _, entries = self._resource_dir(at)
            match = [e for e in entries if want is None or e[0] == want]
            if not match:
                return {}
            at = match[0][1]
        rva, size = struct.unpack_from('<II', self.data, base + at)
        start = self.offset(rva)
        strings = {}
        _walk(self.data, start, start + size, strings)
        return strings


def _align4(n):
    return (n + 3) & ~3


def _walk(data, pos, end, strings):
    """Walks VS_VERSIONINFO's nodes (length, value length, type, key, value, children)."""
    while pos + 6 <= end:
        length, value_length, is_text = struct.unpack_from('<HHH', data, pos)
        if length == 0:
            break
        key_end = pos + 6
        while data[key_end:key_end + 2] != b'\0\0':
            key_end += 2
        key = data[pos + 6:key_end].decode('utf-16-le')
        value_at = _align4(key_end + 2)
        value_bytes = value_length * 2 if is_text else value_length
        if is_text and value_length:
            strings[key] = data[value_at:value_at + value_bytes].decode('utf-16-le').rstrip('\0')
        _walk(data, _align4(value_at + value_bytes), pos + length, strings)
        pos = _align4(pos + length)


if __name__ == '__main__':
    import sys
    pe = PeFile(open(sys.argv[1], 'rb').read())
    print('header time stamp', pe.timestamp, 'resource time stamps', pe.resource_timestamps())
    for k, v in pe.version_strings().items():
        print(f'{k}: {v}')
