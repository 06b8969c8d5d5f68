#include "pin/filefingerprint.h"
#include <algorithm>
#include <memory>
#include "platform/handle.h"
#include "platform/sha256.h"

namespace {

// Reads a file chunk by chunk on a thread of its own, one chunk ahead of the
// hash, so that a check takes about the longer of reading and hashing rather
// than both added: two buffers passed back and forth through two semaphores.
class ChunkReader {
public:
    explicit ChunkReader(HANDLE file) : m_file(file)
    {
        for (auto& buffer : m_buffers)
            buffer.reset(new (std::nothrow) BYTE[kFingerprintChunk]);
        m_free.reset(::CreateSemaphoreW(nullptr, kSlots, kSlots, nullptr));
        m_full.reset(::CreateSemaphoreW(nullptr, 0, kSlots, nullptr));
        if (m_buffers[0] && m_buffers[1] && m_free && m_full)
            m_thread.reset(::CreateThread(nullptr, 0, &ThreadProc, this, 0, nullptr));
    }
    ~ChunkReader()
    {
        if (!m_thread)
            return;
        // The reader may wait for a free buffer: stop it, then free one.
        m_stop = true;
        ::ReleaseSemaphore(m_free.get(), 1, nullptr);
        ::WaitForSingleObject(m_thread.get(), INFINITE);
    }
    ChunkReader(const ChunkReader&) = delete;
    ChunkReader& operator=(const ChunkReader&) = delete;

    bool Ready() const { return static_cast<bool>(m_thread); }

    // The next chunk: got 0 at the end; false when the read failed (error).
    bool Next(const BYTE*& data, DWORD& got, DWORD& error)
    {
        if (m_taken > 0)
            ::ReleaseSemaphore(m_free.get(), 1, nullptr);   // the chunk hashed before
        ::WaitForSingleObject(m_full.get(), INFINITE);
        const Slot& slot = m_slots[m_taken % kSlots];
        ++m_taken;
        data = m_buffers[(m_taken - 1) % kSlots].get();
        got = slot.got;
        error = slot.error;
        return slot.ok;
    }

private:
    static constexpr LONG kSlots = 2;
    struct Slot {
        bool ok = false;
        DWORD got = 0;
        DWORD error = 0;
    };

    static DWORD WINAPI ThreadProc(LPVOID self)
    {
        static_cast<ChunkReader*>(self)->Run();
        return 0;
    }
    void Run()
    {
        for (unsigned index = 0;; ++index) {
            ::WaitForSingleObject(m_free.get(), INFINITE);
            if (m_stop)
                return;
            Slot& slot = m_slots[index % kSlots];
            slot.ok = ::ReadFile(m_file, m_buffers[index % kSlots].get(), kFingerprintChunk, &slot.got, nullptr) != FALSE;
            slot.error = slot.ok ? 0 : ::GetLastError();
            ::ReleaseSemaphore(m_full.get(), 1, nullptr);
            if (!slot.ok || slot.got == 0)
                return;
        }
    }

    HANDLE m_file;
    std::unique_ptr<BYTE[]> m_buffers[kSlots];
    Slot m_slots[kSlots];
    unsigned m_taken = 0;
    std::atomic<bool> m_stop{false};
    UniqueHandle m_free;
    UniqueHandle m_full;
    UniqueHandle m_thread;
};

} // namespace

FileFingerprint FingerprintFile(HANDLE file, const std::atomic<LONG>* cancel, const std::function<void(DWORD)>& progress)
{
    FileFingerprint f;
    Sha256 hash;
    if (!hash)
        return f;
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) {
        f.error = ::GetLastError();
        return f;
    }
    ChunkReader reader(file);
    if (!reader.Ready())
        return f;
    for (;;) {
        if (cancel && cancel->load() != 0) {
            f.result = FileFingerprint::cancelled;
            return f;
        }
        const BYTE* data = nullptr;
        DWORD got = 0;
        if (!reader.Next(data, got, f.error))
            return f;
        if (got == 0)
            break;
        if (!hash.Update(data, got))
            return f;
        if (progress)
            progress(got);
    }
    f.sha256 = hash.FinishHex();
    if (!f.sha256.empty())
        f.result = FileFingerprint::done;
    return f;
}

std::wstring ShortFingerprint(const std::string& sha256)
{
    if (sha256.empty())
        return L"none";
    return std::wstring(sha256.begin(), sha256.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(16, sha256.size())));
}
