/*
 * Drives a run session against a simulated device and records what its window shows. Rig ties the
 * pieces together: Start loads the simulator, brings the device to the wanted state and then
 * creates the window, and Transfer runs the engine on a worker while the calling thread dispatches
 * messages. That pumping is essential, because texts and percentages reach the window spies as
 * messages to windows the calling thread owns. Both spies fill one ProgressLog without a lock,
 * since their hooks run on that same thread.
 */
#include "tests/engine_fixture.h"
#include <gtest/gtest.h>
#include <cstdint>
#include "dialog/smpl_kelvanedlg.h"
#include "engine/devlib.h"
#include "platform/appmessages.h"

namespace engine_test {

SimLibrary::SimLibrary(devsim::Variant variant) : m_variant(variant)
{
    device.UseForThisProcess();
}

HMODULE SimLibrary::Load()
{
    // A failed load is recorded without stopping the test, so the caller can receive null here.
    m_module.reset(::LoadLibraryW(devsim::SimulatorDllPath(m_variant).c_str()));
    EXPECT_TRUE(m_module) << "cannot load the simulator";
    return m_module.get();
}

std::wstring SimLibrary::WriteImage(const wchar_t* name, const std::vector<unsigned char>& bytes) const
{
    const std::wstring path = device.Folder() + L"\\" + name;
    UniqueFile file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    // An empty vector skips WriteFile and leaves a zero-length file, which counts as success.
    EXPECT_TRUE(file && (bytes.empty() || ::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)))
        << "cannot write " << bytes.size() << " bytes";
    return path;
}

std::wstring SimLibrary::WriteSparseImage(const wchar_t* name, unsigned long long length) const
{
    const std::wstring path = device.Folder() + L"\\" + name;
    UniqueFile file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(length);
    // Moving the pointer and setting the end there gives the file its length without a buffer of
    // that size; the 64-bit offset allows lengths past 4 GB.
    EXPECT_TRUE(file && ::SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN) && ::SetEndOfFile(file.get()));
    return path;
}


// The states build on each other: StorageOpen takes all the steps of LoaderRunning and adds
// PureOpen. A failed ASSERT leaves only this function, so the caller carries on unless it checks
// for fatal failures.
void PrepareDevice(HMODULE module, DeviceState state)
{
    if (state == DeviceState::Fresh)
        return;
    DeviceLibrary lib;
    ASSERT_TRUE(lib.Bind(module));
    const BYTE loader[4] = { 1, 2, 3, 4 };
    DWORD done = 0;
    ASSERT_EQ(lib.Open(), 0);
    ASSERT_EQ(lib.Program(0x1000, loader, sizeof loader, &done), 0);
    ASSERT_EQ(lib.JmpAndRun(0, 0, 0x1000), 0);
    if (state == DeviceState::StorageOpen) {
        ASSERT_EQ(lib.PureOpen(), 0);
    }
}

void WriteUserDisk(HMODULE module, const std::vector<unsigned char>& bytes)
{
    DeviceLibrary lib;
    ASSERT_TRUE(lib.Bind(module));
    DWORD done = 0;
    // The mode is set before the disk is opened, and only then does Program's first argument, 0,
    // mean a sector and not a memory address.
    ASSERT_EQ(lib.SetUSBUBPMode(1, 0), 0);
    ASSERT_EQ(lib.OpenUSBUBP(), 0);
    ASSERT_EQ(lib.Program(0, bytes.data(), static_cast<DWORD>(bytes.size()), &done), 0);
    ASSERT_EQ(lib.CloseUSBUBP(), 0);
}

std::vector<std::wstring> ProgressLog::Texts() const
{
    std::vector<std::wstring> out;
    for (const Shown& s : texts)
        out.push_back(s.text);
    return out;
}

std::vector<int> ProgressLog::PercentsBetween(size_t i, size_t j) const
{
    // A text that came before any percentage has at == SIZE_MAX, which fails these bounds and
    // gives an empty result, as do indexes out of range or in reverse order.
    if (i >= texts.size() || j >= texts.size() || texts[i].at > texts[j].at || texts[j].at >= percents.size())
        return {};
    // The + 1 makes the end inclusive: with percents {0, 10, 20, 30} and texts at 1 and 3, the
    // result is {10, 20, 30}.
    return std::vector<int>(percents.begin() + static_cast<std::ptrdiff_t>(texts[i].at),
                            percents.begin() + static_cast<std::ptrdiff_t>(texts[j].at) + 1);
}

namespace {
const wchar_t kSpyProp[] = L"engine_test.spy";
}

// The property is set before the procedure is swapped, so Proc can find its spy from the first
// message on. It has one fixed name, so a window can carry only one spy at a time.
WindowSpy::WindowSpy(HWND hWnd, Hook before, Hook after)
    : m_hWnd(hWnd), m_before(std::move(before)), m_after(std::move(after))
{
    ::SetPropW(hWnd, kSpyProp, this);
    m_prev = reinterpret_cast<WNDPROC>(::SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Proc)));
}

WindowSpy::~WindowSpy()
{
    if (::IsWindow(m_hWnd)) {
        ::SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_prev));
        ::RemovePropW(m_hWnd, kSpyProp);
    }
}

LRESULT CALLBACK WindowSpy::Proc(HWND hWnd, UINT msg, WPARAM wp, LPARAM lp)
{
    auto* self = static_cast<WindowSpy*>(::GetPropW(hWnd, kSpyProp));
    if (!self)
        return ::DefWindowProcW(hWnd, msg, wp, lp);
    WNDPROC prev = self->m_prev;
    self->m_before(msg, wp, lp);
    // This is the last message a window gets, so the spy unhooks here while the handle is still
    // valid. The after hook is not called for it.
    if (msg == WM_NCDESTROY) {
        ::SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(prev));
        ::RemovePropW(hWnd, kSpyProp);
        return ::CallWindowProcW(prev, hWnd, msg, wp, lp);
    }
    const LRESULT r = ::CallWindowProcW(prev, hWnd, msg, wp, lp);
    // The spy is used again after the window has handled the message, so neither the handler nor
    // the before hook may destroy it.
    if (self->m_after)
        self->m_after(msg, wp, lp);
    return r;
}

namespace {
INT_PTR CALLBACK HostDialogProc(HWND, UINT msg, WPARAM, LPARAM)
{
    // TRUE for WM_INITDIALOG lets the system set the default focus; FALSE for the rest leaves them
    // to the dialog manager.
    return msg == WM_INITDIALOG;
}
}

MainWindow::MainWindow(RunSession& session, CSmpl_KelvaneDlg* dialog)
{
    m_hWnd = ::CreateDialogParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_SMPL_KELVANE_DIALOG), nullptr,
                                  &HostDialogProc, 0);
    if (!m_hWnd) {
        ADD_FAILURE() << "cannot create the main dialog window";
        return;
    }
    ::SetWindowPos(m_hWnd, nullptr, 600, 500, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    // With a dialog, m_bar is redirected to the dialog's own control before anything uses it, so
    // the spies and Bar() below work the same way in both cases.
    if (dialog) {
        dialog->SubclassWindow(m_hWnd);
        m_bar = &dialog->m_progress;
        m_bar->SubclassWindow(::GetDlgItem(m_hWnd, IDC_PROGRESS));
        dialog->SetUpProgress();
    } else {
        session.m_pHost = this;
        m_bar->SubclassWindow(::GetDlgItem(m_hWnd, IDC_PROGRESS));
        m_bar->SetUpForRun();
    }
    session.m_hEndNotify = m_hWnd;
    m_bar->NotifyPercentTo(m_hWnd, WM_KV_BAR_PERCENT);
    // Installed after the bar was subclassed, so this hook runs ahead of the control's own
    // handling and GetPos gives the position as the text arrives.
    m_barSpy = std::make_unique<WindowSpy>(m_bar->GetSafeHwnd(), [this](UINT msg, WPARAM, LPARAM lp) {
        if (msg != WM_SETTEXT)
            return;
        // The worker posted the percentages of its positions before it sent
        // this text, but a sent message is served first: take them now.
        MSG posted;
        while (::PeekMessageW(&posted, m_hWnd, WM_KV_BAR_PERCENT, WM_KV_BAR_PERCENT, PM_REMOVE))
            ::DispatchMessageW(&posted);
        std::wstring text = lp ? reinterpret_cast<const wchar_t*>(lp) : L"";
        // Index of the latest percentage: with three recorded it is 2. The dispatch loop above
        // went through the main window's spy, so the list is up to date.
        const size_t at = log.percents.empty() ? SIZE_MAX : log.percents.size() - 1;
        log.texts.push_back({ text, m_bar->GetPos(), at });
        if (onText)
            onText(text);
    });
    m_mainSpy = std::make_unique<WindowSpy>(m_hWnd, [this](UINT msg, WPARAM wp, LPARAM) {
        mainMessages.push_back(msg);
        if (msg == WM_KV_BAR_PERCENT) {
            log.Percent(static_cast<int>(wp));
            if (onPercent)
                onPercent(static_cast<int>(wp));
        }
    });
    ::UpdateWindow(m_hWnd);
}

MainWindow::~MainWindow()
{
    // Spies come off before the window is destroyed, so its closing messages are not recorded and
    // no hook runs on a half-destroyed object.
    m_barSpy.reset();
    m_mainSpy.reset();
    if (m_hWnd)
        ::DestroyWindow(m_hWnd);
}

FileReadSeam::FileReadSeam(Hook hook) : m_hook(std::move(hook))
{
    // The installed function captures this, so it must be removed before the object goes, which
    // the destructor does. The counter rises before the hook runs: during the first read the index
    // is 0 and Reads() is already 1.
    SetFileReadForTests([this](HANDLE file, BYTE* buffer, DWORD count, DWORD* got) {
        return m_hook(m_reads++, file, buffer, count, got);
    });
}

namespace {
DWORD WINAPI ThreadTrampoline(LPVOID p)
{
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(p));
    (*body)();
    return 0;
}
}

UniqueHandle StartThread(std::function<void()> body)
{
    // The body lives on the heap because the thread may start after this function has returned.
    // ThreadTrampoline takes ownership; if no thread was created, it is freed here and a null
    // handle is returned.
    auto* heap = new std::function<void()>(std::move(body));
    HANDLE h = ::CreateThread(nullptr, 0, &ThreadTrampoline, heap, 0, nullptr);
    if (!h)
        delete heap;
    return UniqueHandle(h);
}

bool PumpUntilEnded(HANDLE thread, DWORD timeoutMs, const std::function<void()>& onTurn)
{
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    for (;;) {
        // Wakes when the thread ends, when messages are waiting, or after 10 ms, which keeps
        // onTurn running while the queue is quiet.
        const DWORD r = ::MsgWaitForMultipleObjectsEx(1, &thread, 10, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        if (onTurn)
            onTurn();
        // Tested only after the queue has been emptied, so messages the thread posted before
        // ending are dispatched before this returns.
        if (r == WAIT_OBJECT_0)
            return true;
        if (::GetTickCount64() > deadline)
            return false;
    }
}

namespace {
BOOL CALLBACK CollectDialog(HWND hWnd, LPARAM lp)
{
    wchar_t cls[16] = {};
    // A class name too long for the buffer is cut to 15 characters and so cannot match by
    // accident.
    if (::GetClassNameW(hWnd, cls, 16) && std::wstring(cls) == L"#32770")
        reinterpret_cast<std::vector<HWND>*>(lp)->push_back(hWnd);
    return TRUE;
}
}

std::vector<HWND> DialogsOfThread(DWORD threadId)
{
    std::vector<HWND> found;
    ::EnumThreadWindows(threadId, &CollectDialog, reinterpret_cast<LPARAM>(&found));
    return found;
}

std::wstring WindowText(HWND hWnd)
{
    // Titles longer than 255 characters are cut, and a window without text gives an empty string.
    wchar_t text[256] = {};
    ::GetWindowTextW(hWnd, text, 256);
    return text;
}

Rig::Rig(devsim::Variant variant, RigHost host) : sim(variant)
{
    if (host == RigHost::MainDialog) {
        auto dialog = std::make_unique<CSmpl_KelvaneDlg>();
        // Only a plain pointer to the dialog is kept; session owns the object.
        dlg = dialog.get();
        session = std::move(dialog);
    } else {
        session = std::make_unique<RunSession>();
    }
}

Rig::~Rig()
{
    // The window refers to the session's dialog and bar, so it must go first. The simulator is a
    // member and is unloaded after this body.
    window.reset();
    session.reset();
}

void Rig::Start(DeviceState state)
{
    session->m_hDevLib = sim.Load();
    PrepareDevice(session->m_hDevLib, state);
    window = std::make_unique<MainWindow>(*session, dlg);
}

int Rig::Transfer(const std::wstring& file, int kind, int bRunAfterLoad, DWORD dwStart, DWORD dwBaseSector,
                  ULONGLONG* elapsedMs)
{
    int result = -1;
    RunSession& d = *session;
    const ULONGLONG t0 = ::GetTickCount64();
    // The lambda refers to this function's locals, so the worker must have ended before the
    // function returns. That is why the wait after a cancel has no practical limit.
    UniqueHandle worker = StartThread([&] { result = d.TransferImage(file.c_str(), kind, bRunAfterLoad, dwStart, dwBaseSector); });
    if (!PumpUntilEnded(worker.get(), 90000)) {
        ADD_FAILURE() << "the transfer did not end; asking it to stop";
        d.m_bCancel = 1;
        PumpUntilEnded(worker.get(), INFINITE);
    }
    if (elapsedMs)
        *elapsedMs = ::GetTickCount64() - t0;
    return result;
}

} // namespace engine_test
