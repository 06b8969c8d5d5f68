/*
 * Compares a run's images with the approved set twice: by hashing the files before the first
 * device call, and by the fingerprint of the bytes a download sent. Both checks pass at once when
 * the session has no set. A refusal goes two ways: its detail to the run or transfer record, and
 * the whole of it to session.m_pinRefusal, which the worker's sequence looks at after a transfer
 * to end the run.
 */
#include "engine/pinnedimages.h"
#include "engine/runrecording.h"
#include "engine/runsession.h"
#include "engine/transferrecord.h"
#include "resources/resource.h"

namespace {

constexpr ULONGLONG kBarStepMs = 100;

const PinnedSet* SetInForce(const RunSession& session)
{
    return session.m_pContext ? session.m_pContext->pin : nullptr;
}

// The stage a line without its image belongs to, by its folder.
RunStage StageOfListed(const std::wstring& name)
{
    // A name without a backslash makes find return npos, and substr then yields the whole name.
    // For output\a.img the folder is output, which gives STAGE_DISK_WRITE.
    const std::wstring folder = name.substr(0, name.find(L'\\'));
    auto is = [&](const wchar_t* f) { return SameRelativePath(folder, f); };
    return is(L"USBUBP") ? STAGE_LOADER : is(L"ImageWriter") ? STAGE_WRITER : is(L"output") ? STAGE_DISK_WRITE : STAGE_NONE;
}

} // namespace

bool CheckImagesBeforeRun(RunSession& session)
{
    // Cleared before the set is looked at: the sequence would take a refusal left from an earlier
    // run as a reason to stop, even with no set in force.
    session.m_pinRefusal = PinRefusal();
    const PinnedSet* set = SetInForce(session);
    if (!set)
        return true;
    CString text;
    text.LoadString(IDS_CHECKING_IMAGES);
    session.Host().ShowProgress(0);
    session.Host().ShowStatus(text);

    // In the order they are sent.
    const std::vector<std::wstring> images = { session.m_strUbpPath.str(), SelectedTargetImage(session).str(),
                                               session.m_strFsfPath.str() };
    // Parallel to images: a refused index of 1 gives STAGE_WRITER, and a negative one falls back
    // to the folder of the listed name.
    const RunStage stages[] = { STAGE_LOADER, STAGE_WRITER, STAGE_DISK_WRITE };
    // The bar moves at most every kBarStepMs: the check hashes far faster
    // than an operator reads, and each move still costs a post and a paint.
    ULONGLONG shown = 0;
    const ImageCheck::Result result = session.m_imageCheck.Check(*set, images, &session.m_bCancel, [&](int percent) {
        const ULONGLONG now = ::GetTickCount64();
        // 0 and 100 pass whatever the time: 40 ms after the last move, 57 is dropped but 100 is
        // still shown.
        if (percent == 0 || percent == 100 || now - shown >= kBarStepMs) {
            shown = now;
            session.Host().ShowProgress(percent);
        }
    });
    if (result == ImageCheck::Result::approved)
        return true;
    // No failure is noted here; NoteEarlyEnd records the stop from m_bCancel.
    if (result == ImageCheck::Result::cancelled)
        return false;
    const PinRefusal& refusal = session.m_imageCheck.Refusal();
    const int index = session.m_imageCheck.RefusedIndex();
    const RunStage stage = index >= 0 ? stages[index] : StageOfListed(session.m_imageCheck.RefusedListedName());
    if (session.m_run)
        session.m_run->NoteFailure(stage, RunOutcome::not_approved, nullptr, false, 0, refusal.detail);
    session.m_pinRefusal = refusal;
    return false;
}

bool SentAsApproved(RunSession& session, const wchar_t* pszFile, const std::string& sentSha256,
                    TransferRecord& record)
{
    if (!SetInForce(session))
        return true;
    PinRefusal refusal = session.m_imageCheck.CompareSent(pszFile, sentSha256);
    if (!refusal.Refused())
        return true;
    // The detail is noted before the move below, which may leave refusal empty.
    record.NotApproved(refusal.detail);
    session.m_pinRefusal = std::move(refusal);
    return false;
}

void RefuseChangedImage(RunSession& session, const wchar_t* pszFile, TransferRecord& record)
{
    if (!SetInForce(session)) {
        record.ChangedDuringRun();
        return;
    }
    PinRefusal refusal = ImageChangedDuringRun(pszFile);
    record.NotApproved(refusal.detail);
    session.m_pinRefusal = std::move(refusal);
}
