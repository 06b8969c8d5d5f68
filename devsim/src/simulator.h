// One simulator per load of the DLL: the device plus what sim.ini asks for
// (faults, latency, throughput) and the call log. Every call is serialised, as
// on the one USB pipe a real device has.
#pragma once

#include "calllog.h"
#include "device.h"
#include "pacer.h"
#include "settings.h"
#include "winhandle.h"

#include <windows.h>

namespace devsim {

class Simulator {
public:
    int Open();
    int PureOpen();
    int Close();
    int Program(DWORD address, const unsigned char* data, DWORD count, DWORD* transferred);
    int Read(DWORD sector, unsigned char* buffer, DWORD count, DWORD* transferred);
    int JmpAndRun(DWORD reserved1, DWORD reserved2, DWORD loadAddress);
    int InitFlash();
    int SetMode(DWORD mode, DWORD sector);
    int OpenSession();
    int CloseSession();
    // FreeLibrary is unloading the DLL (not the process ending): logs how many
    // dialog windows this process still has, when sim.ini asks for it.
    void Unloading();
    // A process has loaded the DLL: logged when sim.ini asks for it, so that
    // a test can tell a library that was never loaded from one never called.
    void Attached();

private:
    // The device folder: KELVANE_SIM_DIR, or "device" beside the DLL.
    static std::wstring Folder();
    // Runs on the first call after load so a test can set KELVANE_SIM_DIR first.
    void Start();
    // Latency and the first-call start; returns the time the call's work began.
    std::int64_t BeginCall();
    void PaceData(std::int64_t workStart, DWORD count) const;
    // A call without arguments: serialised, started, answered, logged.
    template <class Answer>
    int Plain(const char* name, Answer answer)
    {
        BlockIfAsked(name, "");
        Lock hold(lock_);
        BeginCall();
        const int result = answer();
        log_.Write("%s -> %d", name, result);
        return result;
    }
    static bool Hits(unsigned& counter, unsigned at) { return ++counter == at; }
    // block_at: when this is the call to block, logs it ("NAME args BLOCKED")
    // and never returns. Called before the lock is taken, and waits outside
    // it, so other calls are still served and the DLL can still be unloaded.
    void BlockIfAsked(const char* name, const char* argsFormat, ...);

    CriticalSection lock_;
    bool started_ = false;
    Settings settings_;
    CallLog log_;
    Pacer pacer_;
    Device device_;

    unsigned opens_ = 0;
    unsigned programs_ = 0;
    unsigned reads_ = 0;
    unsigned dataCalls_ = 0;
    unsigned blockable_ = 0;
};

} // namespace devsim
