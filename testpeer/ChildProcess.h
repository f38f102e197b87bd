#pragma once
// Runs a program of the build with its standard output and error sent to files, for black-box tests.
#include <string>
#include <vector>

class TChildProcess {
public:
    TChildProcess(const std::string &AProgram, const std::vector<std::string> &AArguments, const std::string &AOutPath,
                  const std::string &AErrPath);
    ~TChildProcess(); // ends a child that is still running
    TChildProcess(const TChildProcess &) = delete;
    TChildProcess &operator=(const TChildProcess &) = delete;

    bool Started() const;
    // The exit code, or -1 when the child is still running after ATimeoutMs.
    int WaitForExit(int ATimeoutMs);
    // What Ctrl+C or a service manager would send; false where the platform cannot send it to one process.
    bool RequestStop();
#ifndef _WIN32
    int Pid() const {
        return FPid;
    }
    bool Kill(); // at once, as a crash or a power cut ends a program
#endif

private:
#ifdef _WIN32
    void *FProcess = nullptr;
#else
    int FPid = -1;
#endif
    int FExitCode = -1;
};

// A path of this machine as the program of this build takes it (Wine maps the Unix root to drive Z:).
std::string NativePath(const std::string &APath);
std::string ReadWholeFile(const std::string &APath);
