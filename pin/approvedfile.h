// One file of the set that is read or loaded at start (the device library,
// usbubp.ini), checked against its line and held open denying writes from
// the check until released, so that what is loaded or read is what was checked.
#pragma once
#include <string>
#include "pin/manifest.h"
#include "pin/refusal.h"
#include "platform/handle.h"

class ApprovedFile {
public:
    ApprovedFile() = default;
    // Checks folder + name (folder ends in a backslash) against its line.
    ApprovedFile(const std::wstring& folder, const std::wstring& name, const Manifest& manifest);

    bool Approved() const { return !m_refusal.Refused(); }
    const PinRefusal& Refusal() const { return m_refusal; }
    // What was hashed; empty when the file could not be.
    const std::string& Sha256() const { return m_sha256; }
    // The file has been read or loaded: others may write it again.
    void Release() { m_held.reset(); }

private:
    UniqueFile m_held;
    std::string m_sha256;
    PinRefusal m_refusal;
};
