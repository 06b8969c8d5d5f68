// A whole run in process: a simulator and a main window as the engine tests
// have them, the images beside them (the disk in a folder of its own, as at
// a station), pinned in images.sha256 or not, an unattended run recorded in
// a journal of its own, and the worker started as the start button starts it.
#pragma once
#include <map>
#include <string>
#include <vector>
#include "journal/journal.h"
#include "pin/pinnedset.h"
#include "tests/engine_fixture.h"

struct RunRig {
    engine_test::Rig rig;
    std::vector<unsigned char> loader = engine_test::Pattern(40000, 21), writer = engine_test::Pattern(20000, 22),
                               disk = engine_test::Pattern(600000, 23);
    devsim::SimDevice journalFolder;
    Journal journal{ journalFolder.Folder() + L"\\logs" };
    RunContext context;
    PinnedSet set;

    explicit RunRig(bool pinned = true);

    // Pumps until the worker has ended, closing an outcome dialog if one comes.
    void Run();
    std::map<std::string, std::string> OnlyRecord() const;
    // Whether the device saw a call whose log line begins with entry.
    bool Called(const char* entry) const;
    // The disk's folder ("...\\output") and the disk's path.
    std::wstring DiskFolder() const { return rig.sim.device.Folder() + L"\\output"; }
    std::wstring DiskPath() const { return DiskFolder() + L"\\disk.fsf"; }
};
