#include "engine/pinnedimages.h"
#include "dialog/runrecording.h"
#include "dialog/smpl_kelvanedlg.h"
#include "engine/transferrecord.h"

namespace {

constexpr ULONGLONG kBarStepMs = 100;

const PinnedSet* SetInForce(const CSmpl_KelvaneDlg& dlg)
{
    return dlg.m_pContext ? dlg.m_pContext->pin : nullptr;
}

// The stage a line without its image belongs to, by its folder.
RunStage StageOfListed(const std::wstring& name)
{
    const std::wstring folder = name.substr(0, name.find(L'\\'));
    auto is = [&](const wchar_t* f) { return SameRelativePath(folder, f); };
    return is(L"USBUBP") ? STAGE_LOADER : is(L"ImageWriter") ? STAGE_WRITER : is(L"output") ? STAGE_DISK_WRITE : STAGE_NONE;
}

} // namespace

bool CheckImagesBeforeRun(CSmpl_KelvaneDlg& dlg)
{
    dlg.m_pinRefusal = PinRefusal();
    const PinnedSet* set = SetInForce(dlg);
    if (!set)
        return true;
    CString text;
    text.LoadString(IDS_CHECKING_IMAGES);
    dlg.m_progress.SetPos(0);
    dlg.m_progress.SetWindowText(text);

    // In the order they are sent.
    const std::vector<std::wstring> images = { dlg.m_strUbpPath.str(), SelectedTargetImage(dlg).str(),
                                               dlg.m_strFsfPath.str() };
    const RunStage stages[] = { STAGE_LOADER, STAGE_WRITER, STAGE_DISK_WRITE };
    // The bar moves at most every kBarStepMs: the check hashes far faster
    // than an operator reads, and each move still costs a post and a paint.
    ULONGLONG shown = 0;
    const ImageCheck::Result result = dlg.m_imageCheck.Check(*set, images, &dlg.m_bCancel, [&](int percent) {
        const ULONGLONG now = ::GetTickCount64();
        if (percent == 0 || percent == 100 || now - shown >= kBarStepMs) {
            shown = now;
            dlg.m_progress.SetPos(percent);
        }
    });
    if (result == ImageCheck::Result::approved)
        return true;
    if (result == ImageCheck::Result::cancelled)
        return false;
    const PinRefusal& refusal = dlg.m_imageCheck.Refusal();
    const int index = dlg.m_imageCheck.RefusedIndex();
    const RunStage stage = index >= 0 ? stages[index] : StageOfListed(dlg.m_imageCheck.RefusedListedName());
    if (dlg.m_run)
        dlg.m_run->NoteFailure(stage, RunOutcome::not_approved, nullptr, false, 0, refusal.detail);
    dlg.m_pinRefusal = refusal;
    return false;
}

bool SentAsApproved(CSmpl_KelvaneDlg& dlg, const wchar_t* pszFile, const std::string& sentSha256,
                    TransferRecord& record)
{
    if (!SetInForce(dlg))
        return true;
    PinRefusal refusal = dlg.m_imageCheck.CompareSent(pszFile, sentSha256);
    if (!refusal.Refused())
        return true;
    record.NotApproved(refusal.detail);
    dlg.m_pinRefusal = std::move(refusal);
    return false;
}

void RefuseChangedImage(CSmpl_KelvaneDlg& dlg, const wchar_t* pszFile, TransferRecord& record)
{
    if (!SetInForce(dlg)) {
        record.ChangedDuringRun();
        return;
    }
    PinRefusal refusal = ImageChangedDuringRun(pszFile);
    record.NotApproved(refusal.detail);
    dlg.m_pinRefusal = std::move(refusal);
}
