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

namespace {

// Never destroyed, as a thread that outlives the window may still hand it a line.
TLogFile &ProgramLogFile() {
    static TLogFile *file = new TLogFile;
    return *file;
}

void QueueForView(const std::string &line) {
    {
        std::lock_guard<std::mutex> guard(LogLock);
        if (PendingLog)
            PendingLog->push_back(line);
    }
    if (HWND window = MainWindow)
        PostMessageA(window, WM_LOGNOTIFY, 0, 0);
}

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

// Redrawing stays off for one batch; the view is repainted once when the batch ends, however it ends. Wine's edit
// control redraws its scroll bar at every change even with redrawing off, some 10 ms a time for a shown view, so the
// view is also marked invisible for the batch, as redrawing off marks a window on Windows, and its frame is
// repainted with the rest.
class TBatchRedraw {
public:
    TBatchRedraw() {
        SendMessageA(LogEdit, WM_SETREDRAW, FALSE, 0);
        LONG style = GetWindowLongA(LogEdit, GWL_STYLE);
        FMarkedInvisible = (style & WS_VISIBLE) != 0;
        if (FMarkedInvisible)
            SetWindowLongA(LogEdit, GWL_STYLE, style & ~WS_VISIBLE);
    }
    ~TBatchRedraw() {
        if (FMarkedInvisible)
            SetWindowLongA(LogEdit, GWL_STYLE, GetWindowLongA(LogEdit, GWL_STYLE) | WS_VISIBLE);
        SendMessageA(LogEdit, WM_SETREDRAW, TRUE, 0);
        RedrawWindow(LogEdit, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME);
        SendMessageA(LogEdit, EM_SCROLLCARET, 0, 0);
    }
    TBatchRedraw(const TBatchRedraw &) = delete;
    TBatchRedraw &operator=(const TBatchRedraw &) = delete;

private:
    bool FMarkedInvisible;
};

// Every notification already waiting announces a line that the drain about to run takes, so they go with it. Left
// in the queue under a flood, each would find fresh lines and cost a view update of its own, and every message
// posted behind them ("Вихід" among them) would wait for the flood to end.
void DropWaitingNotifications() {
    MSG message;
    if (HWND window = MainWindow)
        while (PeekMessageA(&message, window, WM_LOGNOTIFY, WM_LOGNOTIFY, PM_REMOVE | PM_NOYIELD)) {
        }
}

// The batch's text, each line ended by CR LF, without its first `skip` characters.
std::string BatchText(const std::vector<std::string> &lines, std::size_t skip) {
    std::string text;
    for (const std::string &line : lines) {
        std::string ended = line + "\r\n";
        if (skip >= ended.size()) {
            skip -= ended.size();
            continue;
        }
        text.append(ended, skip, std::string::npos);
        skip = 0;
    }
    return text;
}

// How many characters the capacity rule removes from the front of the view's text followed by the batch (each line
// with its CR LF) when each line is appended on its own.
std::size_t CapacityCut(std::size_t viewLength, const std::vector<std::string> &lines) {
    std::size_t length = viewLength, cut = 0;
    for (const std::string &line : lines) {
        if (length > static_cast<std::size_t>(LogCapacity)) {
            length -= LogCutLength;
            cut += LogCutLength;
        }
        length += line.size() + 2;
    }
    return cut;
}

} // namespace

void AddLogLine(const std::string &line) {
    QueueForView(line);
    ProgramLogFile().Add(line);
}

void StartLogFile(const TLogFileOptions &options) {
    ProgramLogFile().Start(options, QueueForView);
}

void StopLogFile() {
    ProgramLogFile().Stop();
}

void LogUi(const std::string &text) {
    AddLogLine("[" + LocalTimeOfDay() + "] [UI] " + text);
}

// Every change of the view's text costs time of its own besides its size, so a batch goes in with one replacement,
// or two when the cut stays inside the view's old text.
void DrainPendingLog() {
    DropWaitingNotifications();
    std::vector<std::string> lines = TakePendingLines();
    if (lines.empty() || SendMessageA(LoggingCheck, BM_GETCHECK, 0, 0) != BST_CHECKED)
        return;

    // The edit control's default limit lies below the capacity; without this, appends past it would be refused.
    SendMessageA(LogEdit, EM_SETLIMITTEXT, 0, 0);
    const int length = LogTextLength();
    const int cut = static_cast<int>(CapacityCut(length, lines));
    TBatchRedraw redraw;
    if (cut >= length) {
        ReplaceLogRange(0, length, BatchText(lines, cut - length).c_str());
        return;
    }
    if (cut > 0)
        ReplaceLogRange(0, cut, "");
    ReplaceLogRange(length - cut, length - cut, BatchText(lines, 0).c_str());
}

void ClearLogView() {
    SetWindowTextA(LogEdit, "");
}
