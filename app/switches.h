// The command-line switches of unattended runs. Arguments that are not
// switches (a file dropped on the executable) are ignored; started without
// switches the program behaves as it always has.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

struct Switches {
    bool help = false;              // /? -? /help: wins over everything else
    bool unattended = false;        // /auto
    bool hasBoard = false;
    std::wstring boardId;           // /board=TEXT
    DWORD callTimeoutSeconds = 300; // /calltimeout=SECONDS (unattended runs, the station window)
    bool hasCallTimeout = false;
    bool station = false;           // /station: the station window
    bool pin = false;               // /pin or /pin=PATH: write images.sha256, then end
    std::wstring pinPath;           // /pin=PATH: where; empty: beside the executable
    // /report=PATH: the shift report written to PATH, then the program ends.
    bool report = false;
    std::wstring reportPath;
    bool hasFrom = false, hasTo = false;
    SYSTEMTIME from{}, to{};        // /from= /to=: local times; a date alone is its midnight
    bool toIsDate = false;          // /to= a date alone: the range takes in that whole day
    std::vector<std::wstring> journals;   // /journal=PATH, each as given
    // /send: the outbox's records delivered to every destination that lacks
    // them, then the program ends; /outbox=PATH another outbox; /history the
    // journal's rows the database lacks offered too.
    bool send = false;
    std::wstring outboxPath;
    bool history = false;
    std::wstring sendOnly;          // /outbox= or /history without /send, as typed
    std::wstring unknown;           // the first switch not understood or malformed, as given
    // Switches given together that cannot be: each as typed, the station's first.
    std::wstring conflicting;
    // /from=, /to= or /journal= without /report, as typed.
    std::wstring reportOnly;
};

// "2026-12-17" or "2026-12-17T22:00" (seconds may follow) as a local
// calendar time; false for anything else, a day that does not exist included.
bool ParseLocalTime(const std::wstring& text, SYSTEMTIME& time, bool& dateOnly);

// Parses a whole command line as GetCommandLineW gives it (the program's own
// path first, which is skipped). Switches begin with / or -; case is ignored.
Switches ParseSwitches(const wchar_t* commandLine);

// The text of the /? box: the switches and the exit codes.
const wchar_t* SwitchesHelpText();
