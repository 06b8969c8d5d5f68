// What the benchmarks run the utility in: the main dialog's window (template
// 102) on this thread with its progress bar, TransferImage on a worker while
// this thread pumps, and a recorder on the bar that counts what reaches it.
// A run record is kept for every image, so the figures include fingerprinting.
#pragma once
#include <windows.h>
#include <string>
#include <vector>
#include "dialog/smpl_kelvanedlg.h"
#include "engine/chunkbuffer.h"

namespace bench {

// Where the benchmarks write the user disk: SPI0's default start, 0x30000.
constexpr DWORD kBaseSector = 384;

// One TransferImage call as the bar saw it.
struct ImageRun {
    int result = -1;
    double seconds = 0;          // on the worker, around the call
    unsigned long long bytes = 0;
    long paints = 0;             // WM_PAINT of the bar, the last one after the call included
    long emptyPaints = 0;        // ... of them, those that found nothing left to paint
    long labelChanges = 0;       // WM_SETTEXT with a text other than the label before
    long sentText = 0;           // WM_SETTEXT sent from the worker thread
    long sentPaint = 0;          // WM_PAINT sent from the worker thread
    double sentPaintSeconds = 0; // ... how long the bar took to paint them, while the worker waited
    long clientWidth = 0;
    long reads = 0;              // file reads the transfer made
    long slowReads = 0;          // ... of them, those that took over a millisecond
    double slowReadSeconds = 0;  // ... and how long those took together
    std::vector<unsigned long long> slowReadAt;   // ... and where in the file they began
    std::string sha256;          // the user disk's fingerprint the run record got, if any
    unsigned long long Chunks() const { return bytes == 0 ? 1 : (bytes + kTransferChunk - 1) / kTransferChunk; }
};

class Host {
public:
    // The window is shown (a hidden bar is never painted) at x, y.
    Host(HMODULE devLib, int x, int y);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // TransferImage on a new worker thread in the given pass, with a fresh run record.
    ImageRun Transfer(const std::wstring& file, int kind, int mode, DWORD dwStart, DWORD dwBaseSector);
    CSmpl_KelvaneDlg& Dialog() { return m_dlg; }
    // What one repaint of the bar costs a worker that asks for it at once, as
    // the bar's position does: the mean of count requests gapMs apart, in seconds.
    double SyncRepaintSeconds(int count, DWORD gapMs);

private:
    static LRESULT CALLBACK BarProc(HWND hWnd, UINT msg, WPARAM wp, LPARAM lp);

    CSmpl_KelvaneDlg m_dlg;
    HWND m_hWnd = nullptr;
    HWND m_hBar = nullptr;
    WNDPROC m_barPrev = nullptr;
    ImageRun* m_run = nullptr;
    std::wstring m_label;
};

// Brings a freshly loaded simulator to "loader running, opened for storage",
// as the loader and writer steps of a run leave it.
bool OpenStorage(HMODULE sim);

// Pumps this thread's messages until the handle is signalled.
void PumpUntil(HANDLE h);

// Reads spaced so much apart: how far the first is from the last over how many
// gaps there are, 0 for fewer than two.
double MeanSpacing(const std::vector<unsigned long long>& at);

// A sparse file of length bytes, all zero.
bool WriteSparseFile(const std::wstring& path, unsigned long long length);

} // namespace bench
