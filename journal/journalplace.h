// Where the run journal is kept, as usbubp.ini's [LOG] section says: whether
// the section is there at all, and the folder its Folder= names.
#pragma once
#include <string>

struct JournalPlace {
    bool kept = false;     // usbubp.ini has a [LOG] section (even an empty one)
    std::wstring folder;   // absolute, without a trailing backslash
    std::wstring outbox;   // [UPLINK] Outbox=, made absolute as Folder= is; %ProgramData%\Smpl_Kelvane\outbox without it
    bool database = false; // [DATABASE] Connection= names the factory's database: records go there too
};

// iniPath: the full path of usbubp.ini. exeFolder: the executable's folder,
// with or without its trailing backslash. Folder= is absolute (a drive or a
// UNC path), or relative to exeFolder; left out or empty, it is "logs". The
// folder is filled even without the section, for runs that keep a journal
// whatever the file says. A non-ASCII folder name needs the file saved as
// UTF-16, as the profile API reads it.
JournalPlace ReadJournalPlace(const std::wstring& iniPath, const std::wstring& exeFolder);

// The place when usbubp.ini cannot be trusted to name one (it is not the
// approved file): "logs" beside the executable, kept.
JournalPlace DefaultJournalPlace(const std::wstring& exeFolder);
