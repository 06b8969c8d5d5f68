/*
 * Keeps the device as a small state machine over three files: which link is open, whether a loader
 * runs, the storage mode and whether a session is open. The full path is Open, Program into
 * memory, JmpAndRun, PureOpen, SetMode, OpenSession, then Program or Read by sector. A call made
 * out of that order gets kWrongState and leaves the state as it was. Program serves both halves:
 * the open link decides whether its address means a byte in memory or a sector of the area picked
 * by the mode.
 */
#include "device.h"

#include "layout.h"

namespace devsim {
namespace {

constexpr std::uint64_t kSector = 512;
constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 32;

} // namespace

void Device::SetFolder(const std::wstring& folder)
{
    memory_.SetPath(folder + kMemoryFile);
    boot_.SetPath(folder + kBootFile);
    userDisk_.SetPath(folder + kUserDiskFile);
}

Answer Device::Open()
{
    if (link_ != Link::None)
        return kWrongState;
    // Boot mode means the device came up in its ROM: a loader started earlier is gone.
    link_ = Link::Boot;
    loaderRunning_ = false;
    mode_ = kNoMode;
    session_ = false;
    loaded_.clear();
    return kOk;
}

Answer Device::PureOpen()
{
    // JmpAndRun sets loaderRunning_ and Open clears it, so this link can be opened again after
    // Close without loading anew.
    if (link_ != Link::None || !loaderRunning_)
        return kWrongState;
    link_ = Link::Pure;
    mode_ = kNoMode;
    session_ = false;
    return kOk;
}

Answer Device::Close()
{
    if (link_ == Link::None)
        return kWrongState;
    // Closing the link does not stop a loader already running on the device.
    link_ = Link::None;
    mode_ = kNoMode;
    session_ = false;
    return kOk;
}

Answer Device::JmpAndRun(DWORD reserved1, DWORD reserved2, DWORD loadAddress)
{
    if (link_ != Link::Boot)
        return kWrongState;
    if (reserved1 != 0 || reserved2 != 0)
        return kBadArgument;
    // The jump address may lie anywhere inside a written range, not just at its start.
    if (!WasLoaded(loadAddress))
        return kWrongState;
    // The ROM hands the device over to the loader; the boot-mode link ends.
    link_ = Link::None;
    loaderRunning_ = true;
    loaded_.clear();
    return kOk;
}

Answer Device::SetMode(DWORD mode)
{
    if (link_ != Link::Pure || session_)
        return kWrongState;
    // This also keeps a caller from passing kNoMode itself, which OpenSession reads as no mode
    // chosen.
    if (mode > 1)
        return kBadArgument;
    mode_ = mode;
    return kOk;
}

Answer Device::OpenSession()
{
    if (link_ != Link::Pure || mode_ == kNoMode || session_)
        return kWrongState;
    session_ = true;
    return kOk;
}

Answer Device::CloseSession()
{
    if (!session_)
        return kWrongState;
    // The mode stays: a later OpenUSBUBP alone reopens the same area.
    session_ = false;
    return kOk;
}

Answer Device::InitFlash()
{
    if (!session_ || mode_ != 1)
        return kWrongState;
    return userDisk_.Truncate() ? kOk : kHostError;
}

Answer Device::Program(DWORD address, const unsigned char* data, DWORD count)
{
    if (data == nullptr && count != 0)
        return kBadArgument;
    if (link_ == Link::Boot) {
        // The sum is made in 64 bits so it cannot wrap. Address 0xFFFFFF00 with 0x100 bytes ends
        // exactly at 2^32 and is accepted; one byte more is refused.
        const std::uint64_t begin = address;
        const std::uint64_t end = begin + count;
        if (end > kAddressSpace)
            return kBadArgument;
        if (!memory_.WriteAt(begin, data, count))
            return kHostError;
        if (count == 0)
            return kOk;
        // Writing 0x200 bytes at 0x1000 and then at 0x1200 leaves the single range 0x1000 to
        // 0x1400, end excluded. A gap or a step back starts a new range.
        if (!loaded_.empty() && loaded_.back().end == begin)
            loaded_.back().end = end; // chunks arrive in order: keep one range
        else
            loaded_.push_back({begin, end});
        return kOk;
    }
    AreaFile* area = SessionArea();
    if (area == nullptr)
        return kWrongState;
    // kSector is 64 bits wide, so the product is too: sector 0x800000 becomes byte offset 2^32
    // instead of wrapping to 0.
    return area->WriteAt(address * kSector, data, count) ? kOk : kHostError;
}

Answer Device::Read(DWORD sector, unsigned char* buffer, DWORD count)
{
    if (buffer == nullptr && count != 0)
        return kBadArgument;
    AreaFile* area = SessionArea();
    if (area == nullptr)
        return kWrongState;
    return area->ReadAt(sector * kSector, buffer, count) ? kOk : kHostError;
}

AreaFile* Device::SessionArea()
{
    if (!session_)
        return nullptr;
    // An open session implies mode 0 or 1: OpenSession demands a chosen mode, and SetMode refuses
    // to change it until the session is closed.
    return mode_ == 0 ? &boot_ : &userDisk_;
}

bool Device::WasLoaded(DWORD address) const
{
    for (const Range& r : loaded_) {
        if (address >= r.begin && address < r.end)
            return true;
    }
    return false;
}

} // namespace devsim
