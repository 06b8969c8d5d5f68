// ReadAhead: reads an image file on a thread of its own, up to kAhead chunks
// ahead of the one the device is working on, and fingerprints the bytes as
// they pass, so that a transfer waits only for the device.
#pragma once
#include <windows.h>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include "engine/chunkbuffer.h"
#include "platform/handle.h"

class Sha256;

// How image files are read: ReadFile, unless a test has put its own function
// in (to fail, shorten or hold up a read). Null puts ReadFile back; taken by
// each ReadAhead when it is made.
using FileReadFn = std::function<BOOL(HANDLE file, BYTE* buffer, DWORD count, DWORD* got)>;
void SetFileReadForTests(FileReadFn read);

class ReadAhead {
public:
    // One piece of the file as the transfer moves it: full chunks, then a last
    // piece of 0 to 16,384 bytes (a whole chunk when the size is a multiple).
    struct Piece {
        const BYTE* data = nullptr;
        DWORD offset = 0;    // within the file
        DWORD asked = 0;     // what the transfer expects here
        DWORD got = 0;       // what the read delivered
        DWORD error = 0;     // the system's error when the read failed
        bool read = false;   // the read call succeeded
        bool Whole() const { return read && got == asked; }
    };

    // file: open, positioned at its start, read only by this object until
    // Stop(); size: its length when opened. Reading starts at once.
    ReadAhead(HANDLE file, DWORD size, bool fingerprint);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // False when the buffers could not be had.
    bool Ready() const { return m_ready; }
    // Hands back the piece taken before and waits for the next one. Null when
    // *cancel (if given) becomes non-zero first, or when no piece will come.
    const Piece* Next(const std::atomic<LONG>* cancel);
    // Ends the reading and waits until no read is under way: the file is free
    // when it returns.
    void Stop();
    // SHA-256 of the file (lower-case hex) once its last piece was taken whole
    // with fingerprinting asked for; empty otherwise.
    const std::string& Digest() const { return m_digest; }

    // Pieces read ahead of the one the device has. Sized on the first board of
    // the day, whose image is no longer cached: on this kind of machine
    // (measured with bench/kv_bench, section 1, on a 256 MiB image written
    // and then dropped from the Linux page cache) reading it stalls for
    // 14 to 36 ms once every few MiB in some runs, and not at all in others
    // (the longest read then 0.6 to 2.1 ms). A device at 40 MB/s takes a
    // chunk in 0.41 ms, so in the stalling runs three pieces ahead left the
    // worker waiting 130 to 600 ms a pass, 32 about 20 ms; 96 (39 ms of the
    // device's work) covers the longest stall seen. The ring, one slot more,
    // takes 1.5 MiB.
    static constexpr unsigned kAhead = 96;

private:
    static constexpr unsigned kSlots = kAhead + 1;   // the one the device has, and kAhead ahead
    // With the ring full, the reader waits until this many slots are free and
    // reads them in one go: at 40 MB/s it then looks every 6.5 ms, not every
    // chunk, and still keeps 80 pieces (33 ms of the device's work) ahead.
    static constexpr unsigned kRefill = 16;

    static DWORD WINAPI ThreadProc(LPVOID self);
    void Run();
    // Reads piece `index` into its slot; false once it is the last one to read.
    bool ReadPiece(DWORD index);
    // Waits until done(): looks again and again for a while, then sleeps on
    // cv (asleep raised meanwhile), sleepMs at a time.
    template <class Done>
    void WaitUntil(CONDITION_VARIABLE& cv, std::atomic<bool>& asleep, DWORD sleepMs, Done done);
    // Wakes the side asleep on cv, if it is.
    void Signal(CONDITION_VARIABLE& cv, const std::atomic<bool>& asleep);

    HANDLE m_file;
    DWORD m_size;
    DWORD m_count;                 // pieces in the file
    FileReadFn m_readFn;
    std::unique_ptr<Sha256> m_hash;
    std::string m_digest;          // written by the reader before it publishes the last piece
    ChunkBuffer m_ring;             // kSlots chunks, one a slot
    Piece m_slots[kSlots];
    bool m_ready = false;
    LONGLONG m_spinTicks = 0;

    // The pieces pass between the two threads through these counters alone;
    // the lock and the condition variables serve a side that went to sleep.
    std::atomic<DWORD> m_published{0};   // pieces read (or failed) so far
    std::atomic<DWORD> m_released{0};    // pieces the worker has handed back
    std::atomic<bool> m_ended{false};    // the reader will publish nothing more
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_readerAsleep{false};
    std::atomic<bool> m_workerAsleep{false};
    SRWLOCK m_lock = SRWLOCK_INIT;
    CONDITION_VARIABLE m_filled = CONDITION_VARIABLE_INIT;   // a piece was published, or the reader ended
    CONDITION_VARIABLE m_freed = CONDITION_VARIABLE_INIT;    // a piece was handed back, or stop
    DWORD m_taken = 0;             // the worker's: pieces handed to it
    bool m_holding = false;        // the worker's: it holds piece m_taken - 1
    UniqueHandle m_thread;
};
