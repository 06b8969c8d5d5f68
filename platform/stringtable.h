// Texts from the executable's string table: loaded by id, and formatted with
// %1, %2 ... in the order the arguments are given.
#pragma once
#include <windows.h>
#include <initializer_list>
#include <string>

std::wstring LoadText(UINT id);
std::wstring FormatText(UINT id, std::initializer_list<std::wstring> args);
