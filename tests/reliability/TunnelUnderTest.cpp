/*
 * Runs the tunnel as a child process for the reliability cases and watches it from outside. The
 * constructor writes a settings file into the case's folder, launches the chosen kind of program
 * on it and polls the kernel's socket tables until the ports listen. After that, stopping, output
 * and figures all work on that child, through its process id and the files its output goes to.
 */
#include "TunnelUnderTest.h"

#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#include "TestPeer.h"
#include "TlsFront.h"

namespace {

// A variable set to an empty string counts as unset.
std::string Environment(const char *AName, const std::string &ADefault) {
    const char *value = std::getenv(AName);
    return value && *value ? value : ADefault;
}

std::string WindowsBuild() {
    return Environment("VORNU_WIN_BUILD", VORNU_SOURCE_DIR "/build/win");
}

// Wine maps the Unix root to drive Z:.
std::string WinePath(const std::string &APath) {
    // For an absolute path: /tmp/a.ini becomes Z:\tmp\a.ini.
    std::string path = "Z:" + APath;
    for (char &c : path)
        if (c == '/')
            c = '\\';
    return path;
}

void CopyFile(const std::string &AFrom, const std::string &ATo) {
    std::ifstream from(AFrom, std::ios::binary);
    std::ofstream(ATo, std::ios::binary) << from.rdbuf();
}

// The colon is part of the comparison, so a name does not match a longer one that starts with it.
// atol stops at the unit: a VmRSS line of 5120 kB gives 5120. The result is -1 when the process
// has gone or has no such field.
long StatusField(int APid, const std::string &AName) {
    std::ifstream status("/proc/" + std::to_string(APid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, AName.size() + 1, AName + ":") == 0)
            return std::atol(line.c_str() + AName.size() + 1);
    return -1;
}

} // namespace

TTunnelKind KindUnderTest() {
    const std::string kind = Environment("VORNU_TUNNEL", "native");
    // Any other value, a misspelt one included, means the native runner.
    return kind == "console-exe" ? TTunnelKind::ConsoleExe
           : kind == "app-exe"   ? TTunnelKind::AppExe
                                 : TTunnelKind::NativeConsole;
}

// The spellings KindUnderTest reads; they also begin the case's folder name, which keeps the files
// of different kinds apart.
const char *KindName(TTunnelKind AKind) {
    switch (AKind) {
    case TTunnelKind::ConsoleExe:
        return "console-exe";
    case TTunnelKind::AppExe:
        return "app-exe";
    default:
        return "native";
    }
}

bool PortIsListening(int APort) {
    constexpr const char *kListen = "0A";
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream lines(table);
        std::string line;
        std::getline(lines, line); // the heading
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            // Address and port are hexadecimal with a colon between them: 0100007F:1F90 is port
            // 8080.
            const std::size_t colon = local.rfind(':');
            if (state == kListen && colon != std::string::npos &&
                std::strtol(local.c_str() + colon + 1, nullptr, 16) == APort)
                return true;
        }
    }
    return false;
}

std::string TunnelPath(const std::string &APath, TTunnelKind AKind) {
    return AKind == TTunnelKind::NativeConsole ? APath : WinePath(APath);
}

// The CA path takes the form for the kind VORNU_TUNNEL chooses, so the entries suit a tunnel
// started with the default kind.
std::string NamedFrontTlsEntries() {
    return "tls=1\r\ntls_ca_file=" + TunnelPath(TestCertificates().Path("ca")) +
           "\r\ntls_server_name=bridge.example\r\n";
}

bool FullLoad() {
    return Environment("VORNU_LOAD", "") == "full";
}

TTunnelUnderTest::TTunnelUnderTest(const TTunnelSetup &ASetup, const std::string &ACase, TTunnelKind AKind)
    : FKind(AKind), FFolder(std::string(VORNU_RELIABILITY_DIR) + "/" + KindName(AKind) + "-" + ACase),
      FPort(FreshPort()), FSecondPort(ASetup.SecondTunnel ? FreshPort() : 0) {
    // A folder left by an earlier run is used again; its parent must exist, as mkdir makes one
    // level.
    mkdir(FFolder.c_str(), 0755);
    const std::string ini = FFolder + "/vornutuneladmin.ini";
    // The program starts the second tunnel as one that ran beside kassa_id's at the last exit, on its own port.
    const std::string second = std::to_string(FSecondPort);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // child starts. BridgeEntries still belong to [bridge] and need their own final CR LF, or the
    // next heading would join their last line.
    std::ofstream(ini, std::ios::binary) << "[local]\r\nport=" << FPort
                                         << "\r\n[bridge]\r\nhost=127.0.0.1\r\nport=" << ASetup.BridgePort
                                         << "\r\nkassa_id=" << ASetup.KassaId << "\r\npassword=" << ASetup.Password
                                         << "\r\n"
                                         << (FSecondPort ? "also_running=" + ASetup.SecondKassaId + "\r\n" : "")
                                         << ASetup.BridgeEntries << "[computers]\r\n"
                                         << ASetup.KassaId << "=Reliability\r\n"
                                         << (FSecondPort ? ASetup.SecondKassaId + "=Second\r\n[ports]\r\n" +
                                                               ASetup.SecondKassaId + "=" + second + "\r\n"
                                                         : "")
                                         << ASetup.ExtraSections;
    // The console runners get the second tunnel on their command line.
    std::vector<std::string> tunnels;
    // For example --id kassa_r --tunnel kassa_s:40001; empty with one tunnel.
    if (FSecondPort)
        tunnels = {"--id", ASetup.KassaId, "--tunnel", ASetup.SecondKassaId + ":" + second};
    const std::string out = FFolder + "/out.txt", err = FFolder + "/err.txt";
    const std::string wine = VORNU_SOURCE_DIR "/scripts/wine-run.sh", prefix = WindowsBuild() + "/wineprefix";
    switch (AKind) {
    case TTunnelKind::NativeConsole: {
        std::vector<std::string> arguments{"--config", ini};
        arguments.insert(arguments.end(), tunnels.begin(), tunnels.end());
        FChild = std::make_unique<TChildProcess>(VORNU_CONSOLE_EXE, arguments, out, err);
        break;
    }
    case TTunnelKind::ConsoleExe: {
        std::vector<std::string> arguments{prefix, WindowsBuild() + "/console/vornutunel-console.exe", "--config",
                                           WinePath(ini)};
        arguments.insert(arguments.end(), tunnels.begin(), tunnels.end());
        FChild = std::make_unique<TChildProcess>(wine, arguments, out, err);
        break;
    }
    case TTunnelKind::AppExe:
        // The program reads the settings file beside itself and starts the tunnel of kassa_id at once.
        CopyFile(WindowsBuild() + "/shell/VornuTunelAdmin.exe", FFolder + "/VornuTunelAdmin.exe");
        chmod((FFolder + "/VornuTunelAdmin.exe").c_str(), 0755);
        // Without tunnel arguments: a second tunnel comes from also_running and [ports] in the
        // file.
        FChild = std::make_unique<TChildProcess>(
            wine, std::vector<std::string>{prefix, FFolder + "/VornuTunelAdmin.exe"}, out, err);
        break;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Ends when the ports listen, after 60 s, or once the child has exited (-1 means it still
    // runs). The probe comes first in each round, so FStarted holds the answer of the last one
    // made.
    while (!(FStarted = PortIsListening(FPort) && (!FSecondPort || PortIsListening(FSecondPort))) &&
           std::chrono::steady_clock::now() < deadline && FChild->WaitForExit(0) == -1)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

TTunnelUnderTest::~TTunnelUnderTest() {
    // Only the native runner is asked to stop and given up to 10 s; the other kinds go straight to
    // the reset.
    if (FChild->WaitForExit(0) == -1 && FKind == TTunnelKind::NativeConsole && RequestStop())
        FChild->WaitForExit(10000);
    FChild.reset();
}

bool TTunnelUnderTest::RequestStop() {
    if (FKind == TTunnelKind::NativeConsole)
        return FChild->RequestStop();
    if (FKind == TTunnelKind::ConsoleExe)
        return false;
    // The program's "Вихід", sent by a small Windows program of the build.
    TChildProcess request(VORNU_SOURCE_DIR "/scripts/wine-run.sh",
                          {WindowsBuild() + "/wineprefix", WindowsBuild() + "/tests/blackbox/vornu_exit_request.exe"},
                          FFolder + "/exit-request.txt", FFolder + "/exit-request.txt");
    // True means the request program ended with 0 within 60 s; the caller still has to wait for
    // the tunnel itself to exit.
    return request.WaitForExit(60000) == 0;
}

std::string TTunnelUnderTest::Output() const {
    std::stringstream text;
    text << std::ifstream(FFolder + "/out.txt").rdbuf() << std::ifstream(FFolder + "/err.txt").rdbuf();
    return text.str();
}

TProcessFigures TTunnelUnderTest::Figures() const {
    TProcessFigures figures;
    const int pid = FChild->Pid();
    figures.Threads = static_cast<int>(StatusField(pid, "Threads"));
    figures.ResidentKiB = StatusField(pid, "VmRSS");
    figures.PeakResidentKiB = StatusField(pid, "VmHWM");
    if (DIR *folder = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (readdir(folder))
            ++figures.Descriptors;
        closedir(folder);
        // Twelve entries mean ten descriptors. The handle opened here belongs to the test process,
        // so it is not counted.
        figures.Descriptors -= 2; // "." and ".."
    }
    return figures;
}
