// The modal window in which the bridge's address, port and password and the local listener's reach are set.
#pragma once
#include <windows.h>
#include <string>

struct TBridgeChoice {
    std::string Host;
    int Port = 0;
    bool LoopbackOnly = false;   // the listener takes clients of this computer only
    bool PasswordStored = false; // a password is set; the dialog says so without showing it
    // Set when the password field was filled or "no password" was checked; Password is then the new password.
    bool ChangePassword = false;
    std::string Password;
    bool Tls = false;        // the link to the bridge is encrypted
    std::string Fingerprint; // the pin of the bridge's certificate, empty or 64 hex digits (colons allowed)
};

// Shows the dialog over `owner` with the host, port and listener reach of `choice` (the password field starts
// empty: the current password is never shown) and returns true when OK passed the checks; `choice` then holds
// the trimmed host, the port and the new password, if any. Otherwise `choice` is left as it was.
bool ShowBridgeDialog(HWND owner, TBridgeChoice &choice);
// Registers the dialog's window class, "VornuBridgeDlgClass"; called once while the main window is created.
void RegisterBridgeDialogClass();
