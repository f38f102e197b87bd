/*
 * Starts a child process with its output sent to files, waits for it and ends it, once for Windows
 * and once for POSIX systems. Both forms keep -1 as the exit code until the child is seen to have
 * ended, then store the real one, so later waits return it again. The destructors rely on this: a
 * wait of zero tells whether the child still has to be killed. Tests read the output files back as
 * whole strings.
 */
#include "ChildProcess.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

// Binary mode keeps CR LF as written; a file that cannot be opened gives an empty string.
std::string ReadWholeFile(const std::string &APath) {
    std::ifstream file(APath, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

#ifdef _WIN32

// "/tmp/out" becomes "Z:\tmp\out", while "C:/out" has a drive already and only changes its
// slashes.
std::string NativePath(const std::string &APath) {
    std::string path = APath;
    for (auto &c : path)
        if (c == '/')
            c = '\\';
    return path.size() > 0 && path[0] == '\\' ? "Z:" + path : path;
}

namespace {
HANDLE OpenForChild(const std::string &APath) {
    // The TRUE marks the handle inheritable; without it the child could not write through it, even
    // though CreateProcessA is told to pass handles on.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileA(APath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}
} // namespace

TChildProcess::TChildProcess(const std::string &AProgram, const std::vector<std::string> &AArguments,
                             const std::string &AOutPath, const std::string &AErrPath) {
    // The program goes in as the first quoted word of the command line, so a path with spaces
    // stays one word.
    std::string commandLine = "\"" + NativePath(AProgram) + "\"";
    for (const auto &argument : AArguments)
        commandLine += " \"" + argument + "\"";
    HANDLE out = OpenForChild(NativePath(AOutPath)), err = OpenForChild(NativePath(AErrPath));
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION info{};
    if (CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
        FProcess = info.hProcess;
        CloseHandle(info.hThread);
    }
    // The child holds its own inherited copies; keeping these open would leave the files in use
    // after it ends.
    CloseHandle(out);
    CloseHandle(err);
}

TChildProcess::~TChildProcess() {
    if (!FProcess)
        return;
    if (WaitForExit(0) == -1)
        TerminateProcess(FProcess, 9);
    // TerminateProcess only begins the ending, so up to five seconds are given for it to complete
    // before the handle goes.
    WaitForSingleObject(FProcess, 5000);
    CloseHandle(FProcess);
}

bool TChildProcess::Started() const {
    return FProcess != nullptr;
}

int TChildProcess::WaitForExit(int ATimeoutMs) {
    if (FProcess && WaitForSingleObject(FProcess, static_cast<DWORD>(ATimeoutMs)) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(FProcess, &code);
        FExitCode = static_cast<int>(code);
    }
    return FExitCode;
}

bool TChildProcess::RequestStop() {
    return false;
}

#else

std::string NativePath(const std::string &APath) {
    return APath;
}

TChildProcess::TChildProcess(const std::string &AProgram, const std::vector<std::string> &AArguments,
                             const std::string &AOutPath, const std::string &AErrPath) {
    // Built before the fork, with the program itself as argument zero and a null at the end, as
    // execv requires.
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(AProgram.c_str()));
    for (const auto &argument : AArguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    FPid = fork();
    if (FPid == 0) {
        // A test that is killed takes its children with it: no server or tunnel outlives the run.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The socket layer ignores SIGPIPE in this process; a program started from it gets the usual default.
        signal(SIGPIPE, SIG_DFL);
        int out = open(AOutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(AErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        execv(AProgram.c_str(), argv.data());
        // Reached only when execv fails. Started() is still true then, as the fork succeeded, and
        // the failure shows as exit code 127. _exit leaves the parent's copied stdio buffers
        // unflushed.
        _exit(127);
    }
}

TChildProcess::~TChildProcess() {
    if (FPid <= 0)
        return;
    if (WaitForExit(0) == -1) {
        kill(FPid, SIGKILL);
        // Collects the killed child's status, so that it does not remain as a zombie.
        WaitForExit(5000);
    }
}

bool TChildProcess::Started() const {
    return FPid > 0;
}

// Polls every 20 ms. The status can be collected only once, so the loop is skipped when FExitCode
// is already set.
int TChildProcess::WaitForExit(int ATimeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
    while (FExitCode == -1 && FPid > 0) {
        int status = 0;
        if (waitpid(FPid, &status, WNOHANG) == FPid) {
            // A child ended by a signal gets 128 plus its number, as in a shell: SIGKILL, 9, gives
            // 137.
            FExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        // Tested after waitpid, so a timeout of zero still looks once.
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return FExitCode;
}

bool TChildProcess::RequestStop() {
    return FPid > 0 && kill(FPid, SIGTERM) == 0;
}

bool TChildProcess::Kill() {
    return FPid > 0 && kill(FPid, SIGKILL) == 0;
}

#endif
