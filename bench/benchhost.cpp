/*
 * Times image transfers made through the dialog: a worker thread makes the call while the thread
 * that owns the window pumps messages. Transfer sets up one ImageRun, and both a hook on the file
 * reads and BarProc, laid over the progress bar's own procedure, add to it until the worker has
 * ended. The pumping is needed because whatever the worker sends to the bar waits for the window's
 * thread to answer. The other functions time a bare repaint, ready the simulator and serve the
 * benchmarks' files and figures.
 */
#include "bench/benchhost.h"
#include "bench/clock.h"
#include "engine/devlib.h"
#include "engine/readahead.h"
#include "platform/handle.h"
#include <winioctl.h>

namespace bench {

namespace {

// BarProc is static and has only a window handle to go by; the constructor leaves the Host's
// pointer on the bar under this name.
const wchar_t kHostProp[] = L"kv_bench.host";

INT_PTR CALLBACK HostDialogProc(HWND, UINT msg, WPARAM, LPARAM)
{
    return msg == WM_INITDIALOG;
}

// Lives on Transfer's stack and only borrows dlg and file, so Transfer must not return before the
// worker has ended.
struct WorkerJob {
    CSmpl_KelvaneDlg* dlg;
    const std::wstring* file;
    int kind;
    DWORD start;
    DWORD base;
    int result;
    double seconds;
};

// The transfer's file reads, timed: a read that makes the device wait shows here.
class TimedReads {
public:
    // The hook keeps a reference to run, so run must outlive this object; the destructor takes the
    // hook out again.
    explicit TimedReads(ImageRun& run)
    {
        SetFileReadForTests([&run](HANDLE file, BYTE* buffer, DWORD count, DWORD* got) {
            const Clock clock;
            const BOOL ok = ::ReadFile(file, buffer, count, got, nullptr);
            const double seconds = clock.Seconds();
            ++run.reads;
            if (seconds > 1e-3) {
                ++run.slowReads;
                run.slowReadSeconds += seconds;
                LARGE_INTEGER zero{}, at{};
                // A move by zero only reports the position, which now lies behind the bytes read.
                // A read of 65536 bytes that ends at 196608 is noted as begun at 131072.
                if (ok && ::SetFilePointerEx(file, zero, &at, FILE_CURRENT))
                    run.slowReadAt.push_back(static_cast<unsigned long long>(at.QuadPart) - *got);
            }
            return ok;
        });
    }
    ~TimedReads() { SetFileReadForTests(nullptr); }
    TimedReads(const TimedReads&) = delete;
    TimedReads& operator=(const TimedReads&) = delete;
};

struct RepaintJob {
    HWND bar;
    int count;
    DWORD gapMs;
    double seconds;
};

DWORD WINAPI RepaintWorker(LPVOID p)
{
    auto* job = static_cast<RepaintJob*>(p);
    for (int i = 0; i < job->count; ++i) {
        if (job->gapMs)
            ::Sleep(job->gapMs);
        // Started after the sleep, so the gap is not counted. RDW_UPDATENOW makes the call wait
        // until the bar's thread has painted, and that wait is the figure wanted.
        const Clock clock;
        ::RedrawWindow(job->bar, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
        job->seconds += clock.Seconds();
    }
    return 0;
}

DWORD WINAPI TransferWorker(LPVOID p)
{
    auto* job = static_cast<WorkerJob*>(p);
    const Clock clock;
    job->result = job->dlg->TransferImage(job->file->c_str(), job->kind, 0, job->start, job->base);
    job->seconds = clock.Seconds();
    // A run ends with its verify pass, and lets go of the disk it held since
    // the download, as the sequence does: the plain passes open it alone.
    if (job->dlg->m_nMode == MODE_VERIFY)
        job->dlg->m_heldImages.Release();
    return 0;
}

} // namespace

Host::Host(HMODULE devLib, int x, int y)
{
    m_dlg.m_hDevLib = devLib;
    m_hWnd = ::CreateDialogParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_SMPL_KELVANE_DIALOG), nullptr,
                                  &HostDialogProc, 0);
    if (!m_hWnd)
        return;
    ::SetWindowPos(m_hWnd, HWND_TOPMOST, x, y, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
    m_dlg.SubclassWindow(m_hWnd);
    m_hBar = ::GetDlgItem(m_hWnd, IDC_PROGRESS);
    m_dlg.m_progress.SubclassWindow(m_hBar);
    m_dlg.SetUpProgress();   // as the dialog's own initialisation does
    ::SetPropW(m_hBar, kHostProp, this);
    // Installed last, so BarProc is called ahead of the progress control's subclass. The property
    // is set before it, since BarProc without a property would bypass m_barPrev.
    m_barPrev = reinterpret_cast<WNDPROC>(::SetWindowLongPtrW(m_hBar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&BarProc)));
    ::UpdateWindow(m_hWnd);
}

Host::~Host()
{
    // Taken off in reverse: first the procedure, then the property it relies on. The window goes
    // while m_dlg, a member, still exists.
    if (m_hBar && m_barPrev) {
        ::SetWindowLongPtrW(m_hBar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_barPrev));
        ::RemovePropW(m_hBar, kHostProp);
    }
    if (m_hWnd)
        ::DestroyWindow(m_hWnd);
}

// Sees each message of the bar before the control does.
LRESULT CALLBACK Host::BarProc(HWND hWnd, UINT msg, WPARAM wp, LPARAM lp)
{
    auto* self = static_cast<Host*>(::GetPropW(hWnd, kHostProp));
    if (!self)
        return ::DefWindowProcW(hWnd, msg, wp, lp);
    // Counting happens only while Transfer has a run in hand; at other times messages just pass
    // through.
    if (ImageRun* run = self->m_run) {
        // Only the worker sends to the bar: a sent message came from it.
        const bool sent = (::InSendMessageEx(nullptr) & (ISMEX_SEND | ISMEX_NOTIFY)) != 0;
        if (msg == WM_PAINT) {
            ++run->paints;
            // Asked before the control paints, because painting validates the region and would
            // make each paint look empty.
            run->emptyPaints += !::GetUpdateRect(hWnd, nullptr, FALSE);
            run->sentPaint += sent;
            if (sent) {
                const Clock clock;
                const LRESULT r = ::CallWindowProcW(self->m_barPrev, hWnd, msg, wp, lp);
                run->sentPaintSeconds += clock.Seconds();
                return r;
            }
        } else if (msg == WM_SETTEXT) {
            run->sentText += sent;
            const std::wstring text = lp ? reinterpret_cast<const wchar_t*>(lp) : L"";
            // Compared with the last label seen, even one from an earlier run: after "10%", the
            // texts "10%" and "11%" count as one change.
            if (text != self->m_label)
                ++run->labelChanges;
            self->m_label = text;
        }
    }
    return ::CallWindowProcW(self->m_barPrev, hWnd, msg, wp, lp);
}

ImageRun Host::Transfer(const std::wstring& file, int kind, int mode, DWORD dwStart, DWORD dwBaseSector)
{
    ImageRun run;
    RECT rc{};
    ::GetClientRect(m_hBar, &rc);
    run.clientWidth = rc.right - rc.left;
    WIN32_FILE_ATTRIBUTE_DATA attr{};
    if (::GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &attr))
        run.bytes = (static_cast<unsigned long long>(attr.nFileSizeHigh) << 32) | attr.nFileSizeLow;

    m_dlg.m_nMode = mode;
    m_dlg.m_run = std::make_unique<RunRecord>();
    // The result starts at -1 and stays so if the thread cannot be created.
    WorkerJob job{ &m_dlg, &file, kind, dwStart, dwBaseSector, -1, 0 };
    m_run = &run;
    // In place before the thread starts, so that its first read is timed too.
    const TimedReads timedReads(run);
    UniqueHandle worker(::CreateThread(nullptr, 0, &TransferWorker, &job, 0, nullptr));
    if (worker)
        PumpUntil(worker.get());
    // The last text's repaint is the UI thread's own: it belongs to this image.
    ::UpdateWindow(m_hBar);
    m_run = nullptr;
    run.result = job.result;
    run.seconds = job.seconds;
    run.sha256 = m_dlg.m_run->images[IMAGE_DISK].sha256;
    return run;
}

double Host::SyncRepaintSeconds(int count, DWORD gapMs)
{
    // Also keeps the division below from a count of zero.
    if (count <= 0)
        return 0;
    RepaintJob job{ m_hBar, count, gapMs, 0 };
    UniqueHandle worker(::CreateThread(nullptr, 0, &RepaintWorker, &job, 0, nullptr));
    if (!worker)
        return 0;
    PumpUntil(worker.get());
    return job.seconds / count;
}

bool OpenStorage(HMODULE sim)
{
    DeviceLibrary lib;
    if (!lib.Bind(sim))
        return false;
    const BYTE loader[4] = { 1, 2, 3, 4 };
    DWORD done = 0;
    // Each step runs only if the one before returned 0; the jump goes to the address the four
    // bytes were loaded to.
    return lib.Open() == 0 && lib.Program(0x1000, loader, sizeof loader, &done) == 0 &&
           lib.JmpAndRun(0, 0, 0x1000) == 0 && lib.PureOpen() == 0;
}

void PumpUntil(HANDLE h)
{
    for (;;) {
        // MWMO_INPUTAVAILABLE also wakes the wait for messages already seen but still queued;
        // without it they could lie there until something new arrived.
        const DWORD r = ::MsgWaitForMultipleObjectsEx(1, &h, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        MSG msg;
        // The queue is emptied before the result is looked at, so messages posted before the
        // handle was signalled are still dispatched.
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        if (r == WAIT_OBJECT_0 || r == WAIT_FAILED)
            return;
    }
}

double MeanSpacing(const std::vector<unsigned long long>& at)
{
    if (at.size() < 2)
        return 0;
    // The gaps between neighbours add up to last minus first: 0, 65536, 196608 give 196608 / 2 =
    // 98304. The subtraction is unsigned, so the offsets must ascend.
    return static_cast<double>(at.back() - at.front()) / static_cast<double>(at.size() - 1);
}

bool WriteSparseFile(const std::wstring& path, unsigned long long length)
{
    UniqueFile file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return false;
    // The outcome of the request is not checked: if the volume refuses it, the length is set all
    // the same, only without the saving in space.
    DWORD unused = 0;
    ::DeviceIoControl(file.get(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &unused, nullptr);
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(length);
    return ::SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN) && ::SetEndOfFile(file.get());
}

} // namespace bench
