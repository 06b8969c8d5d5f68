// TransferRecord: what one TransferImage call tells the run record: its image
// (name, size, fingerprint), its stage (reached, time, bytes moved) and how it
// failed, in a sentence for a person. Without a record every call does nothing.
#pragma once
#include <windows.h>
#include <string>
#include "engine/devlib.h"
#include "journal/runrecord.h"

class TransferRecord {
public:
    // Names the stage under way and the image's file.
    TransferRecord(RunRecord* run, int nKind, bool verify, const wchar_t* pszFile);

    bool Recording() const { return Live(); }
    // The download pass fingerprints the bytes it reads; the verify pass does not.
    bool Fingerprints() const { return Live() && m_run->fingerprints && !m_verify; }

    void Opened(ULONGLONG length);
    void Moved(DWORD bytes);
    void Fingerprint(const std::string& hex);
    // The stage ends: reached when lib made a call, timed from that call to now.
    void Ended(const DeviceLibrary& lib);

    void MissingEntry(const char* entry);
    void OutOfMemory();
    void CannotOpen(DWORD error);
    void CannotSize(DWORD error);
    void TooLarge(ULONGLONG length);
    // Nothing to send: a copy that failed or was cut leaves a 0-byte image.
    void Empty();
    // The image read back is not the file the download pass sent (unless the
    // pinned set is in force, when it is a refusal: NotApproved).
    void ChangedDuringRun();
    // An answer the sequence does not act on, kept in the record's detail so
    // that a failure further on can be explained.
    void IgnoredAnswer(DevEntry entry, int answer);
    void DeviceNotFound(DevEntry entry, int attempts, int answer);
    void DeviceRefused(DevEntry entry, int answer, DWORD offset, DWORD count);
    void ShortCount(DevEntry entry, int answer, DWORD reported, DWORD count, DWORD offset);
    void ReadFailed(DWORD offset, DWORD asked, DWORD got, bool read, DWORD error);
    void Mismatch(int answer, DWORD offset, BYTE device, BYTE file);
    void Cancelled(DWORD done, DWORD size);
    void NotApproved(const std::wstring& detail);

private:
    // A record is filled until the run was taken over from this thread.
    bool Live() const { return m_run != nullptr && !m_run->calls.StoodBack(); }
    void Fail(RunOutcome kind, const char* call, bool hasCode, long long code, const std::wstring& detail);

    RunRecord* m_run;
    bool m_verify;
    RunStage m_stage;
    RunImage m_image;
    std::wstring m_path;
    std::wstring m_name;
};
