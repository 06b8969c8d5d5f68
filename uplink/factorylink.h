// The login to the factory's database as usbubp.ini's [DATABASE] gives it:
// the connection string, with the Credential Manager entry's user and
// password when one is named. Shared by the sender and the factory check.
#pragma once
#include <string>
#include "platform/odbc.h"
#include "uplink/dbsettings.h"

// Connected within the settings' time-out; otherwise a sentence for a
// person (never the password) saying why not.
std::wstring ConnectToFactory(OdbcConnection& link, const DatabaseSettings& settings);

// What the driver said, for a person: its text and SQLSTATE.
std::wstring DiagText(const OdbcDiag& d);
