// Whether a board was verified anywhere in the factory: the database's
// latest verified run under the board's key, asked within a bound, so that
// a press never waits on a link that hangs.
#pragma once
#include <windows.h>
#include <string>
#include "uplink/dbsettings.h"

struct FactoryAnswer {
    bool answered = false;    // the database said, found or not
    bool found = false;
    std::wstring station;     // where it was verified last
    FILETIME ended{};         // when, UTC
    std::wstring problem;     // why there is no answer: a sentence for a person
};

FactoryAnswer AskFactory(const DatabaseSettings& settings, const std::wstring& boardId, DWORD boundMs);
