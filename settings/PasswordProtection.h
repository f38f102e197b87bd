// The bridge password at rest: protected with the Windows data-protection API for the current user, so that only
// this user on this computer can read it back, and kept as base64 text in [bridge] password_protected.
#pragma once
#include "SettingsValues.h"

#include <string>

// False when the system refuses to protect it.
bool ProtectPassword(const std::string &password, std::string &protectedText);
// False for text that is not a protected password of this user on this computer.
bool UnprotectPassword(const std::string &protectedText, std::string &password);

// The password a tunnel sends, into values.BridgePassword: a plain [bridge] password entry when the file has one,
// else the protected entry unprotected. False when only a protected entry is there and it cannot be unprotected
// (another user or computer protected it); the password stays empty then.
bool RevealBridgePassword(TSettingsValues &values);
