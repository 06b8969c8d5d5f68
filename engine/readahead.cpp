#include "engine/readahead.h"
#include "platform/sha256.h"

namespace {

FileReadFn& TestRead()
{
    static FileReadFn read;
    return read;
}

// Room for the reader's stack: what ReadFile, CNG or a test's read need.
constexpr SIZE_T kReaderStack = 256 * 1024;
// Handing a piece over must not cost a wake: under Wine, waking a sleeping
// thread costs 30 to 90 microseconds here (measured), a good part of a
// chunk's time. So a side that waits looks again and again, yielding the
// processor, for half a millisecond (longer than a chunk takes on a USB 2.0
// device), and only then sleeps. The reader sleeps a millisecond at a time,
// which the pieces it keeps ahead outlast many times over, so that normally
// nothing wakes it; the worker wakes it only when the pieces ahead run low
// while it sleeps. The reader wakes the worker when it has run dry.
constexpr LONGLONG kSpinMicros = 500;
constexpr DWORD kReaderNapMs = 1;

LONGLONG Now()
{
    LARGE_INTEGER t;
    ::QueryPerformanceCounter(&t);
    return t.QuadPart;
}

} // namespace

void SetFileReadForTests(FileReadFn read)
{
    TestRead() = std::move(read);
}

ReadAhead::ReadAhead(HANDLE file, DWORD size, bool fingerprint)
    : m_file(file), m_size(size),
      m_count(size == 0 ? 1 : static_cast<DWORD>((ULONGLONG{size} + kTransferChunk - 1) / kTransferChunk)),
      m_readFn(TestRead())
{
    LARGE_INTEGER frequency;
    ::QueryPerformanceFrequency(&frequency);
    m_spinTicks = frequency.QuadPart * kSpinMicros / 1000000;
    m_ring = NewPages(SIZE_T{ kSlots } * kTransferChunk);
    m_ready = m_ring != nullptr;
    if (!m_ready)
        return;
    if (fingerprint) {
        m_hash = std::make_unique<Sha256>();
        if (!*m_hash)
            m_hash.reset();
    }
    // Without a thread the worker reads each piece itself when it asks for it.
    m_thread.reset(::CreateThread(nullptr, kReaderStack, &ThreadProc, this, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
}

ReadAhead::~ReadAhead()
{
    Stop();
}

DWORD WINAPI ReadAhead::ThreadProc(LPVOID self)
{
    static_cast<ReadAhead*>(self)->Run();
    return 0;
}

template <class Done>
void ReadAhead::WaitUntil(CONDITION_VARIABLE& cv, std::atomic<bool>& asleep, DWORD sleepMs, Done done)
{
    const LONGLONG spinUntil = Now() + m_spinTicks;
    while (!done()) {
        if (Now() < spinUntil) {
            ::SwitchToThread();
            continue;
        }
        ::AcquireSRWLockExclusive(&m_lock);
        asleep = true;
        if (!done())
            ::SleepConditionVariableSRW(&cv, &m_lock, sleepMs, 0);
        asleep = false;
        ::ReleaseSRWLockExclusive(&m_lock);
    }
}

void ReadAhead::Signal(CONDITION_VARIABLE& cv, const std::atomic<bool>& asleep)
{
    // The counters were changed before: a side that is not asleep sees that
    // change at its next look, and one that is going to sleep holds the lock
    // until it sleeps, so it gets the wake.
    if (!asleep)
        return;
    ::AcquireSRWLockExclusive(&m_lock);
    ::ReleaseSRWLockExclusive(&m_lock);
    ::WakeConditionVariable(&cv);
}

void ReadAhead::Run()
{
    for (DWORD index = 0;; ++index) {
        // Piece index goes into the slot of a piece the worker has handed back.
        // With none free, the reader waits for kRefill of them: the worker
        // hands back all but the one it holds, so they come.
        if (index >= m_released + kSlots) {
            WaitUntil(m_freed, m_readerAsleep, kReaderNapMs,
                      [&] { return m_stop || index + kRefill <= m_released + kSlots; });
        }
        bool more = false;
        if (!m_stop) {
            more = ReadPiece(index);
            m_published = index + 1;
        }
        // Stopped, or the last piece (or one that failed) published: the end.
        if (!more)
            m_ended = true;
        Signal(m_filled, m_workerAsleep);
        if (!more)
            return;
    }
}

bool ReadAhead::ReadPiece(DWORD index)
{
    Piece& p = m_slots[index % kSlots];
    BYTE* buffer = m_ring.get() + (index % kSlots) * kTransferChunk;
    p.data = buffer;
    p.offset = index * kTransferChunk;
    p.asked = m_size - p.offset < kTransferChunk ? m_size - p.offset : kTransferChunk;
    p.got = 0;
    p.read = (m_readFn ? m_readFn(m_file, buffer, p.asked, &p.got)
                       : ::ReadFile(m_file, buffer, p.asked, &p.got, nullptr)) != FALSE;
    p.error = p.read ? 0 : ::GetLastError();
    const bool last = index + 1 == m_count;
    if (m_hash && p.Whole()) {
        m_hash->Update(buffer, p.got);
        if (last)
            m_digest = m_hash->FinishHex();
    }
    return p.Whole() && !last;
}

const ReadAhead::Piece* ReadAhead::Next(const std::atomic<LONG>* cancel)
{
    if (!m_ready)
        return nullptr;
    if (m_holding) {
        // The reader finds the slot free at its next look.
        m_holding = false;
        ++m_released;
    }
    if (!m_thread && !m_ended && m_published == m_taken) {
        const bool more = ReadPiece(m_taken);
        m_published = m_taken + 1;
        m_ended = !more;
    }
    // A stop request raises no event: a sleeping worker looks at it every 10 ms.
    auto cancelled = [cancel] { return cancel && cancel->load() != 0; };
    WaitUntil(m_filled, m_workerAsleep, cancel ? 10 : INFINITE,
              [&] { return m_published > m_taken || m_ended || cancelled(); });
    if (m_published == m_taken)
        return nullptr;
    const Piece* piece = &m_slots[m_taken % kSlots];
    ++m_taken;
    m_holding = true;
    // A reader asleep while the pieces ahead ran low (it read slower than
    // the device went) is woken now, not a nap later.
    if (m_published - m_taken <= 1)
        Signal(m_freed, m_readerAsleep);
    return piece;
}

void ReadAhead::Stop()
{
    m_stop = true;
    Signal(m_freed, m_readerAsleep);
    if (m_thread) {
        ::WaitForSingleObject(m_thread.get(), INFINITE);
        m_thread.reset();
    }
}
