#include "LogChannel.h"
#include "LocalClock.h"
#include "UiGlobals.h"

#include <commctrl.h>
#include <mutex>
#include <vector>

// LogLock is a static object that is never destroyed, so it outlives every thread; PendingLog exists between
// CreateLogQueue and DestroyLogQueue. A line from a thread that outlives the window finds PendingLog null and is
// dropped instead of touching freed memory.
std::mutex LogLock;
std::vector<std::string> *PendingLog = nullptr;

void CreateLogQueue() {
    std::lock_guard<std::mutex> guard(LogLock);
    if (!PendingLog)
        PendingLog = new std::vector<std::string>;
}

void DestroyLogQueue() {
    std::vector<std::string> *queue;
    {
        std::lock_guard<std::mutex> guard(LogLock);
        queue = PendingLog;
        PendingLog = nullptr;
    }
    delete queue;
}

void AddLogLine(const std::string &line) {
    {
        std::lock_guard<std::mutex> guard(LogLock);
        if (PendingLog)
            PendingLog->push_back(line);
    }
    if (HWND window = MainWindow)
        PostMessageA(window, WM_LOGNOTIFY, 0, 0);
}

namespace {

std::vector<std::string> TakePendingLines() {
    std::vector<std::string> lines;
    std::lock_guard<std::mutex> guard(LogLock);
    if (PendingLog)
        lines.swap(*PendingLog);
    return lines;
}

int LogTextLength() {
    return static_cast<int>(SendMessageA(LogEdit, WM_GETTEXTLENGTH, 0, 0));
}

void ReplaceLogRange(int from, int to, const char *text) {
    SendMessageA(LogEdit, EM_SETSEL, from, to);
    SendMessageA(LogEdit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text));
}

// Redrawing stays off for one batch of appends; the view is repainted once when the batch ends, however it ends.
class TBatchRedraw {
public:
    TBatchRedraw() { SendMessageA(LogEdit, WM_SETREDRAW, FALSE, 0); }
    ~TBatchRedraw() {
        SendMessageA(LogEdit, WM_SETREDRAW, TRUE, 0);
        InvalidateRect(LogEdit, nullptr, TRUE);
        SendMessageA(LogEdit, EM_SCROLLCARET, 0, 0);
    }
    TBatchRedraw(const TBatchRedraw &) = delete;
    TBatchRedraw &operator=(const TBatchRedraw &) = delete;
};

} // namespace

void LogUi(const std::string &text) {
    AddLogLine("[" + LocalTimeOfDay() + "] [UI] " + text);
}

void DrainPendingLog() {
    std::vector<std::string> lines = TakePendingLines();
    if (lines.empty() || SendMessageA(LoggingCheck, BM_GETCHECK, 0, 0) != BST_CHECKED)
        return;

    // The edit control's default limit lies below the capacity; without this, appends past it would be refused.
    SendMessageA(LogEdit, EM_SETLIMITTEXT, 0, 0);
    int length = LogTextLength();
    if (length > LogCapacity) {
        ReplaceLogRange(0, LogCutLength, "");
        length = LogTextLength();
    }
    TBatchRedraw redraw;
    for (const std::string &line : lines) {
        std::string text = line + "\r\n";
        ReplaceLogRange(length, length, text.c_str());
        length += static_cast<int>(text.size());
    }
}

void ClearLogView() {
    SetWindowTextA(LogEdit, "");
}
