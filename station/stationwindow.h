// CStationWnd: the station window, one window for a whole shift. The
// operator scans a board's serial, the run goes as the main dialog's does
// (the same session, sequence and record), and the verdict stands large in
// the window, with the day's counts and the last runs, until the next board.
// Between boards the images are found again, the library is released and
// loaded afresh, and the journal is followed for boards done before.
#pragma once
#include <map>
#include <memory>
#include <string>
#include "controls/textprogressctrl.h"
#include "engine/runindicator.h"
#include "engine/runsession.h"
#include "journal/journalindex.h"
#include "platform/dialog.h"
#include "pin/pinnedset.h"
#include "platform/handle.h"
#include "resources/resource.h"
#include "station/imageset.h"
#include "station/serialrule.h"
#include "station/stationcounts.h"
#include "station/verdictpanel.h"
#include "uplink/dbsettings.h"
#include "uplink/factorycheck.h"

class Journal;

class CStationWnd : public CDialog, public RunHost {
public:
    // exeFolder ends in a backslash; base: how every run is recorded (its
    // journal, station, user, tool); callTimeoutMs: 0, or a device call
    // longer than this ends the run.
    // pin: the set as start-up found it, held until usbubp.ini is read;
    // checked again before every board.
    CStationWnd(std::wstring exeFolder, const RunContext& base, DWORD callTimeoutMs, PinnedSet& pin);
    ~CStationWnd() override;
    enum { IDD = IDD_STATION };

    // The exit code once the window has ended: 0 (the journal holds the results).
    int ExitCode() const { return 0; }
    // Tests: the dialog template the window is made from (one that does not
    // exist makes DoModal fail, as a window that cannot be made does).
    void UseTemplateForTests(UINT id) { m_nIDTemplate = id; }

    // RunHost, on the worker thread: the window's own bar; the verdict waits
    // for the worker's end.
    void ShowProgress(int percent) override { m_bar.SetPos(percent); }
    void ShowStatus(const CString& text) override { m_bar.SetWindowText(text); }
    void OnRunEvent(RunEvent event) override;
    void ShowVerdict(bool) override {}
    void OnJournalFailed() override {}

protected:
    BOOL OnInitDialog() override;
    void OnOK() override { OnStart(); }
    void OnCancel() override;

    void OnStart();
    void OnSize(UINT type, int cx, int cy);
    void OnDestroy();
    LRESULT OnClose(WPARAM, LPARAM);
    LRESULT OnGetMinMaxInfo(WPARAM, LPARAM);
    LRESULT OnTimer(WPARAM, LPARAM);
    LRESULT OnNotify(WPARAM, LPARAM);
    LRESULT OnIndexReady(WPARAM, LPARAM);
    LRESULT OnHashed(WPARAM, LPARAM);
    LRESULT OnProbed(WPARAM, LPARAM);
    LRESULT OnWorkerEnded(WPARAM, LPARAM);
    LRESULT OnRunEventPosted(WPARAM, LPARAM);
    LRESULT OnBarPercent(WPARAM, LPARAM);
    LRESULT OnQueryEndSession(WPARAM, LPARAM);
    LRESULT OnEndSession(WPARAM, LPARAM);
    LRESULT OnTaskbarButtonCreated(WPARAM, LPARAM);
    void OnShiftReport();
    LRESULT OnReported(WPARAM, LPARAM);
    LRESULT OnDelivered(WPARAM, LPARAM);
    LRESULT OnSent(WPARAM, LPARAM);
    LRESULT OnPressChecked(WPARAM, LPARAM);
    DECLARE_MESSAGE_MAP()

private:
    enum class Phase {
        Starting,    // the journal's index or the images' fingerprints are not ready
        Idle,        // waiting for a board
        Preparing,   // a board was asked for: the journal, the images, the library
        Running,     // the worker runs
        Stopping,    // Yes was answered: waiting for the worker to end
    };

    void FitToScreen();
    void Layout();
    void SetInputs(bool enabled);
    void EndStartingWhenReady();
    void SelectSerial();
    // Finds the images again; false (and the warning shown) when discovery warned.
    bool Discover();
    void ShowImages();
    // Checks the pinned set again; false (the board failed, recorded) when it is refused.
    bool PinnedSetApproved();
    void StartFingerprints();
    // Reads what the journal gained since, away from this thread; WM_ST_INDEX_READY
    // answers. While a read is under way nothing here looks at the follower.
    void ReadJournalAside();
    bool JournalReadable() const { return m_follower && m_indexReady && !m_reading; }
    // A press waited for the journal's read (readError: why it failed, 0 when
    // it did not): the board's earlier runs are checked once the factory's
    // answer is in too.
    void ContinuePress(DWORD readError);
    // The press's board looked for away from this thread, in the outbox's
    // records (which the journal may lack yet) and in the factory's database
    // (within kFactoryBoundMs); WM_ST_PRESS_CHECKED answers.
    void CheckPressAside();
    // Both answers in: the board's earlier runs, wherever they were.
    void ContinuePressChecked();
    // The start found usbubp.ini refused: once the set is approved, its
    // journal folder and serial rule are taken (true when they were now).
    bool TakeApprovedSettings();
    void ShowCounts();
    void ShowRecent();
    // The banner, and the box once; kept: the outbox keeps the records meanwhile.
    void ShowJournalFailing(const std::wstring& text, bool kept);
    // The records waiting in the outbox, amber when one has waited long.
    void ShowWaiting();
    // Sends what waits in the outbox to the journal, away from this thread.
    void DeliverAside();
    // The same to the factory's database, and what it shows of that.
    void SendAside();
    void ShowDatabase();
    void CheckSerial(const std::wstring& why, const std::wstring& detail = std::wstring());
    // The run context as a new board finds it.
    void NewBoard();
    // Loads the library, makes the run's session, starts its worker.
    void BeginRun();
    // A run that could not begin is recorded (a lone record) and shown as failed.
    void FailBeforeRun(RunOutcome kind, const char* call, bool hasCode, long long code, const std::wstring& detail);
    void ShowOutcome(const RunRecord* record);
    // The run is over (or never began): the next board may come.
    void ReturnToIdle(bool clearSerial);
    // A board's session, configuration and discovery done, reporting to
    // this window.
    std::unique_ptr<RunSession> NewSession();

    static constexpr UINT_PTR kDiscoverTimer = 1;
    static constexpr UINT_PTR kWatchTimer = 2;
    static constexpr UINT_PTR kDayTimer = 3;
    static constexpr UINT_PTR kPressTimer = 4;
    static constexpr UINT_PTR kOutboxTimer = 5;
    static constexpr UINT_PTR kDatabaseTimer = 6;
    static constexpr UINT kSendRetryMs = 20000;      // doubled after each failure ...
    static constexpr UINT kSendRetryMostMs = 60000;  // ... up to a minute
    static constexpr UINT kPressWaitMs = 3000;
    // The factory's database is asked for this long at a press: the question
    // comes within a second even when the link hangs.
    static constexpr DWORD kFactoryBoundMs = 600;
    static constexpr UINT kOutboxRetryMs = 20000;
    static constexpr ULONGLONG kWaitedLongTicks = 10ull * 60 * 10000000;   // 10 minutes
    static constexpr LONGLONG kClockOffSeconds = 5 * 60;

    std::wstring m_exeFolder;
    RunContext m_base;
    RunContext m_context;          // the run under way
    DWORD m_callTimeoutMs;
    PinnedSet& m_pin;
    SerialRule m_rule;
    Phase m_phase = Phase::Starting;
    bool m_indexReady = false;
    bool m_hashing = false;
    bool m_runAfterHashing = false;
    bool m_filesWarned = false;
    bool m_journalFailing = false;
    bool m_journalKept = false;    // ... with the records kept in the outbox meanwhile
    bool m_journalBoxShown = false;
    std::wstring m_serial;         // the board of the run being prepared or under way
    ULONGLONG m_cancelledAt = 0;   // GetTickCount64 of Yes
    FILETIME m_day{};              // the local midnight the counts start from

    ImageSet m_images;
    std::wstring m_imagePaths[SLOT_COUNT];
    std::wstring m_writerTarget;
    // Shared with a read under way, which may outlive the window.
    std::shared_ptr<JournalFollower> m_follower;
    bool m_reading = false;        // a read of the follower is under way
    bool m_readAgain = false;      // ... and another is wanted once it ends
    bool m_pressWaiting = false;   // a press waits for the read (m_serial is its board)
    DWORD m_pressUnread = 0;       // why the press could not check earlier runs; asked once the probe passed
    DWORD m_pressReadError = 0;    // the press's read of the journal: why it failed, 0 when it did not
    // Where the press's board was verified beyond the journal's index.
    struct PressCheck {
        std::wstring serial;
        bool inOutbox = false;     // ... in a record the outbox keeps
        VerifiedBoard outbox;
        bool askedFactory = false; // ... in the factory's database, asked
        FactoryAnswer factory;
    };
    bool m_pressChecking = false;  // a press waits for its PressCheck
    std::unique_ptr<PressCheck> m_pressCheck;
    // Boards the factory's database said were verified, by board key: kept
    // for the window's life (a "not found" is asked again).
    std::map<std::string, VerifiedBoard> m_verifiedInFactory;
    bool m_settingsTaken = false;
    int m_refusedToday = 0;        // the journal's, as last read
    std::wstring m_readHold;       // tests: while this file exists, a journal read waits (a share that hangs)  // usbubp.ini's journal and rule are in force
    std::unique_ptr<Journal> m_ownJournal;   // the approved usbubp.ini's, once taken
    RunCounts m_session;           // this window's own runs

    std::unique_ptr<RunSession> m_run;   // the last board's session; owns its library while it runs
    CTextProgressCtrl m_bar;
    RunIndicator m_indicator;

    CVerdictPanel m_panel;
    HWND m_hImages = nullptr, m_hSerial = nullptr, m_hStart = nullptr, m_hBar = nullptr, m_hBanner = nullptr;
    HWND m_hToday = nullptr, m_hSession = nullptr, m_hRecentLabel = nullptr, m_hRecent = nullptr;
    HWND m_hSerialLabel = nullptr, m_hPinned = nullptr, m_hRefused = nullptr, m_hReport = nullptr;
    bool m_reporting = false;      // a shift report is being made
    HWND m_hWaiting = nullptr;
    size_t m_waiting = 0;          // records in the outbox, as last counted
    bool m_waitedLong = false;     // ... the oldest for more than 10 minutes
    bool m_delivering = false;     // the outbox is being sent aside
    HWND m_hDatabase = nullptr;
    DatabaseSettings m_database;   // the approved usbubp.ini's [DATABASE]
    bool m_sending = false;        // the outbox is being sent to the database aside
    UINT m_sendRetryMs = kSendRetryMs;
    bool m_clockOff = false;       // the database's clock and this PC's differ by more than 5 minutes
    LONGLONG m_clockSkewSeconds = 0;
    bool m_databaseAmber = false;
    std::vector<bool> m_recentFailed;   // rows of the recent list to mark
    HICON m_hIcon;
    HBRUSH m_bannerBrush = nullptr;
    HBRUSH m_waitingBrush = nullptr;
    LRESULT OnCtlColorStatic(WPARAM, LPARAM);
};
