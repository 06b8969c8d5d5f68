// Shared by the simulator's tests: loads one build of the simulator and binds
// its entry points through pointers of the build's calling convention, as the
// product does.
#pragma once

#include "devsim/testkit/simdevice.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace devsim_test {

template <class VoidFn, class ProgramFn, class ReadFn, class JumpFn, class ModeFn>
struct Api {
    VoidFn Open;
    VoidFn PureOpen;
    VoidFn Close;
    ProgramFn Program;
    ReadFn Read;
    JumpFn JmpAndRun;
    VoidFn InitFlash;
    ModeFn SetUSBUBPMode;
    VoidFn OpenUSBUBP;
    VoidFn CloseUSBUBP;
};

using CdeclApi = Api<int(__cdecl*)(), int(__cdecl*)(DWORD, const unsigned char*, DWORD, DWORD*),
                     int(__cdecl*)(DWORD, unsigned char*, DWORD, DWORD*), int(__cdecl*)(DWORD, DWORD, DWORD),
                     int(__cdecl*)(DWORD, DWORD)>;
using StdcallApi = Api<int(__stdcall*)(), int(__stdcall*)(DWORD, const unsigned char*, DWORD, DWORD*),
                       int(__stdcall*)(DWORD, unsigned char*, DWORD, DWORD*),
                       int(__stdcall*)(DWORD, DWORD, DWORD), int(__stdcall*)(DWORD, DWORD)>;

class Library {
public:
    explicit Library(const std::wstring& path) : module_(LoadLibraryW(path.c_str())) {}
    ~Library() { Unload(); }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    HMODULE Get() const { return module_; }
    void Unload()
    {
        if (module_ != nullptr)
            FreeLibrary(module_);
        module_ = nullptr;
    }

    template <class F>
    F Bind(const char* name) const
    {
        // Through void(*)() so the compiler accepts the change of signature.
        return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module_, name)));
    }

    template <class A>
    A BindAll() const
    {
        A api;
        api.Open = Bind<decltype(api.Open)>("TQ38M61Open");
        api.PureOpen = Bind<decltype(api.PureOpen)>("TQ38M61PureOpen");
        api.Close = Bind<decltype(api.Close)>("TQ38M61Close");
        api.Program = Bind<decltype(api.Program)>("TQ38M61Program");
        api.Read = Bind<decltype(api.Read)>("TQ38M61Read");
        api.JmpAndRun = Bind<decltype(api.JmpAndRun)>("TQ38M61JmpAndRun");
        api.InitFlash = Bind<decltype(api.InitFlash)>("TQ38M61InitFlash");
        api.SetUSBUBPMode = Bind<decltype(api.SetUSBUBPMode)>("TQ38M61SetUSBUBPMode");
        api.OpenUSBUBP = Bind<decltype(api.OpenUSBUBP)>("TQ38M61OpenUSBUBP");
        api.CloseUSBUBP = Bind<decltype(api.CloseUSBUBP)>("TQ38M61CloseUSBUBP");
        return api;
    }

private:
    HMODULE module_;
};

using devsim::Pattern;

// Address of a local in a fresh frame: the same before and after a run of
// calls only when every callee left the stack pointer where the caller expects.
std::uintptr_t StackMark();

// Names in the export directory of a loaded module.
std::vector<std::string> ExportedNames(HMODULE module);

// A fresh device folder per test; the simulator is loaded after the test has
// written its settings and is unloaded before the folder goes.
class SimTest : public ::testing::Test {
protected:
    template <class A>
    void Load(devsim::Variant variant, A& api)
    {
        library_ = std::make_unique<Library>(devsim::SimulatorDllPath(variant));
        ASSERT_NE(library_->Get(), nullptr) << "cannot load the simulator, error " << GetLastError();
        // After the load on purpose: the folder is taken at the first call.
        device_.UseForThisProcess();
        api = library_->BindAll<A>();
    }
    void Load(CdeclApi& api) { Load(devsim::Variant::Cdecl, api); }
    void Unload() { library_.reset(); }
    void Set(const wchar_t* key, unsigned value) { device_.SetSetting(key, value); }
    std::vector<std::string> LogLines() const { return device_.ReadLogLines(); }

    devsim::SimDevice device_;
    std::unique_ptr<Library> library_;
};

// The product's steps, for the tests that need the device in a given state.
template <class A>
void StartLoader(A& api, DWORD address = 0xFFE7A000)
{
    const std::vector<unsigned char> loader = Pattern(512, 99);
    DWORD transferred = 0;
    ASSERT_EQ(api.Open(), 0);
    ASSERT_EQ(api.Program(address, loader.data(), 512, &transferred), 0);
    ASSERT_EQ(api.JmpAndRun(0, 0, address), 0);
}

template <class A>
void OpenUserDisk(A& api, DWORD baseSector = 384)
{
    ASSERT_NO_FATAL_FAILURE(StartLoader(api));
    ASSERT_EQ(api.PureOpen(), 0);
    ASSERT_EQ(api.SetUSBUBPMode(1, baseSector), 0);
    ASSERT_EQ(api.OpenUSBUBP(), 0);
}

} // namespace devsim_test
