/*
 * Runs the station window, where an operator gives a board's serial, presses Start and sees the
 * verdict, the day's counts and the recent runs. Slow work such as reading the journal,
 * fingerprinting images, asking the database or making the report goes through RunAside to a pool
 * thread, and its answer comes back as a posted message. m_phase carries the state: Starting until
 * the journal index and the fingerprints are in, then Idle, Preparing while a press is checked,
 * Running, and Stopping after a cancel. A press passes OnStart, ContinuePress,
 * ContinuePressChecked, OnProbed and BeginRun in that order; a step that ends it goes back through
 * ReturnToIdle. Successive runs share m_context, so NewBoard resets it before each.
 */
#include "station/stationwindow.h"
#include <commctrl.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include "engine/runrecording.h"
#include "journal/csvrow.h"
#include "journal/filehash.h"
#include "journal/journal.h"
#include "journal/journalprobe.h"
#include "journal/outbox.h"
#include "journal/outboxdelivery.h"
#include "uplink/factorycheck.h"
#include "uplink/sender.h"
#include "journal/journalplace.h"
#include "journal/runclass.h"
#include "platform/appmessages.h"
#include "platform/desktopsignals.h"
#include "platform/localtime.h"
#include "platform/stringtable.h"
#include "platform/systemmessage.h"
#include "station/stationreport.h"

namespace {

const wchar_t kCaption[] = L"Smpl_Kelvane station";
const COLORREF kBannerColour = RGB(0xB0, 0x00, 0x20);
const COLORREF kFailedRowColour = RGB(0xB0, 0x00, 0x20);
const COLORREF kWaitedLongColour = RGB(0xFF, 0xB3, 0x00);   // the amber of the panel's warnings
constexpr size_t kRecentRuns = 20;

VOID CALLBACK RunJob(PTP_CALLBACK_INSTANCE, PVOID p)
{
    // Takes over the function that RunAside allocated, so it is freed once the work has been done.
    std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(p));
    (*owned)();
}

// Work done away from the UI thread, its answer posted back.
void RunAside(std::function<void()> work)
{
    auto* job = new std::function<void()>(std::move(work));
    // When the pool takes no work, the job runs here on the calling thread: the window stalls for
    // that long, but the answer is still posted and the same handler runs. The pool callback frees
    // the job otherwise, so it is deleted here only in this case.
    if (!::TrySubmitThreadpoolCallback(&RunJob, job, nullptr)) {
        (*job)();
        delete job;
    }
}

// The part after the last slash of either kind: "C:\kit\a.bin" gives "a.bin", and a path without a
// slash is returned whole.
std::wstring BareName(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring Grouped(unsigned long long n)
{
    std::wstring digits = std::to_wstring(n);
    // Commas go in from the right, so the positions still to come do not shift. 1234567 has seven
    // digits: i is 4, giving "1234,567", then 1, giving "1,234,567". With three digits or fewer i
    // starts at 0 or below and nothing is inserted.
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3)
        digits.insert(static_cast<size_t>(i), 1, L',');
    return digits;
}

// Gives an empty text when the time cannot be converted, so a list cell stays blank instead of
// showing a made-up time.
std::wstring LocalTimeText(const FILETIME& utc, bool withDate)
{
    SYSTEMTIME l{};
    if (!UtcToLocal(FileTimeTicks(utc), l))
        return std::wstring();
    wchar_t text[32];
    if (withDate)
        std::swprintf(text, 32, L"%04u-%02u-%02u %02u:%02u", l.wYear, l.wMonth, l.wDay, l.wHour, l.wMinute);
    else
        std::swprintf(text, 32, L"%02u:%02u", l.wHour, l.wMinute);
    return text;
}

std::wstring Widen(const char* text)
{
    // Widens byte by byte, which is right for ASCII text alone. It is used for stage and outcome
    // names; text in UTF-8 must not go through here.
    return std::wstring(text, text + std::strlen(text));
}

void AddColumn(HWND list, int index, UINT textId, int width)
{
    std::wstring text = LoadText(textId);
    LVCOLUMNW col{};
    col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    col.pszText = &text[0];
    col.cx = width;
    col.iSubItem = index;
    ::SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&col));
}

void SetRow(HWND list, int row, const std::vector<std::wstring>& cells)
{
    for (size_t i = 0; i < cells.size(); ++i) {
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = row;
        item.iSubItem = static_cast<int>(i);
        item.pszText = const_cast<wchar_t*>(cells[i].c_str());
        // The first cell creates the row and the others fill it, so the cells must be set in
        // order. Callers empty the list first and add rows from 0 upward, which keeps each row at
        // the index it was given.
        if (i == 0)
            ::SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        else
            ::SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    }
}

} // namespace

// The WM_ST_ messages are mostly answers from background work, so their handlers run on the UI
// thread and may touch the window's members without a lock. Where lParam carries a pointer, the
// handler owns it and must free it.
BEGIN_MESSAGE_MAP(CStationWnd, CDialog)
    ON_BN_CLICKED(IDC_RESTORE, OnStart)
    ON_BN_CLICKED(IDC_STATION_REPORT, OnShiftReport)
    ON_WM_SIZE()
    ON_WM_DESTROY()
    ON_MESSAGE(WM_CLOSE, OnClose)
    ON_MESSAGE(WM_GETMINMAXINFO, OnGetMinMaxInfo)
    ON_MESSAGE(WM_TIMER, OnTimer)
    ON_MESSAGE(WM_NOTIFY, OnNotify)
    ON_MESSAGE(WM_CTLCOLORSTATIC, OnCtlColorStatic)
    ON_MESSAGE(WM_ST_INDEX_READY, OnIndexReady)
    ON_MESSAGE(WM_ST_HASHED, OnHashed)
    ON_MESSAGE(WM_ST_PROBED, OnProbed)
    ON_MESSAGE(WM_KV_RUNENDED, OnWorkerEnded)
    ON_MESSAGE(WM_ST_RUN_EVENT, OnRunEventPosted)
    ON_MESSAGE(WM_ST_REPORTED, OnReported)
    ON_MESSAGE(WM_ST_DELIVERED, OnDelivered)
    ON_MESSAGE(WM_ST_SENT, OnSent)
    ON_MESSAGE(WM_ST_PRESS_CHECKED, OnPressChecked)
    ON_MESSAGE(WM_KV_BAR_PERCENT, OnBarPercent)
    ON_MESSAGE(WM_QUERYENDSESSION, OnQueryEndSession)
    ON_MESSAGE(WM_ENDSESSION, OnEndSession)
    ON_MESSAGE(Win32DesktopSignals::ButtonCreatedMessage(), OnTaskbarButtonCreated)
END_MESSAGE_MAP()

CStationWnd::CStationWnd(std::wstring exeFolder, const RunContext& base, DWORD callTimeoutMs, PinnedSet& pin)
    : CDialog(IDD), m_exeFolder(std::move(exeFolder)), m_callTimeoutMs(callTimeoutMs), m_pin(pin),
      m_hIcon(::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME)))
{
    // What every run of this window shares; the rest is set for each run.
    m_context.journal = base.journal;
    m_context.station = base.station;
    m_context.user = base.user;
    m_context.toolVersion = base.toolVersion;
    m_context.exitCodeOf = base.exitCodeOf;
    m_context.callTimeoutMs = callTimeoutMs;
    m_context.keepWarnings = true;
    // A refused usbubp.ini gives nothing, until the set is approved.
    m_settingsTaken = m_pin.SettingsApproved();
    // Until the settings are approved the rule and the database settings keep their defaults.
    // TakeApprovedSettings fills them in later, once, and m_settingsTaken tells which of the two
    // has happened.
    if (m_settingsTaken) {
        m_rule = SerialRule::Read(m_exeFolder + L"usbubp.ini");
        m_database = ReadDatabaseSettings(m_exeFolder + L"usbubp.ini");
    }
    // Called after the last read of usbubp.ini, since it lets go of the file held since its check.
    m_pin.SettingsRead();
    wchar_t hold[MAX_PATH] = {};
    // Names a file whose presence holds back journal reads (see ReadJournalAside). For a value
    // that does not fit, the call returns the size needed, which is at least MAX_PATH, so such a
    // value is ignored and not used cut short.
    const DWORD n = ::GetEnvironmentVariableW(L"KV_STATION_READ_HOLD", hold, MAX_PATH);
    if (n > 0 && n < MAX_PATH)
        m_readHold = hold;
}

CStationWnd::~CStationWnd()
{
    // The brushes are made in OnInitDialog, so they can still be null when the dialog was never
    // opened.
    if (m_bannerBrush)
        ::DeleteObject(m_bannerBrush);
    if (m_waitingBrush)
        ::DeleteObject(m_waitingBrush);
}

BOOL CStationWnd::OnInitDialog()
{
    CDialog::OnInitDialog();
    HWND me = GetSafeHwnd();
    ::SendMessageW(me, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    ::SendMessageW(me, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
    m_hImages = GetDlgItem(IDC_STATION_IMAGES);
    m_hSerialLabel = GetDlgItem(IDC_STATION_SERIAL_LABEL);
    m_hSerial = GetDlgItem(IDC_STATION_SERIAL);
    m_hStart = GetDlgItem(IDC_RESTORE);
    m_hBar = GetDlgItem(IDC_PROGRESS);
    m_hBanner = GetDlgItem(IDC_STATION_BANNER);
    m_hToday = GetDlgItem(IDC_STATION_TODAY);
    m_hSession = GetDlgItem(IDC_STATION_SESSION);
    m_hRecentLabel = GetDlgItem(IDC_STATION_RECENT_LABEL);
    m_hRecent = GetDlgItem(IDC_STATION_RECENT);
    m_hPinned = GetDlgItem(IDC_STATION_PINNED);
    m_hRefused = GetDlgItem(IDC_STATION_REFUSED);
    m_hReport = GetDlgItem(IDC_STATION_REPORT);
    m_hWaiting = GetDlgItem(IDC_STATION_WAITING);
    m_hDatabase = GetDlgItem(IDC_STATION_DATABASE);
    m_panel.SubclassWindow(GetDlgItem(IDC_STATION_VERDICT));
    m_bannerBrush = ::CreateSolidBrush(kBannerColour);
    m_waitingBrush = ::CreateSolidBrush(kWaitedLongColour);
    ::SetWindowTextW(m_hBanner, LoadText(IDS_STATION_BANNER).c_str());

    const std::wstring cue = LoadText(IDS_STATION_CUE);
    ::SendMessageW(m_hSerial, EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(cue.c_str()));
    for (HWND list : { m_hImages, m_hRecent })
        ::SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
    // Column widths are given in steps of four dialog units and so follow the dialog's font and
    // the DPI. Layout replaces them with shares of the list's width.
    RECT du{ 0, 0, 4, 8 };
    ::MapDialogRect(me, &du);
    const int dx = du.right;   // pixels of 4 dialog units across
    AddColumn(m_hImages, 0, IDS_STATION_COL_IMAGE, 14 * dx);
    AddColumn(m_hImages, 1, IDS_STATION_COL_FILE, 30 * dx);
    AddColumn(m_hImages, 2, IDS_STATION_COL_SIZE, 22 * dx);
    AddColumn(m_hImages, 3, IDS_STATION_COL_TARGET, 12 * dx);
    AddColumn(m_hImages, 4, IDS_STATION_COL_SHA256, 26 * dx);
    AddColumn(m_hRecent, 0, IDS_STATION_COL_TIME, 22 * dx);
    AddColumn(m_hRecent, 1, IDS_STATION_COL_SERIAL, 30 * dx);
    AddColumn(m_hRecent, 2, IDS_STATION_COL_OUTCOME, 26 * dx);
    AddColumn(m_hRecent, 3, IDS_STATION_COL_DURATION, 16 * dx);

    m_indicator.SetSignals(std::make_unique<Win32DesktopSignals>(me));
    // The bar looks as the main dialog's does.
    m_bar.SubclassWindow(m_hBar);
    m_bar.SetUpForRun();
    m_bar.NotifyPercentTo(me, WM_KV_BAR_PERCENT);

    m_panel.Show(CVerdictPanel::State::Ready, LoadText(IDS_STATION_READING));
    m_day = LocalMidnightUtc();
    Discover();
    ShowImages();
    StartFingerprints();
    // With the index not ready, ShowCounts counts an empty list, so the day's line starts at zero
    // and is filled in by OnIndexReady.
    ShowCounts();

    // The journal is read whole once, away from this thread: the window is
    // usable at once, and only the start waits for the index.
    m_follower = std::make_shared<JournalFollower>(m_context.journal ? m_context.journal->FilePath() : std::wstring(),
                                                   m_context.station);
    ReadJournalAside();

    // Start stays disabled and the serial read-only until EndStartingWhenReady has seen both the
    // index and the fingerprints.
    SetInputs(false);
    FitToScreen();
    ::SetTimer(me, kDiscoverTimer, 2000, nullptr);
    ::SetTimer(me, kDayTimer, 30000, nullptr);
    ::SetTimer(me, kOutboxTimer, kOutboxRetryMs, nullptr);
    ::SetTimer(me, kDatabaseTimer, m_sendRetryMs, nullptr);
    ShowWaiting();
    ShowDatabase();
    SendAside();
    Layout();
    ::SetFocus(m_hSerial);
    // FALSE tells the dialog manager that the focus was set here; TRUE would move it to the first
    // control in tab order, away from the serial field.
    return FALSE;
}

// Builds a session that works on the window's own m_context and reports to this window, so it must
// not outlive either. It reads the configuration from the folder anew, which can bring warnings
// that Discover did not see; BeginRun looks at m_warnings for that reason.
std::unique_ptr<RunSession> CStationWnd::NewSession()
{
    auto session = std::make_unique<RunSession>();
    session->m_pHost = this;
    session->m_hEndNotify = GetSafeHwnd();
    session->m_pContext = &m_context;
    session->LoadConfigurationFrom(m_exeFolder);
    return session;
}

// ---------------------------------------------------------------- layout

void CStationWnd::FitToScreen()
{
    // Laid out in dialog units, the window grows with the DPI; on a screen
    // too small for it, it opens as large as the work area and lays itself out.
    HWND me = GetSafeHwnd();
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    ::GetMonitorInfoW(::MonitorFromWindow(me, MONITOR_DEFAULTTOPRIMARY), &mi);
    RECT rc{};
    ::GetWindowRect(me, &rc);
    const LONG w = std::min(rc.right - rc.left, mi.rcWork.right - mi.rcWork.left);
    const LONG h = std::min(rc.bottom - rc.top, mi.rcWork.bottom - mi.rcWork.top);
    // The left and top edges win over the right and bottom. A window 900 wide at x 600 on a work
    // area from 0 to 1280 gets min(600, 380) = 380 and ends at the right edge; one as wide as the
    // area gets 0.
    const LONG x = std::max(mi.rcWork.left, std::min(rc.left, mi.rcWork.right - w));
    const LONG y = std::max(mi.rcWork.top, std::min(rc.top, mi.rcWork.bottom - h));
    ::SetWindowPos(me, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
}

void CStationWnd::Layout()
{
    HWND me = GetSafeHwnd();
    RECT client{};
    ::GetClientRect(me, &client);
    // MapDialogRect scales left and right by the horizontal dialog unit and top and bottom by the
    // vertical one. So the margin and the gap sit in left and right, and the two heights in top
    // and bottom; swapping fields would change their size.
    RECT du{ 7, 14, 4, 10 };   // margin, row height, gap, text line
    ::MapDialogRect(me, &du);
    const int m = du.left, row = du.top, gap = du.right, line = du.bottom;
    const int w = client.right - 2 * m;
    if (w <= 0)
        return;
    auto place = [](HWND h, int x, int y, int cx, int cy) {
        ::SetWindowPos(h, nullptr, x, y, cx > 0 ? cx : 0, cy > 0 ? cy : 0, SWP_NOZORDER | SWP_NOACTIVATE);
    };
    int y = m;
    const int imagesH = row * 4;
    RECT pinned{ 0, 0, 60, 0 };
    ::MapDialogRect(me, &pinned);
    place(m_hImages, m, y, w - pinned.right - gap, imagesH);
    place(m_hPinned, client.right - m - pinned.right, y + imagesH / 2 - line / 2, pinned.right, line);
    y += imagesH + gap;
    RECT label{ 0, 0, 32, 0 }, button{ 0, 0, 117, 0 };
    ::MapDialogRect(me, &label);
    ::MapDialogRect(me, &button);
    place(m_hSerialLabel, m, y + (row - line) / 2 + 1, label.right, line);
    place(m_hSerial, m + label.right, y, w - label.right - button.right - gap, row);
    place(m_hStart, client.right - m - button.right, y, button.right, row);
    y += row + gap;
    place(m_hBar, m, y, w, row);
    y += row + gap;
    place(m_hBanner, m, y, w, line + 2);
    y += line + 2 + gap;
    // The panel takes the spare height, at least a quarter of the window;
    // the counts and the list of recent runs what is left.
    const int below = 6 * line + gap * 2;
    const int rest = client.bottom - m - y - below;
    RECT frame{};
    ::GetWindowRect(me, &frame);
    const int quarter = (frame.bottom - frame.top + 3) / 4;
    HDC screen = ::GetDC(me);
    const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
    ::ReleaseDC(me, screen);
    const int least = std::max(quarter, CVerdictPanel::BlockHeight(dpi));
    // The panel gets 55 percent of the rest, but no less than its least height, and the list
    // should keep three rows. With rest 150, row 24 and least 60 the panel gets 82 and the list
    // 68, under 72, so the panel gives way to 78. With least 120 the panel keeps 120 and the list
    // shrinks to 30, since the last placement below uses the height that is really left.
    int panelH = std::max<int>(least, rest * 11 / 20);
    int listH = rest - panelH;
    if (listH < row * 3) {
        listH = row * 3;
        panelH = std::max<int>(least, rest - listH);
    }
    place(m_panel.GetSafeHwnd(), m, y, w, panelH);
    y += panelH + gap;
    // The report's button at the right of the counts, which it is about.
    RECT report{ 0, 0, 60, 0 };
    ::MapDialogRect(me, &report);
    place(m_hReport, client.right - m - report.right, y, report.right, row);
    const int counts = w - report.right - gap;
    place(m_hToday, m, y, counts, line);
    y += line;
    place(m_hSession, m, y, counts, line);
    y += line;
    place(m_hRefused, m, y, counts, line);
    y += line;
    place(m_hWaiting, m, y, counts, line);
    y += line;
    place(m_hDatabase, m, y, counts, line);
    y += line + gap;
    place(m_hRecentLabel, m, y, w, line);
    y += line;
    place(m_hRecent, m, y, w, client.bottom - m - y);
    // The columns share the lists' width, so no list scrolls sideways.
    auto share = [](HWND list, std::initializer_list<int> percents) {
        RECT inside{};
        ::GetClientRect(list, &inside);
        int col = 0;
        for (int p : percents)
            ::SendMessageW(list, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(col++), inside.right * p / 100);
    };
    // Each set of shares adds up to 99, and the division rounds down, so the columns stay just
    // inside the list's client width.
    share(m_hImages, { 12, 30, 20, 10, 27 });
    share(m_hRecent, { 25, 35, 25, 14 });
    ::InvalidateRect(me, nullptr, TRUE);
}

void CStationWnd::OnSize(UINT, int, int)
{
    // A size message can come before OnInitDialog has fetched the controls; m_hImages is still
    // null then and there is nothing to lay out.
    Default();
    if (m_hImages)
        Layout();
}

LRESULT CStationWnd::OnGetMinMaxInfo(WPARAM, LPARAM lParam)
{
    RECT least{ 0, 0, 300, 220 };
    ::MapDialogRect(GetSafeHwnd(), &least);
    auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
    // The least size is in pixels for the whole window, frame included, converted from dialog
    // units so that it grows with the DPI.
    info->ptMinTrackSize.x = least.right;
    info->ptMinTrackSize.y = least.bottom;
    return 0;
}

LRESULT CStationWnd::OnCtlColorStatic(WPARAM wParam, LPARAM lParam)
{
    HDC dc = reinterpret_cast<HDC>(wParam);
    // The flags read here are set by ShowWaiting and ShowDatabase before they invalidate their
    // line; the other way round, the line could be painted in its old colour. A read-only edit
    // field sends this message as well, and it takes the default path below.
    if ((reinterpret_cast<HWND>(lParam) == m_hWaiting && m_waitedLong) ||
        (reinterpret_cast<HWND>(lParam) == m_hDatabase && m_databaseAmber)) {
        ::SetTextColor(dc, RGB(0, 0, 0));
        ::SetBkColor(dc, kWaitedLongColour);
        return reinterpret_cast<LRESULT>(m_waitingBrush);
    }
    if (reinterpret_cast<HWND>(lParam) != m_hBanner)
        return Default();
    ::SetTextColor(dc, RGB(0xFF, 0xFF, 0xFF));
    ::SetBkColor(dc, kBannerColour);
    return reinterpret_cast<LRESULT>(m_bannerBrush);
}

// ---------------------------------------------------------------- what it shows

void CStationWnd::SetInputs(bool enabled)
{
    const bool ready = enabled && m_indexReady && m_images.AllHashed() && !m_filesWarned;
    ::EnableWindow(m_hStart, ready);
    ::EnableWindow(m_hReport, enabled && !m_reporting);
    ::SendMessageW(m_hSerial, EM_SETREADONLY, enabled ? FALSE : TRUE, 0);
}

// WM_NEXTDLGCTL moves the focus the way the dialog manager does, so the default button is kept
// right, which a plain SetFocus would not do. The whole text is then selected, so the next scan
// replaces it.
void CStationWnd::SelectSerial()
{
    ::SendMessageW(GetSafeHwnd(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(m_hSerial), TRUE);
    ::SendMessageW(m_hSerial, EM_SETSEL, 0, -1);
}

void CStationWnd::ShowImages()
{
    ::SetWindowTextW(m_hPinned, LoadText(m_pin.InForce() ? IDS_STATION_PINNED_YES : IDS_STATION_PINNED_NO).c_str());
    ::SendMessageW(m_hImages, LVM_DELETEALLITEMS, 0, 0);
    const UINT names[SLOT_COUNT] = { IDS_STATION_IMG_LOADER, IDS_STATION_IMG_WRITER, IDS_STATION_IMG_DISK };
    for (int i = 0; i < SLOT_COUNT; ++i) {
        const ImageEntry& e = m_images.Entry(static_cast<ImageSlot>(i));
        std::vector<std::wstring> cells = { LoadText(names[i]), L"", L"", L"", L"" };
        if (e.facts.present) {
            cells[1] = BareName(e.facts.path);
            cells[2] = Grouped(e.facts.size) + L" B";
            if (i == SLOT_WRITER)
                cells[3] = m_writerTarget;
            // An image that could not be read can be hashed and still have an empty sha256; its
            // cell is then blank, not stuck at the text for work in progress.
            cells[4] = !e.hashed ? LoadText(IDS_STATION_FINGERPRINTING) : e.sha256.substr(0, 16);
        } else {
            cells[1] = LoadText(IDS_STATION_NONE);
        }
        SetRow(m_hImages, i, cells);
    }
}

void CStationWnd::StartFingerprints()
{
    // One job at a time. A change found while one runs is picked up by OnHashed, which starts
    // another for whatever still lacks a fingerprint.
    if (m_hashing || m_images.AllHashed())
        return;
    m_hashing = true;
    // The worker gets its own copy, so m_images can be refreshed and shown while the files are
    // read. The copy travels in the message to OnHashed, which frees it; when the message cannot
    // be posted it is freed here.
    auto* job = new ImageSet(m_images);
    HWND me = GetSafeHwnd();
    RunAside([job, me] {
        job->FingerprintMissing();
        if (!::PostMessageW(me, WM_ST_HASHED, 0, reinterpret_cast<LPARAM>(job)))
            delete job;
    });
}

LRESULT CStationWnd::OnHashed(WPARAM, LPARAM lParam)
{
    std::unique_ptr<ImageSet> done(reinterpret_cast<ImageSet*>(lParam));
    m_hashing = false;
    // Taken only for files that did not change meanwhile; the others again.
    std::wstring paths[SLOT_COUNT];
    for (int i = 0; i < SLOT_COUNT; ++i)
        paths[i] = done->Entry(static_cast<ImageSlot>(i)).facts.path;
    const bool same = [&] {
        for (int i = 0; i < SLOT_COUNT; ++i)
            if (!done->Entry(static_cast<ImageSlot>(i)).facts.SameFile(m_images.Entry(static_cast<ImageSlot>(i)).facts))
                return false;
        return true;
    }();
    // All or nothing: if one of the files changed while the worker read, none of its fingerprints
    // is taken over, and the entries that still lack one go to a new job below. m_hashing was
    // cleared before this point, since StartFingerprints would otherwise return at once.
    if (same)
        m_images = *done;
    ShowImages();
    if (!m_images.AllHashed()) {
        StartFingerprints();
        return 0;
    }
    EndStartingWhenReady();
    // A press whose images had changed was parked by OnProbed and goes on here, straight to the
    // run, as its questions and checks are behind it. ReturnToIdle clears the flag, so a press
    // that was given up does not start a run.
    if (m_runAfterHashing && m_phase == Phase::Preparing) {
        m_runAfterHashing = false;
        BeginRun();
    }
    return 0;
}

// Finds the images as a run would, by loading the configuration into a throwaway SessionConfig,
// and returns false when that gives warnings. The disk image counts only when exactly one was
// found; for the other two, one or more will do.
bool CStationWnd::Discover()
{
    SessionConfig probe;
    probe.LoadConfigurationFrom(m_exeFolder);
    const std::wstring paths[SLOT_COUNT] = {
        probe.m_nUbpFiles >= 1 ? probe.m_strUbpPath.str() : std::wstring(),
        probe.m_nWriterFiles >= 1 ? probe.m_strSpi0Image.str() : std::wstring(),
        probe.m_nFsfFiles == 1 ? probe.m_strFsfPath.str() : std::wstring(),
    };
    m_writerTarget = probe.m_bSpi0 == 1 ? L"SPI0" : L"";
    if (m_images.Refresh(paths)) {
        ShowImages();
        StartFingerprints();
    }
    if (!probe.m_warnings.empty()) {
        const std::wstring rest = JoinWarnings(probe.m_warnings, 1);
        // This runs every two seconds between boards, so the panel is written only when the files
        // were in order before or when it shows something else in the meantime.
        if (!m_filesWarned || m_panel.GetState() != CVerdictPanel::State::CheckFiles)
            m_panel.Show(CVerdictPanel::State::CheckFiles, probe.m_warnings[0] + L".", rest);
        m_filesWarned = true;
        SetInputs(m_phase == Phase::Idle);
        return false;
    }
    // Only the change from warned to fine resets the panel. Without this test each look at the
    // folder would wipe the last board's verdict.
    if (m_filesWarned) {
        m_filesWarned = false;
        m_panel.Show(CVerdictPanel::State::Ready, std::wstring());
        SetInputs(m_phase == Phase::Idle);
    }
    return true;
}

void CStationWnd::ShowCounts()
{
    // While the journal is being read, the day's counts stay as they were.
    if (JournalReadable() || !m_indexReady) {
        const std::vector<StationRun> none;
        // Until the first read of a journal has ended the follower's runs are not touched, and an
        // empty list stands in for them.
        const RunCounts today = CountSince(m_indexReady ? m_follower->Runs() : none, m_day);
        ::SetWindowTextW(m_hToday, FormatText(IDS_STATION_TODAY, { std::to_wstring(today.verified),
                                                                    std::to_wstring(today.failed), today.YieldText(),
                                                                    today.MedianText() }).c_str());
        m_refusedToday = today.refused;
    }
    // The refused line stays blank while both numbers are zero. The day's number is kept in
    // m_refusedToday, so it can still be shown when the journal cannot be read just now.
    const std::wstring refused = m_refusedToday + m_session.refused == 0
                                     ? std::wstring()
                                     : FormatText(IDS_STATION_REFUSED, { std::to_wstring(m_refusedToday),
                                                                         std::to_wstring(m_session.refused) });
    ::SetWindowTextW(m_hRefused, refused.c_str());
    ::SetWindowTextW(m_hSession, FormatText(IDS_STATION_SESSION, { std::to_wstring(m_session.verified),
                                                                    std::to_wstring(m_session.failed),
                                                                    m_session.YieldText(), m_session.MedianText() }).c_str());
}

void CStationWnd::ShowRecent()
{
    // While a read is under way the worker is changing the follower's list, so its runs must not
    // be walked here.
    if (m_reading)
        return;   // shown again when the read has ended
    ::SendMessageW(m_hRecent, LVM_DELETEALLITEMS, 0, 0);
    m_recentFailed.clear();
    if (!JournalReadable())
        return;
    const std::vector<StationRun>& runs = m_follower->Runs();
    std::vector<size_t> order(runs.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Newest first; runs begun at the same moment in the journal's order.
    const size_t n = std::min(kRecentRuns, order.size());
    // Only the newest twenty are put in order, as indices, so neither the runs nor the rest of a
    // long journal is moved. On equal start times the higher index, the later one in the journal,
    // comes first.
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(n), order.end(),
                      [&](size_t a, size_t b) {
                          const ULONGLONG ta = FileTimeTicks(runs[a].started), tb = FileTimeTicks(runs[b].started);
                          return ta != tb ? ta > tb : a > b;
                      });
    for (size_t i = 0; i < n; ++i) {
        const StationRun& run = runs[order[i]];
        // A run from before the day's midnight is shown with its date, today's with the time
        // alone.
        const bool today = FileTimeTicks(run.started) >= FileTimeTicks(m_day);
        const ULONGLONG ms = RunMs(run);
        SetRow(m_hRecent, static_cast<int>(i),
               { LocalTimeText(run.started, !today), run.boardId.empty() ? LoadText(IDS_STATION_NO_BOARD) : run.boardId,
                 Widen(OutcomeName(run.outcome)), ms ? ShortDuration(ms) : std::wstring() });
        // One flag per row, in row order, which OnNotify reads by row number. Anything but
        // verified or cancelled is marked, so a run with no recorded outcome shows in red too.
        m_recentFailed.push_back(run.outcome != RunOutcome::verified && run.outcome != RunOutcome::cancelled);
    }
}

LRESULT CStationWnd::OnNotify(WPARAM, LPARAM lParam)
{
    auto* hdr = reinterpret_cast<NMHDR*>(lParam);
    if (hdr->hwndFrom != m_hRecent || hdr->code != NM_CUSTOMDRAW)
        return Default();
    // Failed runs stand out in red.
    auto* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(lParam);
    // The list must be asked for a notice per item at this stage, or the item stage below does not
    // come and no row is coloured.
    if (draw->nmcd.dwDrawStage == CDDS_PREPAINT)
        return CDRF_NOTIFYITEMDRAW;
    if (draw->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
        const size_t row = draw->nmcd.dwItemSpec;
        if (row < m_recentFailed.size() && m_recentFailed[row])
            draw->clrText = kFailedRowColour;
    }
    return CDRF_DODEFAULT;
}

void CStationWnd::ShowJournalFailing(const std::wstring& text, bool kept)
{
    m_journalFailing = true;
    m_journalKept = kept;
    ::SetWindowTextW(m_hBanner, LoadText(kept ? IDS_STATION_BANNER_KEPT : IDS_STATION_BANNER).c_str());
    ::ShowWindow(m_hBanner, SW_SHOWNA);
    ShowWaiting();
    // The box once; from then on the banner says it, until an append succeeds.
    if (!m_journalBoxShown) {
        // Set before the box opens: a message box handles messages while it is up, and one of them
        // could lead back here and open a second box.
        m_journalBoxShown = true;
        MessageBox(text.c_str(), L"Error", MB_ICONERROR | MB_OK);
    }
}

void CStationWnd::ShowWaiting()
{
    const Journal* journal = m_context.journal;
    ULONGLONG oldest = 0;
    m_waiting = journal && !journal->OutboxFolder().empty()
                    ? Outbox(journal->OutboxFolder()).Count(&oldest, kToJournal)
                    : 0;
    // The oldest waiting record decides, not the number of them. An empty outbox leaves oldest at
    // 0, which would look very old, hence the test of m_waiting first.
    const bool waitedLong = m_waiting > 0 && oldest + kWaitedLongTicks < UtcNowTicks();
    const std::wstring text = m_waiting == 0 ? std::wstring()
                                             : FormatText(IDS_STATION_WAITING, { std::to_wstring(m_waiting) });
    wchar_t shown[128] = {};
    ::GetWindowTextW(m_hWaiting, shown, 128);
    // The timer calls this again and again; comparing with what is on screen avoids a repaint, and
    // the flicker with it, when nothing changed.
    if (text != shown || waitedLong != m_waitedLong) {
        m_waitedLong = waitedLong;
        ::SetWindowTextW(m_hWaiting, text.c_str());
        ::InvalidateRect(m_hWaiting, nullptr, TRUE);
    }
    ::ShowWindow(m_hWaiting, m_waiting > 0 ? SW_SHOWNA : SW_HIDE);
}

void CStationWnd::DeliverAside()
{
    if (m_delivering || !m_context.journal || m_context.journal->OutboxFolder().empty())
        return;
    m_delivering = true;
    HWND me = GetSafeHwnd();
    // The folders are copied into the job, not reached through the journal: TakeApprovedSettings
    // can point the window at another journal while this one is being delivered to.
    RunAside([me, outbox = m_context.journal->OutboxFolder(), folder = m_context.journal->Folder(),
              toDatabase = m_context.journal->ToDatabase()] {
        const Delivery d = DeliverToJournal(outbox, folder, std::wstring(), Journal::kDefaultBusyMs, toDatabase);
        ::PostMessageW(me, WM_ST_DELIVERED, static_cast<WPARAM>(d.appended), d.reached ? 1 : 0);
    });
}

LRESULT CStationWnd::OnDelivered(WPARAM appended, LPARAM reached)
{
    m_delivering = false;
    ShowWaiting();
    if (appended > 0)
        ReadJournalAside();
    // Everything is in: nothing is left unwritten.
    if (reached && m_journalFailing && m_journalKept && m_phase != Phase::Running && m_phase != Phase::Stopping) {
        m_journalFailing = false;
        ::ShowWindow(m_hBanner, SW_HIDE);
    }
    return 0;
}

void CStationWnd::SendAside()
{
    const Journal* journal = m_context.journal;
    // Settings that are absent or refused send nothing, and one sender runs at a time. The timer
    // and the end of each run both come here, so a call that finds one at work can simply return.
    if (m_sending || !m_database.configured || !m_database.refusal.empty() || !journal ||
        journal->OutboxFolder().empty())
        return;
    m_sending = true;
    HWND me = GetSafeHwnd();
    RunAside([me, outbox = journal->OutboxFolder(), settings = m_database] {
        auto* sent = new SendOutcome(SendToDatabase(outbox, settings));
        if (!::PostMessageW(me, WM_ST_SENT, 0, reinterpret_cast<LPARAM>(sent)))
            delete sent;
    });
}

LRESULT CStationWnd::OnSent(WPARAM, LPARAM lParam)
{
    std::unique_ptr<SendOutcome> sent(reinterpret_cast<SendOutcome*>(lParam));
    m_sending = false;
    // When the exchange told nothing about the clock, the last known skew and its warning stay as
    // they were.
    if (sent->clockKnown) {
        m_clockSkewSeconds = sent->clockSkewSeconds;
        m_clockOff = m_clockSkewSeconds > kClockOffSeconds || m_clockSkewSeconds < -kClockOffSeconds;
    }
    // A database that does not answer is asked less often, up to once a minute.
    const UINT retry = sent->problem.empty() ? kSendRetryMs : std::min<UINT>(m_sendRetryMs * 2, kSendRetryMostMs);
    if (retry != m_sendRetryMs) {
        m_sendRetryMs = retry;
        ::SetTimer(GetSafeHwnd(), kDatabaseTimer, m_sendRetryMs, nullptr);
    }
    ShowDatabase();
    return 0;
}

void CStationWnd::ShowDatabase()
{
    const Journal* journal = m_context.journal;
    std::wstring text;
    bool amber = false;
    if (!m_database.configured || !journal || journal->OutboxFolder().empty()) {
        text = LoadText(IDS_STATION_DB_OFF);
    } else {
        ULONGLONG oldest = 0;
        const std::wstring outbox = journal->OutboxFolder();
        const std::wstring waiting = std::to_wstring(Outbox(outbox, Destinations(true)).Count(&oldest, kToDatabase));
        // oldest stays 0 when nothing waits; without the first test 0 plus the limit would lie in
        // the past and an empty outbox would turn the line amber.
        amber = oldest != 0 && oldest + kWaitedLongTicks < UtcNowTicks();
        if (!m_database.refusal.empty()) {
            text = FormatText(IDS_STATION_DB_REFUSED, { waiting });
            amber = true;
        } else {
            const SendNote note = ReadSendNote(outbox);
            const std::wstring last = note.sent ? LocalTimeText(TicksFileTime(note.sent), false)
                                                : LoadText(IDS_STATION_DB_NEVER);
            text = FormatText(IDS_STATION_DB, { waiting, last });
        }
        // Records the database would not take wait for a person, never for the sender.
        const size_t rejected = CountRejected(outbox);
        if (rejected > 0) {
            text += FormatText(IDS_STATION_DB_REJECTED, { std::to_wstring(rejected) });
            amber = true;
        }
        // A skew in either direction warns; the text gives its size in minutes without the sign.
        if (m_clockOff) {
            text += FormatText(IDS_STATION_DB_CLOCK, { std::to_wstring(std::abs(m_clockSkewSeconds) / 60) });
            amber = true;
        }
    }
    wchar_t shown[256] = {};
    ::GetWindowTextW(m_hDatabase, shown, 256);
    if (text != shown || amber != m_databaseAmber) {
        m_databaseAmber = amber;
        ::SetWindowTextW(m_hDatabase, text.c_str());
        ::InvalidateRect(m_hDatabase, nullptr, TRUE);
    }
}

void CStationWnd::CheckSerial(const std::wstring& why, const std::wstring& detail)
{
    m_panel.Show(CVerdictPanel::State::CheckSerial, why, detail);
    SelectSerial();
}

// ---------------------------------------------------------------- a board

void CStationWnd::OnStart()
{
    if (m_phase != Phase::Idle || m_filesWarned || !m_indexReady || !m_images.AllHashed())
        return;
    // One more than the length, for the terminating null that GetWindowTextW writes.
    std::vector<wchar_t> text(static_cast<size_t>(::GetWindowTextLengthW(m_hSerial)) + 1);
    ::GetWindowTextW(m_hSerial, text.data(), static_cast<int>(text.size()));
    const std::wstring serial = TrimSerial(text.data());
    // The last board's notice is not this one's, whatever becomes of the press.
    m_panel.SetNotice(std::wstring());
    // An empty serial passes when the rule allows it. The board then runs without one: the pattern
    // is skipped here, and so are the searches for an earlier verified run.
    if (serial.empty() && m_rule.required) {
        CheckSerial(LoadText(IDS_STATION_NO_SERIAL));
        return;
    }
    if (!serial.empty() && !MatchesPattern(serial, m_rule.pattern)) {
        CheckSerial(FormatText(IDS_STATION_NO_MATCH, { serial, m_rule.pattern }));
        return;
    }
    m_serial = serial;
    // Leaving Idle before the first background job makes a second press return at the top, and
    // keeps the timers from looking at the files or delivering records until the press is settled.
    m_phase = Phase::Preparing;
    SetInputs(false);
    // What other stations appended since is read first, away from this
    // thread: a share that stops answering holds the press for 3 s at most.
    m_pressWaiting = true;
    ReadJournalAside();
    ::SetTimer(GetSafeHwnd(), kPressTimer, kPressWaitMs, nullptr);
    // The press now waits for two answers, the journal read and this check, which may come in
    // either order. Both arrive as posted messages, so neither is handled before this method has
    // returned and m_pressChecking has its value.
    CheckPressAside();
}

void CStationWnd::CheckPressAside()
{
    m_pressCheck.reset();
    m_pressChecking = false;
    const std::wstring outbox = m_context.journal ? m_context.journal->OutboxFolder() : std::wstring();
    // With no serial, or with neither an outbox nor a database to look in, there is nothing to
    // wait for; m_pressChecking stays false and ContinuePress goes straight on.
    if (m_serial.empty() || (outbox.empty() && !m_database.configured))
        return;
    // A board the database said was verified is not asked about again.
    const auto known = m_verifiedInFactory.find(BoardKey(ToUtf8(m_serial)));
    auto check = std::make_unique<PressCheck>();
    check->serial = m_serial;
    // The answer is filled in from memory as if the database had just given it, so
    // ContinuePressChecked needs no second path. The outbox is still searched on the worker.
    if (known != m_verifiedInFactory.end()) {
        check->factory.answered = check->factory.found = true;
        check->factory.station = known->second.station;
        check->factory.ended = known->second.ended;
    }
    // Refused settings are asked too: AskFactory answers with the refusal, so
    // the board is marked unchecked (or held with RequireCheck=1).
    const bool ask = known == m_verifiedInFactory.end() && m_database.configured;
    check->askedFactory = ask || known != m_verifiedInFactory.end();
    m_pressChecking = true;
    HWND me = GetSafeHwnd();
    // The job gets a plain pointer because std::function needs a callable it can copy, which a
    // captured unique_ptr would prevent. OnPressChecked takes ownership again, and the job frees
    // it when the message cannot be posted.
    RunAside([me, outbox, ask, settings = m_database, check = check.release()] {
        std::vector<std::string> lines;
        if (!outbox.empty())
            for (const OutboxRecord& r : Outbox(outbox).Waiting())
                lines.push_back(r.line);
        check->inOutbox = FindVerifiedInLines(lines, check->serial, check->outbox);
        if (ask)
            check->factory = AskFactory(settings, check->serial, kFactoryBoundMs);
        if (!::PostMessageW(me, WM_ST_PRESS_CHECKED, 0, reinterpret_cast<LPARAM>(check)))
            delete check;
    });
}

LRESULT CStationWnd::OnPressChecked(WPARAM, LPARAM lParam)
{
    std::unique_ptr<PressCheck> check(reinterpret_cast<PressCheck*>(lParam));
    // An answer for a press given up meanwhile.
    if (!m_pressChecking || m_phase != Phase::Preparing || check->serial != m_serial)
        return 0;
    // Whichever answer comes last carries the press on: if the journal read is still awaited, the
    // result is kept and ContinuePress uses it.
    m_pressChecking = false;
    m_pressCheck = std::move(check);
    if (!m_pressWaiting)
        ContinuePressChecked();
    return 0;
}

void CStationWnd::ReadJournalAside()
{
    if (!m_follower)
        return;
    // The read under way may already be past the lines just appended, so another is noted and
    // OnIndexReady starts it. Several requests in that time make one further read. A press waits
    // for that last read, or until its timer ends the wait.
    if (m_reading) {
        m_readAgain = true;
        return;
    }
    m_reading = true;
    m_readAgain = false;
    // The job shares ownership of the follower, so it stays alive until the read ends even if the
    // window has moved on to another journal.
    std::shared_ptr<JournalFollower> follower = m_follower;
    HWND me = GetSafeHwnd();
    RunAside([follower, me, hold = m_readHold] {
        // Waits while the named file exists, at most 3000 times 20 ms, or 60 seconds. With no name
        // set the loop does not run.
        for (int i = 0; !hold.empty() && i < 3000 && ::GetFileAttributesW(hold.c_str()) != INVALID_FILE_ATTRIBUTES; ++i)
            ::Sleep(20);
        const bool ok = follower->Update();
        // A failure without a system error still has to be told from success, which is 0, so it is
        // given as ERROR_READ_FAULT.
        const DWORD error = ok ? 0 : (::GetLastError() ? ::GetLastError() : ERROR_READ_FAULT);
        ::PostMessageW(me, WM_ST_INDEX_READY, reinterpret_cast<WPARAM>(follower.get()), static_cast<LPARAM>(error));
    });
}

void CStationWnd::ContinuePress(DWORD readError)
{
    // Both OnIndexReady and the press timer come here and each tests this flag first, so the later
    // of the two finds it cleared and the press is not continued twice.
    m_pressWaiting = false;
    ::KillTimer(GetSafeHwnd(), kPressTimer);
    m_pressReadError = readError;
    if (!m_pressChecking)
        ContinuePressChecked();
}

void CStationWnd::ContinuePressChecked()
{
    const DWORD readError = m_pressReadError;
    const std::unique_ptr<PressCheck> check = std::move(m_pressCheck);
    // The latest verified run wherever it is known: this line's journal, the
    // records this PC still keeps, the factory's database.
    VerifiedBoard done;
    bool found = false;
    // Keeps the latest end time whatever its source: verified here at 09:10 and elsewhere at
    // 11:40, the question names the other station and 11:40. On equal times the source taken first
    // stays, in the order journal, outbox, database.
    auto take = [&](const VerifiedBoard& b) {
        if (!found || ::CompareFileTime(&b.ended, &done.ended) > 0) {
            done = b;
            found = true;
        }
    };
    VerifiedBoard local;
    // With an error the local index is left alone. That covers the timeout too, where the read may
    // still be running on its worker and changing the index.
    if (readError == 0 && !m_serial.empty() && m_follower->FindVerified(m_serial, local))
        take(local);
    if (check && check->inOutbox)
        take(check->outbox);
    if (check && check->factory.found) {
        const VerifiedBoard elsewhere{ check->factory.station, check->factory.ended };
        // Remembered for as long as the window is open, so scanning this board again does not wait
        // for the database. Only boards that were found are kept; one not yet verified is asked
        // about each time.
        m_verifiedInFactory[BoardKey(ToUtf8(m_serial))] = elsewhere;
        take(elsewhere);
    }
    if (check && check->askedFactory && !check->factory.answered) {
        // The local index decides, said on the board's panel; or no board runs without the database.
        if (m_database.requireCheck) {
            // The window goes back to idle first and the panel is written after it, so the reason
            // is what remains on screen. The serial stays in the field for another try.
            ReturnToIdle(false);
            // The reason goes in the detail: the line's large type holds a few words only.
            CheckSerial(LoadText(IDS_STATION_FACTORY_UNAVAILABLE),
                        FormatText(IDS_STATION_FACTORY_REQUIRED, { check->factory.problem }));
            return;
        }
        m_panel.SetNotice(LoadText(IDS_STATION_FACTORY_UNAVAILABLE));
    }
    // The check of boards done before is never skipped without a word: the
    // operator is asked once the journal is known to take the run.
    m_pressUnread = readError;
    if (found) {
        const std::wstring question =
            FormatText(IDS_STATION_DONE_BEFORE, { m_serial, done.station, LocalTimeText(done.ended, true) });
        // No is the default button, so a stray Enter does not run a finished board again. The
        // serial is kept on No, selected and ready to be overwritten.
        if (MessageBox(question.c_str(), kCaption, MB_YESNO | MB_DEFBUTTON2 | MB_ICONQUESTION) != IDYES) {
            ReturnToIdle(false);
            return;
        }
    }
    // No run begins while the journal cannot take it: asked away from this
    // thread, as a journal held open is retried for seconds.
    ProbeJournalAside(m_context.journal ? m_context.journal->Folder() : std::wstring(),
                      m_context.journal ? m_context.journal->OutboxFolder() : std::wstring(), m_context.station,
                      GetSafeHwnd(), WM_ST_PROBED, true);
}

// Takes the probe's answer: no failure text means the journal can take the run. A text with waits
// set means that it cannot, but that the outbox will keep the record; a text without it ends the
// press.
LRESULT CStationWnd::OnProbed(WPARAM waits, LPARAM lParam)
{
    std::unique_ptr<std::wstring> failure(reinterpret_cast<std::wstring*>(lParam));
    if (m_phase != Phase::Preparing)
        return 0;
    if (failure && !waits) {
        m_pressUnread = 0;
        ShowJournalFailing(*failure, false);
        ReturnToIdle(false);
        return 0;
    }
    if (failure) {
        // Out of reach, but the outbox keeps the board's record: it runs.
        ShowJournalFailing(*failure, true);
        // ShowJournalFailing may have opened a box, and messages are handled while it is up, so
        // the phase is looked at again before going on.
        if (m_phase != Phase::Preparing)
            return 0;
    } else {
        m_journalFailing = false;
        ::ShowWindow(m_hBanner, SW_HIDE);
    }
    if (m_pressUnread != 0) {
        std::wstring why = SystemMessage(m_pressUnread);
        m_pressUnread = 0;
        // The reason is set into a sentence, so its closing stop and blanks are cut: "Access is
        // denied. " becomes "Access is denied".
        while (!why.empty() && (why.back() == L'.' || why.back() == L' '))
            why.pop_back();
        const std::wstring question = FormatText(IDS_STATION_UNREADABLE, { why });
        if (MessageBox(question.c_str(), kCaption, MB_YESNO | MB_DEFBUTTON2 | MB_ICONWARNING) != IDYES) {
            ReturnToIdle(false);
            return 0;
        }
    }
    // Comes before the checks below, because a set that is not approved is recorded through
    // FailBeforeRun, which takes the board and the outcome fields from m_context. Without the
    // reset the record could carry the last board's values.
    NewBoard();
    // The images are found again before each run; changed ones are
    // fingerprinted again, and the run waits for that.
    if (!Discover()) {
        ReturnToIdle(false);
        return 0;
    }
    if (!PinnedSetApproved())
        return 0;
    if (!m_images.AllHashed()) {
        // The phase stays Preparing while the worker reads the changed images, and OnHashed starts
        // the run from there.
        m_runAfterHashing = true;
        StartFingerprints();
        return 0;
    }
    BeginRun();
    return 0;
}

// When this returns false the press has already been ended and the window returned to idle, so the
// caller has nothing left to do but return.
bool CStationWnd::PinnedSetApproved()
{
    // The manifest, usbubp.ini and the library as they are now; the images
    // are checked by the run itself, before its first device call.
    const PinnedSet::State state = m_pin.Open(m_exeFolder);
    ShowImages();
    if (state == PinnedSet::State::refused) {
        FailBeforeRun(RunOutcome::not_approved, nullptr, false, 0, m_pin.Refusal().detail);
        return false;
    }
    // Approved only now: the board was scanned under the defaults, so it
    // is scanned again under what usbubp.ini says.
    if (TakeApprovedSettings()) {
        m_panel.Show(CVerdictPanel::State::Ready, LoadText(IDS_STATION_SETTINGS_TAKEN));
        ReturnToIdle(false);
        return false;
    }
    return true;
}

// True only on the one call that takes the settings over; later calls return false at once. Both
// the discovery timer and a press can be the one that finds the set approved.
bool CStationWnd::TakeApprovedSettings()
{
    if (m_settingsTaken || !m_pin.SettingsApproved())
        return false;
    m_settingsTaken = true;
    const std::wstring ini = m_exeFolder + L"usbubp.ini";
    m_rule = SerialRule::Read(ini);
    m_database = ReadDatabaseSettings(ini);
    const JournalPlace place = ReadJournalPlace(ini, m_exeFolder);
    m_pin.SettingsRead();
    // The settings name the journal already in use, so its index and counts stay valid and nothing
    // needs to be read again.
    if (m_context.journal && place.folder == m_context.journal->Folder())
        return true;
    // Another journal: its dead runs claimed, its index read, the day's
    // counts its own.
    m_ownJournal = std::make_unique<Journal>(place.folder);
    m_ownJournal->KeepOutbox(place.outbox, place.database);
    m_ownJournal->ClaimInterrupted(m_context.station);
    // The context moves to the new journal before the follower is made and the read begins, so
    // what is recorded and what is counted come from the same file.
    m_context.journal = m_ownJournal.get();
    m_follower = std::make_shared<JournalFollower>(m_ownJournal->FilePath(), m_context.station);
    m_indexReady = false;
    // A read of the former journal may still be running. OnIndexReady drops its answer without
    // clearing this flag, so it is cleared here; otherwise ReadJournalAside would only note a
    // request and the new journal would not be read.
    m_reading = false;
    // From Idle the window has to wait for the new index again. A press in progress keeps its
    // phase here, and its caller's ReturnToIdle turns it into Starting.
    if (m_phase == Phase::Idle)
        m_phase = Phase::Starting;
    m_panel.Show(CVerdictPanel::State::Ready, LoadText(IDS_STATION_READING));
    SetInputs(false);
    ReadJournalAside();
    return true;
}

void CStationWnd::NewBoard()
{
    // What differs from run to run.
    m_context.resultKnown = false;
    m_context.outcome = RunOutcome::none;
    m_context.journalFailed = false;
    m_context.journalWaits = false;
    m_context.libraryFailed = false;
    m_context.filesUnusable = false;
    m_context.journalError.clear();
    m_context.boardId = m_serial;
    m_context.librarySha256.clear();
    m_context.pin = nullptr;
}

void CStationWnd::BeginRun()
{
    // The library is loaded afresh for each board: the last run left the
    // device link as it was, and only a new load starts the library anew.
    const std::wstring dll = m_exeFolder + L"Kelvane.dll";
    HMODULE lib = ::LoadLibraryW(dll.c_str());
    if (!lib) {
        // Taken at once, as later calls may overwrite the thread's last error.
        const DWORD error = ::GetLastError();
        FailBeforeRun(RunOutcome::library_error, "LoadLibraryW", true, error,
                      FormatText(IDS_STATION_LIBRARY, { dll, SystemMessage(error) }));
        return;
    }
    UniqueModule library(lib);
    m_pin.LibraryLoaded();
    m_context.pin = m_pin.InForce() ? &m_pin : nullptr;
    // A pinned set already knows the library's fingerprint; without one the file is hashed here,
    // on the UI thread, before the run.
    m_context.librarySha256 = m_pin.InForce() ? std::wstring(m_pin.LibrarySha256().begin(), m_pin.LibrarySha256().end())
                                              : FileSha256(dll);

    m_run = NewSession();
    m_pin.SettingsRead();
    // From here the session owns the library, so each path below that gives up the run has to call
    // ReleaseLibrary.
    m_run->OwnLibrary(library.release());
    if (!m_run->m_warnings.empty()) {
        // The files changed since they were looked at: looked at again next time.
        m_run->ReleaseLibrary();
        Discover();
        ReturnToIdle(false);
        return;
    }
    m_indicator.RunStarted();
    switch (m_run->StartWorker(true)) {
    case RunSession::WorkerStart::Started:
        break;
    // The journal could not be marked with the run's start, so no run takes place and none is
    // counted. The serial stays for another try, unlike the case below, where a failed run is
    // shown and the field cleared.
    case RunSession::WorkerStart::NotMarked:
        m_run->ReleaseLibrary();
        ShowJournalFailing(m_context.journalError, false);
        ReturnToIdle(false);
        return;
    default:
        // Recorded as a run that failed to begin.
        m_run->ReleaseLibrary();
        ShowOutcome(m_run->m_run.get());
        ReturnToIdle(true);
        return;
    }
    HWND me = GetSafeHwnd();
    HANDLE worker = m_run->m_workerThread.get();
    ::ShutdownBlockReasonCreate(me, L"Restoring a board");
    m_panel.Show(CVerdictPanel::State::Running, m_serial.empty() ? LoadText(IDS_STATION_NO_BOARD) : m_serial);
    // The phase and the watch timer are set before the thread is resumed, so an early message from
    // the worker finds the window already in the running state.
    m_phase = Phase::Running;
    ::SetTimer(me, kWatchTimer, 500, nullptr);
    ::ResumeThread(worker);
}

// Records a run that ended before its worker existed: the record is made, written and shown like
// any other, with no stage. It returns the window to idle and clears the serial, so callers must
// return right after it. NewBoard must have been called before.
void CStationWnd::FailBeforeRun(RunOutcome kind, const char* call, bool hasCode, long long code,
                                const std::wstring& detail)
{
    std::unique_ptr<RunRecord> record = NewRunRecord(m_context);
    record->NoteFailure(STAGE_NONE, kind, call, hasCode, code, detail);
    WriteLoneRecord(m_context, *record);
    ShowOutcome(record.get());
    ReturnToIdle(true);
}

LRESULT CStationWnd::OnWorkerEnded(WPARAM, LPARAM)
{
    ::KillTimer(GetSafeHwnd(), kWatchTimer);
    if (!m_run)
        return 0;
    // The worker said its last: once it is gone nothing is inside the library.
    ::WaitForSingleObject(m_run->m_workerThread.get(), INFINITE);
    // The library may be unloaded only after the wait above, since the thread could still be
    // executing code in it. The session itself is kept until the next run replaces it, so its
    // record can still be read below.
    m_run->ReleaseLibrary();
    ::ShutdownBlockReasonDestroy(GetSafeHwnd());
    ShowOutcome(m_run->m_run.get());
    ReturnToIdle(true);
    return 0;
}

void CStationWnd::ShowOutcome(const RunRecord* record)
{
    // Without a record, as when a run could not begin, the outcome comes from the context.
    const RunOutcome outcome = record ? record->Outcome() : m_context.outcome;
    if (m_context.journalFailed) {
        ShowJournalFailing(m_context.journalError, m_context.journalWaits);
    } else if (m_journalFailing) {
        m_journalFailing = false;
        ::ShowWindow(m_hBanner, SW_HIDE);
    }
    StationRun run;
    if (record) {
        run.started = record->started;
        run.ended = record->ended;
    }
    run.outcome = outcome;
    // This flag separates refused runs from failed ones in the counts, so a run that ended before
    // any device call does not lower the session's yield.
    run.reachedDevice = record && ClassOfRun(*record) != RunClass::refused;
    run.boardId = m_serial;
    m_session.Add(run);
    // The verdict shows now; the day's counts and the list once the journal's
    // read has ended, whatever the share does meanwhile.
    ShowCounts();
    ShowWaiting();
    ShowDatabase();
    SendAside();
    ReadJournalAside();

    const std::wstring board = m_serial.empty() ? LoadText(IDS_STATION_NO_BOARD) : m_serial;
    if (outcome == RunOutcome::verified) {
        m_panel.Show(CVerdictPanel::State::Pass, FormatText(IDS_STATION_PASSED, { board, DurationText(RunMs(run)) }));
    } else if (outcome == RunOutcome::cancelled) {
        m_panel.Show(CVerdictPanel::State::Ready, LoadText(IDS_STATION_CANCELLED));
    } else {
        const RunStage stage = record ? record->FailedStage() : STAGE_NONE;
        // Names the stage where the run failed or, when it failed before any stage, the outcome.
        const std::wstring where = stage != STAGE_NONE ? Widen(StageName(stage)) : Widen(OutcomeName(outcome));
        m_panel.Show(CVerdictPanel::State::Fail, FormatText(IDS_STATION_FAILED, { board, where }),
                     record ? record->Detail() : std::wstring());
    }
}

// clearSerial is true once a run has been recorded and the next board is due. It is false when a
// press was turned back, so the operator can correct the serial or press again without another
// scan.
void CStationWnd::ReturnToIdle(bool clearSerial)
{
    // Files held since their check are let go: they may be replaced between boards.
    m_pin.LibraryLoaded();
    m_pin.SettingsRead();
    // A press may end with the index or a fingerprint outstanding, after a change of journal for
    // instance. The phase is then Starting, and EndStartingWhenReady opens the window when both
    // are in.
    m_phase = m_indexReady && m_images.AllHashed() ? Phase::Idle : Phase::Starting;
    m_runAfterHashing = false;
    SetInputs(true);
    if (clearSerial)
        ::SetWindowTextW(m_hSerial, L"");
    SelectSerial();
}

LRESULT CStationWnd::OnIndexReady(WPARAM follower, LPARAM error)
{
    // A read of a journal the window no longer follows.
    if (reinterpret_cast<JournalFollower*>(follower) != m_follower.get())
        return 0;
    m_reading = false;
    // Set even when the read failed, so an unreadable journal does not keep the window starting
    // for good; a waiting press gets the error and asks the operator about it.
    m_indexReady = true;
    // Another read starts at once and will be changing the runs, so the counts, the list and a
    // waiting press are left to its answer.
    if (m_readAgain) {
        ReadJournalAside();
    } else {
        ShowCounts();
        ShowRecent();
        if (m_pressWaiting)
            ContinuePress(static_cast<DWORD>(error));
    }
    EndStartingWhenReady();
    return 0;
}

// The index and the fingerprints come back in either order; whichever is
// last opens the window for a board.
void CStationWnd::EndStartingWhenReady()
{
    if (m_phase != Phase::Starting || !m_indexReady || !m_images.AllHashed())
        return;
    m_phase = Phase::Idle;
    // The warning about the files stays on the panel; Discover replaces it when they are in order.
    if (!m_filesWarned)
        m_panel.Show(CVerdictPanel::State::Ready, std::wstring());
    SetInputs(true);
}

// ---------------------------------------------------------------- ending

LRESULT CStationWnd::OnClose(WPARAM, LPARAM)
{
    if (m_phase == Phase::Running) {
        // The question the main dialog asks; Yes stops the run, and the
        // window waits for the next board once the worker has ended.
        if (OperatorConfirmsCancel(GetSafeHwnd()) && m_phase == Phase::Running) {
            // The phase was tested again after the question, because the run may have ended while
            // it was open. The flag asks the worker to stop, and the time noted next is what
            // WatchCalls measures a call that ignores the cancel against.
            m_run->m_bCancel = 1;
            m_cancelledAt = ::GetTickCount64();
            m_phase = Phase::Stopping;
        }
        return 0;
    }
    // Closing is ignored while a cancel is under way or a press is being checked; both lead back
    // to idle, where it can be tried again.
    if (m_phase == Phase::Stopping || m_phase == Phase::Preparing)
        return 0;
    // Counts the waiting records afresh, so the question tells how many have not reached the
    // journal yet.
    ShowWaiting();
    const std::wstring question = m_waiting == 0 ? LoadText(IDS_STATION_CLOSE)
                                                 : FormatText(IDS_STATION_CLOSE_WAITING, { std::to_wstring(m_waiting) });
    if (MessageBox(question.c_str(), kCaption, MB_YESNO | MB_DEFBUTTON2 | MB_ICONQUESTION) == IDYES)
        EndDialog(IDOK);
    return 0;
}

void CStationWnd::OnCancel()
{
    // Esc: the field is cleared for the next scan; the window stays.
    if (m_phase == Phase::Idle || m_phase == Phase::Starting) {
        ::SetWindowTextW(m_hSerial, L"");
        SelectSerial();
    }
}

void CStationWnd::OnDestroy()
{
    ::KillTimer(GetSafeHwnd(), kDiscoverTimer);
    ::KillTimer(GetSafeHwnd(), kDayTimer);
    ::KillTimer(GetSafeHwnd(), kWatchTimer);
    ::KillTimer(GetSafeHwnd(), kPressTimer);
    ::KillTimer(GetSafeHwnd(), kOutboxTimer);
    ::KillTimer(GetSafeHwnd(), kDatabaseTimer);
    Default();
}

LRESULT CStationWnd::OnTimer(WPARAM id, LPARAM)
{
    switch (id) {
    case kWatchTimer:
        if (!m_run)
            break;
        // A call that never returns ends the process, as in the main dialog.
        m_run->WatchCalls(m_callTimeoutMs, m_phase == Phase::Stopping ? m_cancelledAt : 0);
        break;
    case kDiscoverTimer:
        // The folder is looked at only between boards. A press makes its own look in OnProbed, and
        // during a run the panel and the images must keep showing what is being written.
        if (m_phase == Phase::Idle || m_phase == Phase::Starting) {
            // A set refused at the start is looked at again until it is approved.
            if (!m_settingsTaken && m_pin.Open(m_exeFolder) != PinnedSet::State::refused) {
                ShowImages();
                TakeApprovedSettings();
            }
            Discover();
        }
        break;
    case kOutboxTimer:
        // The journal may be back: what waits is sent between boards.
        ShowWaiting();
        // A journal that failed with nothing waiting is tried too: OnDelivered can then take the
        // banner down once the journal is reached again.
        if ((m_waiting > 0 || (m_journalFailing && m_journalKept)) &&
            (m_phase == Phase::Idle || m_phase == Phase::Starting))
            DeliverAside();
        break;
    case kDatabaseTimer:
        ShowDatabase();
        SendAside();
        break;
    // A timer message can still be in the queue after KillTimer, so the flag is tested here and a
    // late one does nothing.
    case kPressTimer:
        // The read did not answer in time: the press waits no longer.
        if (m_pressWaiting)
            ContinuePress(ERROR_TIMEOUT);
        break;
    case kDayTimer: {
        const FILETIME day = LocalMidnightUtc();
        // Any difference counts, so a clock or time zone set back moves the day as well as
        // midnight does.
        if (::CompareFileTime(&day, &m_day) != 0) {
            m_day = day;
            ShowCounts();
            ShowRecent();
        }
        break;
    }
    default:
        break;
    }
    return 0;
}

LRESULT CStationWnd::OnQueryEndSession(WPARAM, LPARAM)
{
    // Answering FALSE holds off the sign-out or shutdown while a board is being written; the text
    // given to ShutdownBlockReasonCreate says why.
    const bool running = m_phase == Phase::Running || m_phase == Phase::Stopping;
    return running ? FALSE : TRUE;
}

LRESULT CStationWnd::OnEndSession(WPARAM ending, LPARAM)
{
    // The session ends in spite of that answer. ending is false when the shutdown was called off,
    // and the run then goes on untouched.
    if (ending && m_run && (m_phase == Phase::Running || m_phase == Phase::Stopping))
        m_run->EndRunAsSessionEnds();
    return 0;
}

// ---------------------------------------------------------------- the desktop

void CStationWnd::OnRunEvent(RunEvent event)
{
    // Posted, not handled here, so the indicator is used from the window's message loop whichever
    // thread reports the event. Whether the window's process is in front is noted now, as it may
    // have changed by the time the message is handled.
    PostMessage(WM_ST_RUN_EVENT, static_cast<WPARAM>(event), ProcessInForeground());
}

LRESULT CStationWnd::OnRunEventPosted(WPARAM wParam, LPARAM lParam)
{
    m_indicator.Event(static_cast<RunEvent>(wParam), lParam != 0);
    return 0;
}

LRESULT CStationWnd::OnBarPercent(WPARAM wParam, LPARAM)
{
    m_indicator.Percent(static_cast<int>(wParam));
    return 0;
}

LRESULT CStationWnd::OnTaskbarButtonCreated(WPARAM, LPARAM)
{
    m_indicator.ButtonCreated();
    return 0;
}

void CStationWnd::OnShiftReport()
{
    // Only between boards and one at a time. The journal's paths and the station are copied for
    // the worker, so a change of journal does not reach into a report being made.
    if (m_phase != Phase::Idle || m_reporting || !m_context.journal)
        return;
    m_reporting = true;
    ::EnableWindow(m_hReport, FALSE);
    HWND me = GetSafeHwnd();
    RunAside([me, folder = m_context.journal->Folder(), path = m_context.journal->FilePath(),
              station = m_context.station] {
        auto* done = new StationReport(MakeStationReport(folder, path, station));
        if (!::PostMessageW(me, WM_ST_REPORTED, 0, reinterpret_cast<LPARAM>(done)))
            delete done;
    });
}

LRESULT CStationWnd::OnReported(WPARAM, LPARAM lParam)
{
    std::unique_ptr<StationReport> done(reinterpret_cast<StationReport*>(lParam));
    m_reporting = false;
    // A press may have begun while the report was made. The button then stays disabled, and the
    // SetInputs call in ReturnToIdle brings it back.
    SetInputs(m_phase == Phase::Idle);
    if (done->result == ShiftReportResult::written)
        OpenReport(done->path);
    else
        MessageBox(FormatText(IDS_STATION_REPORT_FAILED, { done->error }).c_str(), kCaption, MB_OK | MB_ICONERROR);
    return 0;
}
