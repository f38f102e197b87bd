#include "TlsFront.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "TestPeer.h"

namespace {

std::string Output(const std::string &ACommand) {
    std::string text;
    if (FILE *pipe = popen(ACommand.c_str(), "r")) {
        char chunk[256];
        while (std::size_t got = std::fread(chunk, 1, sizeof chunk, pipe))
            text.append(chunk, got);
        if (pclose(pipe) == 0)
            return text;
    }
    throw std::runtime_error("failed: " + ACommand);
}

const char *const kNewKey = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

} // namespace

TTestCertificates::TTestCertificates() {
    char folder[] = "/tmp/vornu-tls.XXXXXX";
    if (!mkdtemp(folder))
        throw std::runtime_error("no temporary folder for the test certificates");
    FFolder = folder;
    Output("cd " + FFolder + " && openssl req -x509" + kNewKey +
           " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Vornu Test CA' 2>&1");
    Make("good", "-CA ca.pem -CAkey ca.key -days 2", "IP:127.0.0.1");
    Make("named", "-CA ca.pem -CAkey ca.key -days 2", "DNS:bridge.example");
    Make("expired", "-CA ca.pem -CAkey ca.key -days -1", "IP:127.0.0.1");
    Make("self", "-key self.key -days 2", "IP:127.0.0.1");
}

TTestCertificates::~TTestCertificates() {
    std::system(("rm -rf " + FFolder).c_str());
}

std::string TTestCertificates::Fingerprint(const std::string &AName) const {
    std::string line = Output("openssl x509 -noout -fingerprint -sha256 -in " + Path(AName));
    return line.substr(line.find('=') + 1, 95);
}

void TTestCertificates::Make(const std::string &AName, const std::string &ASigner, const std::string &AAltName) const {
    const std::string n = AName;
    Output("cd " + FFolder + " && openssl req" + kNewKey + " -keyout " + n + ".key -out " + n + ".csr -subj '/CN=" + n +
           " bridge' 2>&1 && printf 'subjectAltName=" + AAltName + "\\n' >" + n + ".ext && openssl x509 -req -in " + n +
           ".csr " + ASigner + " -CAcreateserial -extfile " + n + ".ext -out " + n + ".crt 2>&1 && cat " + n + ".crt " +
           n + ".key >" + n + ".pem");
}

const TTestCertificates &TestCertificates() {
    static TTestCertificates made;
    return made;
}

TTlsOptions TrustingTestCa() {
    TTlsOptions tls;
    tls.Enabled = true;
    tls.CaFile = TestCertificates().Path("ca");
    return tls;
}

TTlsFront::TTlsFront(const std::string &APem, int ABackendPort, const std::string &AExtraOptions, int APort)
    : FPort(APort != 0 ? APort : FreshPort()) {
    const std::string listen = "OPENSSL-LISTEN:" + std::to_string(FPort) +
                               ",bind=127.0.0.1,reuseaddr,fork,nodelay,verify=0,cert=" + APem + AExtraOptions;
    const std::string backend = "TCP:127.0.0.1:" + std::to_string(ABackendPort) + ",nodelay";
    FPid = fork();
    if (FPid == 0) {
        std::freopen("/dev/null", "w", stderr); // the refused handshakes of the tests are socat's errors
        // socat's usual end at a write to a closed peer, which the SIGPIPE ignored here would turn into a wait.
        signal(SIGPIPE, SIG_DFL);
        // One direction's end is passed on while the other carries on, as a bridge's own socket does: by default
        // socat ends the whole connection half a second after the first end.
        execlp("socat", "socat", "-t", "60", listen.c_str(), backend.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int error = 0;
    while (!TTestSocket::TryConnect(FPort, error).Valid() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

TTlsFront::~TTlsFront() {
    kill(FPid, SIGTERM);
    waitpid(FPid, nullptr, 0);
}

TFakeBridge::TScript RecordingRelay(int AFrontPort, TRecording &ARecording) {
    return [AFrontPort, &ARecording](TTestSocket &AClient, int) {
        TTestSocket front = TTestSocket::Connect(AFrontPort);
        auto copy = [&ARecording](TTestSocket &AFrom, TTestSocket &ATo, std::string &ASeen) {
            std::string data;
            while (AFrom.ReadSome(data, 65536, kTestSendWaitMs) == TTestSocket::kGotData && ATo.SendAll(data)) {
                std::lock_guard<std::mutex> guard(ARecording.Lock);
                ASeen += data;
                data.clear();
            }
            ATo.ShutdownSend();
        };
        std::thread back([&] { copy(front, AClient, ARecording.FromFront); });
        copy(AClient, front, ARecording.ToFront);
        back.join();
    };
}
