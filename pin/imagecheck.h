// The images of a run checked against their lines before the run's first
// device call, and what the download pass sent compared with the approved
// fingerprint where each image's download ends. One object per window, used
// on the run's worker thread; each Check starts afresh.
#pragma once
#include <windows.h>
#include <atomic>
#include <functional>
#include <string>
#include <vector>
#include "pin/pinnedset.h"
#include "pin/refusal.h"
#include "platform/handle.h"

class ImageCheck {
public:
    enum class Result { approved, refused, cancelled };

    // images: full paths of the images discovery found, in the order they
    // are sent (an empty path, or a folder's path ending in a backslash,
    // found none). Every image needs its line, and every line other than the
    // library's and usbubp.ini's needs its image. *cancel is looked at per
    // chunk; percent (when given) hears 0 to 100 as the bytes are hashed.
    // RefusedIndex: the image refused, or -1 for a line without its image,
    // whose name is then RefusedListedName.
    Result Check(const PinnedSet& set, const std::vector<std::wstring>& images, const std::atomic<LONG>* cancel,
                 const std::function<void(int)>& percent);

    const PinRefusal& Refusal() const { return m_refusal; }
    int RefusedIndex() const { return m_refusedIndex; }
    const std::wstring& RefusedListedName() const { return m_refusedListed; }

    // The download pass sent bytes whose fingerprint is sent (empty: none
    // could be taken): a refusal unless they are the approved ones of an
    // image the last Check approved.
    PinRefusal CompareSent(const std::wstring& path, const std::string& sent) const;

    // The images an approving Check hashed stay open, readable by others and
    // by nobody else writable, until this: the run sends the bytes approved.
    void Release() { m_held.clear(); }

private:
    struct Approved {
        std::wstring path;
        std::string sha256;
    };
    Result Refuse(PinRefusal refusal, int index, const std::wstring& listed = std::wstring());

    std::vector<Approved> m_approved;
    std::vector<UniqueFile> m_held;
    PinRefusal m_refusal;
    int m_refusedIndex = -1;
    std::wstring m_refusedListed;
};
