// Driving the station window from outside, as an operator with a barcode
// scanner does: a station folder for it, the window and its controls found,
// keys posted to the serial field (their arrival confirmed by the field's
// text), its verdict panel read from its window text and from the screen.
#pragma once
#include <windows.h>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include "station.h"

namespace station {

inline constexpr wchar_t kStationTitle[] = L"Smpl_Kelvane station";
inline constexpr wchar_t kStationName[] = L"LINE-7";

// The text of a list view's cell, read through the other process's memory.
std::wstring ListText(HWND list, int row, int col);
int ListRows(HWND list);

// A station for the window: images, a pattern for serials, the simulator
// logging each unload of the library, and a journal the window follows.
// Its runs are recorded under the station name kStationName.
struct StationOp {
    Station st;
    std::string loader, writer, disk;
    std::unique_ptr<Process> proc;
    HWND wnd = nullptr, serial = nullptr, start = nullptr, panel = nullptr, today = nullptr, session = nullptr,
         recent = nullptr, banner = nullptr;

    explicit StationOp(const std::string& stationIni = "[STATION]\r\nBoardPattern=SN-####\r\n");
    ~StationOp();
    StationOp(const StationOp&) = delete;
    StationOp& operator=(const StationOp&) = delete;

    std::wstring JournalPath() const { return st.PathOf(L"logs\\runs.csv"); }
    // Started and ready for a board (the journal read, the images
    // fingerprinted), the window placed at (x, y) above the others.
    bool Open(int x = 40, int y = 40);
    // The same for a station proc already started (its start-up boxes answered).
    bool Attach(int x = 40, int y = 40);
    // Keys as a scanner types them; true once the field shows them all.
    bool Type(const std::wstring& text);
    void Key(WPARAM vk) const { ::PostMessageW(serial, WM_KEYDOWN, vk, 0); }
    // A board: its serial typed, then Enter, as a scanner ends a scan.
    bool Scan(const std::wstring& text);
    std::wstring Panel() const { return TextOf(panel); }
    // Waits for the panel's word to become word.
    bool PanelSays(const std::wstring& word, DWORD ms = 60000) const;
    // Whether the panel shows colour on the screen (most of its pixels), soon.
    bool PanelColourIs(COLORREF colour) const;
    // The colour most of the panel's pixels have on the screen.
    COLORREF PanelColour() const;
    // Calls of the library's entry points (loads and unloads not counted).
    size_t Calls();
    size_t Unloads();
    // Answers the window's message box titled caption with button; its text.
    // shownAt: the tick count when the box was found.
    std::wstring Answer(const std::wstring& caption, const std::wstring& button, ULONGLONG* shownAt = nullptr);
    // Closes the window as an operator does at the end of a shift.
    bool Close();
};

// How long the window keeps an operator waiting: a message sent to it
// every 50 ms from another thread, the longest it took to be answered, and
// how often it took longer than 200 ms.
class AnswerWatch {
public:
    explicit AnswerWatch(HWND wnd);
    ~AnswerWatch();
    AnswerWatch(const AnswerWatch&) = delete;
    AnswerWatch& operator=(const AnswerWatch&) = delete;
    DWORD LongestMs() const { return m_longest; }
    size_t Asked() const { return m_asked; }
    size_t Slow() const { return m_slow; }
    // For a test's message: "asked N times, K over 200 ms, the longest L ms".
    std::string Said() const;

private:
    std::atomic<bool> m_stop{ false };
    std::atomic<DWORD> m_longest{ 0 };
    std::atomic<size_t> m_asked{ 0 }, m_slow{ 0 };
    std::thread m_thread;
};

// What a window that never waits on the database's link shows on a machine
// as loaded as the whole suite makes it: a rare answer over 200 ms (the
// scheduler's, measured up to about a quarter second), never one near a
// time-out (a second or more).
bool AnsweredThroughout(const AnswerWatch& watch);

} // namespace station
