/*
 * Provides the TLS servers of the tests: certificates made with the openssl program, a socat child
 * that ends TLS before a plain backend, and fake bridge scripts that flood, answer in HTTP, send
 * an oversized record, or relay and record. The certificates are made once per process and are
 * found by a short name, which Make and Path share. Scripts that record hold references to their
 * caller's string and lock, so both must outlive the bridge that runs them. The flooding and the
 * HTTP script go on reading after their own output, so that whatever else the client sends can be
 * examined.
 */
#include "TlsFront.h"

#include <fcntl.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "TestPeer.h"

namespace {

// Runs the command through the shell, so && and redirections work, and returns its standard
// output. It throws when the command cannot be started or ends with a status other than 0. Callers
// that add 2>&1 and drop the result keep openssl's messages out of the test's output.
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

// Starts with a space because it is glued to the command. With -nodes the key is stored
// unencrypted, so nothing asks for a passphrase.
const char *const kNewKey = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

} // namespace

TTestCertificates::TTestCertificates() {
    // A writable array, as mkdtemp puts the chosen name over the X's in place.
    char folder[] = "/tmp/vornu-tls.XXXXXX";
    if (!mkdtemp(folder))
        throw std::runtime_error("no temporary folder for the test certificates");
    FFolder = folder;
    Output("cd " + FFolder + " && openssl req -x509" + kNewKey +
           " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Vornu Test CA' 2>&1");
    // An impostor's anchor: the CA's subject and serial number, its own key.
    std::string serial = Output("openssl x509 -noout -serial -in " + Path("ca"));
    // openssl prints "serial=" and hex digits. The line end has to go as well, as it would cut the
    // next shell command in two.
    serial = serial.substr(serial.find('=') + 1);
    serial.erase(serial.find_last_not_of("\r\n") + 1);
    Output("cd " + FFolder + " && openssl req -x509" + kNewKey +
           " -keyout forgedca.key -out forgedca.pem -days 2 -subj '/CN=Vornu Test CA' -set_serial 0x" + serial +
           " 2>&1");
    // Make signs with these files inside the folder, so both authorities must exist before the
    // first call.
    const std::string byCa = "-CA ca.pem -CAkey ca.key -days 2";
    Make("good", byCa, "subjectAltName=IP:127.0.0.1");
    Make("named", byCa, "subjectAltName=DNS:bridge.example");
    // Ends a day before it is made. All else equals "good", so only the date can be the reason for
    // a refusal.
    Make("expired", "-CA ca.pem -CAkey ca.key -days -1", "subjectAltName=IP:127.0.0.1");
    // Signed with its own key, so no authority stands behind it and only a pin can let it pass.
    Make("self", "-key self.key -days 2", "subjectAltName=IP:127.0.0.1");
    // The impostor's anchor is sent along in the chain: its subject and serial number match the
    // trusted CA, and only the key and signature tell them apart.
    Make("forged", "-CA forgedca.pem -CAkey forgedca.key -days 2", "subjectAltName=IP:127.0.0.1", "forgedca.pem");
    Make("clientonly", byCa, "subjectAltName=IP:127.0.0.1\nextendedKeyUsage=clientAuth");
    Make("wildcard", byCa, "subjectAltName=DNS:*.test");
    Make("otherip", byCa, "subjectAltName=IP:127.0.0.2");
    // Has no subjectAltName at all; bridge.test stands only in the common name.
    Make("cnonly", byCa, "basicConstraints=CA:FALSE", "", "/CN=bridge.test");
    // Has the same signer as "forged", but the signer's certificate is not sent along.
    Make("stranger", "-CA forgedca.pem -CAkey forgedca.key -days 2", "subjectAltName=DNS:bridge.example");
}

TTestCertificates::~TTestCertificates() {
    std::system(("rm -rf " + FFolder).c_str());
}

std::string TTestCertificates::Fingerprint(const std::string &AName) const {
    std::string line = Output("openssl x509 -noout -fingerprint -sha256 -in " + Path(AName));
    // A SHA-256 fingerprint is 32 bytes as two hex digits each with 31 colons between: 64 + 31 =
    // 95 characters. This also leaves off the line end.
    return line.substr(line.find('=') + 1, 95);
}

void TTestCertificates::Make(const std::string &AName, const std::string &ASigner, const std::string &AExtensions,
                             const std::string &AChain, const std::string &ASubject) const {
    const std::string n = AName;
    const std::string subject = ASubject.empty() ? "/CN=" + n + " bridge" : ASubject;
    // Makes the key and request, writes the extensions file, signs, then joins everything in one
    // PEM. The server's own certificate must come first there, as OpenSSL's chain loader takes the
    // first one as the server's and the rest as its chain. The steps hang together by &&, so a
    // failed one ends the command and Output throws.
    Output("cd " + FFolder + " && openssl req" + kNewKey + " -keyout " + n + ".key -out " + n + ".csr -subj '" +
           subject + "' 2>&1 && printf '" + AExtensions + "\\n' >" + n + ".ext && openssl x509 -req -in " + n +
           ".csr " + ASigner + " -CAcreateserial -extfile " + n + ".ext -out " + n + ".crt 2>&1 && cat " + n + ".crt " +
           AChain + " " + n + ".key >" + n + ".pem");
}

const TTestCertificates &TestCertificates() {
    // Initialised once even when several threads come first together. Its destructor removes the
    // folder at the normal end of the program, so paths into it hold until then.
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
    // No client certificate is asked for unless the options say otherwise (socat refuses an option given twice).
    const std::string verify = AExtraOptions.find(",verify=") == std::string::npos ? ",verify=0" : "";
    const std::string listen = "OPENSSL-LISTEN:" + std::to_string(FPort) + ",bind=127.0.0.1,reuseaddr,fork,nodelay" +
                               verify + ",cert=" + APem + AExtraOptions;
    const std::string backend = "TCP:127.0.0.1:" + std::to_string(ABackendPort) + ",nodelay";
    // Both address texts are complete before the fork, so the child has little left to do but
    // replace itself with socat.
    FPid = fork();
    if (FPid == 0) {
        std::freopen("/dev/null", "w", stderr); // the refused handshakes of the tests are socat's errors
        // socat's usual end at a write to a closed peer, which the SIGPIPE ignored here would turn into a wait.
        signal(SIGPIPE, SIG_DFL);
        // One direction's end is passed on while the other carries on, as a bridge's own socket does: by default
        // socat ends the whole connection half a second after the first end.
        execlp("socat", "socat", "-t", "60", listen.c_str(), backend.c_str(), static_cast<char *>(nullptr));
        // Reached only when socat could not be started. _exit skips the destructors of static
        // objects; a plain exit would let the child delete the certificate folder its parent still
        // uses.
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int error = 0;
    // Each probe is a real connection, closed again at once, so socat briefly has a child for it.
    // The loop ends at the first one that is accepted, or after 10 s.
    while (!TTestSocket::TryConnect(FPort, error).Valid() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

TTlsFront::~TTlsFront() {
    kill(FPid, SIGTERM);
    // Collects the ended child, which would otherwise stay behind as a zombie until the test
    // program ends.
    waitpid(FPid, nullptr, 0);
}

bool TTlsFront::WaitUntilIdle(int ATimeoutMs) const {
    // socat serves each connection in a child process of its own, which ends with the connection.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
    // Linux lists the process numbers of the children here, separated by spaces. One word is
    // enough to know that a connection is still being served.
    const std::string children = "/proc/" + std::to_string(FPid) + "/task/" + std::to_string(FPid) + "/children";
    for (;;) {
        std::string listed;
        std::ifstream(children) >> listed;
        if (listed.empty())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

namespace {

// What the client sends until it closes, kept for the case to look at.
void KeepWhatComes(TTestSocket &AClient, std::string &AReceived, std::mutex &ALock) {
    std::string data;
    // Ends at a close, a failure or kTestWaitMs of silence. The lock is taken only to append,
    // never during the wait, so a case can look at the bytes meanwhile.
    while (AClient.ReadSome(data, 65536, kTestWaitMs) == TTestSocket::kGotData) {
        std::lock_guard<std::mutex> guard(ALock);
        AReceived += data;
        data.clear();
    }
}

} // namespace

TFakeBridge::TScript FloodingFront(const std::atomic<std::size_t> &AFloodBytes, std::string &AReceived,
                                   std::mutex &ALock) {
    return [&AFloodBytes, &AReceived, &ALock](TTestSocket &AClient, int) {
        // Read once per connection, so a change during a flood counts from the next one on.
        const std::size_t flood = AFloodBytes;
        std::string hello;
        AClient.ReadSome(hello, 65536, kTestWaitMs);
        {
            std::lock_guard<std::mutex> guard(ALock);
            AReceived += hello;
        }
        // Full records of 16 KiB; the first opens a ServerHello of 16 MiB, which the rest never complete.
        std::string record = std::string("\x16\x03\x03\x40\x00", 5) + std::string(16384, '\0');
        std::string first = record;
        // Offset 5 is the first byte behind the record header. The message length 0xffffff is
        // 16777215, far more than one record carries.
        first.replace(5, 4, "\x02\xff\xff\xff", 4);
        bool going = flood > 0 && AClient.SendAll(first);
        // Only whole records of 16389 bytes go out, so the amount is rounded up: a flood of 20000
        // sends two, 32778 bytes. A failed send, as when the client hangs up, ends it early.
        for (std::size_t sent = first.size(); going && sent < flood; sent += record.size())
            going = AClient.SendAll(record);
        // With a flood of 0 the client gets an end of stream in place of any answer.
        if (!flood)
            AClient.ShutdownSend();
        KeepWhatComes(AClient, AReceived, ALock);
    };
}

TFakeBridge::TScript GarbageFront(std::string &AReceived, std::mutex &ALock) {
    return [&AReceived, &ALock](TTestSocket &AClient, int) {
        std::string hello;
        AClient.ReadSome(hello, 65536, kTestWaitMs);
        {
            std::lock_guard<std::mutex> guard(ALock);
            AReceived += hello;
        }
        AClient.SendAll("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
        // Ends only the front's direction, so the client can still send and be recorded.
        AClient.ShutdownSend();
        KeepWhatComes(AClient, AReceived, ALock);
    };
}

TFakeBridge::TScript OversizedRecordFront(const std::string &APem) {
    // OpenSSL writes with write(): a tunnel that has already ended the session must end this script, not the test.
    signal(SIGPIPE, SIG_IGN);
    return [APem](TTestSocket &AClient, int) {
        const int fd = static_cast<int>(AClient.Handle());
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK); // OpenSSL's plain blocking use, for a test front
        timeval limit{kTestSendWaitMs / 1000, 0};
        // The socket blocks from here on, so this limit of 20 s (20000 / 1000) keeps a silent
        // client from holding the script forever.
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::unique_ptr<SSL_CTX, void (*)(SSL_CTX *)> context(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
        // The size limit named below is that of TLS 1.2; TLS 1.3 allows only 256 bytes beyond
        // 2^14.
        SSL_CTX_set_max_proto_version(context.get(), TLS1_2_VERSION);
        if (SSL_CTX_use_certificate_chain_file(context.get(), APem.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(context.get(), APem.c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("the front cannot read " + APem);
        std::unique_ptr<SSL, void (*)(SSL *)> ssl(SSL_new(context.get()), SSL_free);
        SSL_set_fd(ssl.get(), fd);
        char request[256];
        // Waits for the client's first request, so the bad record arrives in a session that is
        // already in use and not during the handshake.
        if (SSL_accept(ssl.get()) != 1 || SSL_read(ssl.get(), request, sizeof request) <= 0)
            return;
        // Application data of 65535 bytes, where TLS allows 2^14 and 2048: only the start of it follows.
        AClient.SendAll(std::string("\x17\x03\x03\xff\xff", 5) + std::string(1024, '\x5a'));
        char rest[4096];
        // Reads on until the client closes or the limit passes. A close with unread bytes would
        // send a reset, which could reach the client before it has read the record.
        while (recv(fd, rest, sizeof rest, 0) > 0) {
        }
    };
}

bool CarriesApplicationData(const std::string &ABytes) {
    constexpr char kApplicationData = 23;
    // Steps from record header to record header, so ABytes must begin at one. Fewer than 5 bytes
    // left are no whole header and end the search.
    for (std::size_t at = 0; at + 5 <= ABytes.size();) {
        if (ABytes[at] == kApplicationData)
            return true;
        // The length is big-endian: 0x02 0x00 is 512, so the step is 517. The casts keep bytes
        // from 0x80 up from turning negative. A record cut short moves past the end and stops the
        // loop.
        at += 5 + (static_cast<unsigned char>(ABytes[at + 3]) << 8 | static_cast<unsigned char>(ABytes[at + 4]));
    }
    return false;
}

TFakeBridge::TScript RecordingRelay(int AFrontPort, TRecording &ARecording) {
    return [AFrontPort, &ARecording](TTestSocket &AClient, int) {
        TTestSocket front = TTestSocket::Connect(AFrontPort);
        auto copy = [&ARecording](TTestSocket &AFrom, TTestSocket &ATo, std::string &ASeen) {
            std::string data;
            // A chunk is recorded only after it has been passed on whole; when the send fails, the
            // copy ends and that chunk is left out.
            while (AFrom.ReadSome(data, 65536, kTestSendWaitMs) == TTestSocket::kGotData && ATo.SendAll(data)) {
                std::lock_guard<std::mutex> guard(ARecording.Lock);
                ASeen += data;
                data.clear();
            }
            // Passes on the end of this direction alone, so the other can finish its own transfer.
            ATo.ShutdownSend();
        };
        // Each copy blocks in its reads, so the two directions need a thread each; this one runs
        // beside the script's own.
        std::thread back([&] { copy(front, AClient, ARecording.FromFront); });
        copy(AClient, front, ARecording.ToFront);
        // The thread uses front, AClient and copy by reference, so it must end before they go out
        // of scope.
        back.join();
    };
}
