// Test helpers around the device simulator (Kelvane.dll built in devsim/):
// a device folder per test, its settings, its call log and its device files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace devsim {

enum class Variant { Cdecl, Stdcall, Missing };

// Recognisable bytes that differ from chunk to chunk and from seed to seed.
std::vector<unsigned char> Pattern(std::size_t size, std::uint32_t seed);

// Full Windows path of the built Kelvane.dll of a variant.
std::wstring SimulatorDllPath(Variant variant);

enum class DeviceFile { Memory, BootArea, UserDisk };

// One line of calls.log, e.g. "TQ38M61Program 0xFFE7A000 16384 -> 0 16384".
struct LoggedCall {
    std::string line;                         // as written, without the line feed
    std::string name;                         // "TQ38M61Program"
    std::vector<std::uint32_t> args;          // {0xFFE7A000, 16384}
    std::int32_t answer = 0;                  // 0; -1 for a blocked call, which never answered
    std::optional<std::uint32_t> transferred; // 16384; Program and Read only
    bool blocked = false;                     // "... BLOCKED": the call block_at stopped
};

// Every line of a calls.log; empty when the file does not exist.
std::vector<LoggedCall> ReadCallLog(const std::wstring& path);
// The same lines as written, from index `from` on.
std::vector<std::string> ReadCallLogLines(const std::wstring& path, std::size_t from = 0);

// A device folder, created empty and removed with its contents on destruction
// (which also clears KELVANE_SIM_DIR if it still names this folder). Unload the
// simulator before the folder goes.
class SimDevice {
public:
    // A new, uniquely named folder under %TEMP%.
    SimDevice();
    // Exactly this folder (for example "device" beside a station's Kelvane.dll);
    // emptied when it exists, created with its parents when not.
    explicit SimDevice(std::wstring folder);
    ~SimDevice();
    SimDevice(const SimDevice&) = delete;
    SimDevice& operator=(const SimDevice&) = delete;

    const std::wstring& Folder() const { return folder_; }
    std::wstring PathOf(DeviceFile file) const;

    // Sets KELVANE_SIM_DIR of this process (and of children started later).
    void UseForThisProcess() const;
    // Writes key=value into [sim] of sim.ini; the simulator reads it on its
    // first call after load.
    void SetSetting(const std::wstring& key, unsigned value) const;
    void SetSetting(const std::wstring& key, const std::wstring& value) const;

    // Every line of calls.log; empty when there is no log.
    std::vector<LoggedCall> ReadLog() const;
    std::vector<std::string> ReadLogLines(std::size_t from = 0) const;
    // Bytes of a device file; bytes past its end (or of a missing file) are 0,
    // as the simulator reads them.
    std::vector<unsigned char> ReadBytes(DeviceFile file, std::uint64_t offset, std::size_t count) const;

private:
    std::wstring folder_;
};

} // namespace devsim
