// Who and what a run record names: the station's host name, the user, this
// tool's version.
#pragma once
#include <string>

std::wstring StationName();
std::wstring UserName();
// The version resource's file version, "a.b.c.d"; empty when there is none.
std::wstring ToolVersion();
