/*
 * Lists the TLS links that must be made or refused, and builds the server side each of them needs.
 * A row names the certificate served, what the client trusts or pins, and the expected outcome;
 * TCaseFront turns it into a socat front before the real backend or into a scripted hostile
 * bridge. After a refusal WhatPassed first waits until the front has let go of the connection, and
 * only then judges what got through. For hostile fronts it relies on FEnded, which Serve's wrapper
 * raises after each script, and on the bytes the scripts gather under FLock.
 */
#include "TlsCases.h"

#include <chrono>
#include <thread>

namespace {

// A front that refuses a client without a certificate of the test CA. Under TLS 1.3 its refusal comes only after the
// client's handshake has ended, as a failure of the first read; the row asks for the handshake's own refusal.
const char *const kDemandsClientCertificate = ",verify=1,cafile=CA,openssl-max-proto-version=TLS1.2";
const char *const kWineNoIpEntries =
    "Wine's SSL policy (crypt32) matches the server name against DNS entries only, never IP entries";
// Its row expects a refusal, so a client that accepts the wildcard would make it fail.
const char *const kWineOneLabelWildcard = "Wine's SSL policy (crypt32) takes *.test for bridge.test";
const char *const kWineNoCertificateRequest =
    "Wine's Schannel never reports a certificate request (SEC_I_INCOMPLETE_CREDENTIALS); the front's refusal "
    "comes as SEC_E_INTERNAL_ERROR";
const char *const kWineNoTls13 = "Wine 8.0's Schannel offers TLS 1.2 at most: its protocol table has no TLS 1.3";
// Starts with a comma, like the other option texts, because TTlsFront appends it directly to the
// socat address.
const char *const kOnlyTls13 = ",openssl-min-proto-version=TLS1.3";
const char *const kOnlyTls12 = ",openssl-max-proto-version=TLS1.2";
const TTlsFailure kMade = TTlsFailure::None, kCertificate = TTlsFailure::Certificate;

} // namespace

// Built at the first call and kept to the end of the program, so references to rows stay valid.
// Rows only name their certificates, so listing the cases runs no openssl. A row without a refusal
// text has the kind kMade, and one with a text has another kind; keep the two in step. Many rows
// come in pairs: "expired" passes with its own pin and is refused under the test CA alone, "named"
// passes as bridge.example and is refused as other.example.
const std::vector<TTlsCase> &TlsCases() {
    static const std::vector<TTlsCase> cases = {
        {"CaFilePasses", "good", true, nullptr, "", "", nullptr, kMade, TFrontKind::Socat, kWineNoIpEntries},
        {"PinPassesSelfSigned", "self", false, "self", "", "", nullptr, kMade},
        {"PinOutranksExpiry", "expired", false, "expired", "", "", nullptr, kMade},
        {"ServerNamePassesDnsEntry", "named", true, nullptr, "bridge.example", "", nullptr, kMade},
        {"Tls13FrontIsNamed", "named", true, nullptr, "bridge.example", kOnlyTls13, nullptr, kMade, TFrontKind::Socat,
         kWineNoTls13, "TLSv1.3"},
        {"Tls12FrontIsNamed", "named", true, nullptr, "bridge.example", kOnlyTls12, nullptr, kMade, TFrontKind::Socat,
         nullptr, "TLSv1.2"},
        {"NoAnchorRefused", "good", false, nullptr, "", "", "сертифікат моста не підписаний довіреним центром",
         kCertificate},
        {"SelfSignedWithoutPinRefused", "self", true, nullptr, "", "",
         "сертифікат моста не підписаний довіреним центром", kCertificate},
        {"UnknownIssuerRefused", "stranger", true, nullptr, "bridge.example", "",
         "сертифікат моста не підписаний довіреним центром", kCertificate},
        {"ForgedAnchorRefused", "forged", true, nullptr, "", "", "сертифікат моста не підписаний довіреним центром",
         kCertificate},
        {"WrongPinRefused", "good", true, "self", "", "", "відбиток сертифіката моста не збігається з tls_fingerprint",
         kCertificate},
        {"ClientOnlyCertificateRefused", "clientonly", true, nullptr, "", "",
         "сертифікат моста не призначений для сервера TLS", kCertificate},
        {"WrongNameRefused", "good", true, nullptr, "bridge.example", "",
         "сертифікат моста виданий не для bridge.example", kCertificate},
        {"OtherDnsNameRefused", "named", true, nullptr, "other.example", "",
         "сертифікат моста виданий не для other.example", kCertificate},
        {"OneLabelWildcardRefused", "wildcard", true, nullptr, "bridge.test", "",
         "сертифікат моста виданий не для bridge.test", kCertificate, TFrontKind::Socat, kWineOneLabelWildcard},
        {"CommonNameOnlyRefused", "cnonly", true, nullptr, "bridge.test", "",
         "сертифікат моста виданий не для bridge.test", kCertificate},
        {"OtherAddressRefused", "otherip", true, nullptr, "", "", "сертифікат моста виданий не для 127.0.0.1",
         kCertificate},
        {"AddressWithoutIpEntryRefused", "named", true, nullptr, "", "", "сертифікат моста виданий не для 127.0.0.1",
         kCertificate},
        {"ExpiredRefused", "expired", true, nullptr, "", "", "сертифікат моста прострочений або ще не дійсний",
         kCertificate},
        {"Tls10OnlyFrontRefused", "good", true, nullptr, "",
         ",openssl-max-proto-version=TLS1.0,cipher=DEFAULT@SECLEVEL=0", "міст не пропонує TLS 1.2 чи новішого",
         TTlsFailure::Protocol},
        {"Tls11OnlyFrontRefused", "good", true, nullptr, "",
         ",openssl-max-proto-version=TLS1.1,cipher=DEFAULT@SECLEVEL=0", "міст не пропонує TLS 1.2 чи новішого",
         TTlsFailure::Protocol},
        {"ClientCertificateDemandRefused", "good", true, nullptr, "", kDemandsClientCertificate,
         "міст вимагає сертифікат клієнта", TTlsFailure::Handshake, TFrontKind::Socat, kWineNoCertificateRequest},
        // The pin decides only about the certificate: a pinned link failing for another reason says that reason.
        {"PinnedLinkClientCertificateDemandRefused", "self", false, "self", "", kDemandsClientCertificate,
         "міст вимагає сертифікат клієнта", TTlsFailure::Handshake, TFrontKind::Socat, kWineNoCertificateRequest},
        {"GarbageRefused", "", true, nullptr, "", "", "міст відповідає не за протоколом TLS", TTlsFailure::Handshake,
         TFrontKind::Garbage},
        {"HandshakeFloodRefused", "", true, nullptr, "", "", "міст надіслав понад 64 КіБ рукостискання",
         TTlsFailure::Handshake, TFrontKind::Flood},
    };
    return cases;
}

// GoogleTest finds this by argument-dependent lookup and prints the row's name for a parameter
// instead of its raw bytes.
void PrintTo(const TTlsCase &ACase, std::ostream *AOut) {
    *AOut << ACase.Name;
}

// Sets one of FSocat and FHostile, and the other methods choose their way by whether FSocat is
// there. ABackendPort matters to the socat front alone, as hostile fronts pass nothing on.
TCaseFront::TCaseFront(const TTlsCase &ACase, int ABackendPort) {
    switch (ACase.Front) {
    case TFrontKind::Socat: {
        // "CA" in the options stands for the test CA's file.
        std::string options = ACase.FrontOptions;
        const std::size_t ca = options.find("cafile=CA");
        // "cafile=" has 7 characters, so ca + 7 is where the two letters "CA" stand, and only they
        // are replaced. Options without the placeholder stay as they are.
        if (ca != std::string::npos)
            options.replace(ca + 7, 2, TestCertificates().Path("ca"));
        FSocat = std::make_unique<TTlsFront>(TestCertificates().Path(ACase.Served), ABackendPort, options);
        break;
    }
    case TFrontKind::Flood:
        // The script gets a reference to FFloodBytes, not its present value, which is how
        // SetFloodBytes still works after construction.
        Serve(FloodingFront(FFloodBytes, FReceived, FLock));
        break;
    case TFrontKind::Garbage:
        Serve(GarbageFront(FReceived, FLock));
        break;
    }
}

void TCaseFront::Serve(TFakeBridge::TScript AScript) {
    // AScript is copied into the wrapper because the parameter is gone once Serve returns, while
    // connections come later. The count goes up only after the script has returned, so by then it
    // has added its last bytes to FReceived.
    FHostile = std::make_unique<TFakeBridge>([this, AScript](TTestSocket &AClient, int ANumber) {
        AScript(AClient, ANumber);
        ++FEnded;
    });
}

int TCaseFront::Port() const {
    return FSocat ? FSocat->Port() : FHostile->Port();
}

std::string TCaseFront::WhatPassed(const std::atomic<std::size_t> &ABridgeReceived) const {
    if (FSocat) {
        // The bridge's count is read only once socat is idle; earlier, bytes could still be on
        // their way and the answer "" would come too soon.
        if (!FSocat->WaitUntilIdle(30000))
            return "the front still holds the connection";
        return ABridgeReceived ? std::to_string(ABridgeReceived) + " bytes reached the bridge" : "";
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Every accepted connection must have ended its script, not just one, since a client may
    // connect more than once. Checks every 20 ms for up to 30 s.
    while (FEnded < FHostile->Connections())
        if (std::chrono::steady_clock::now() >= deadline)
            return "the front still holds the connection";
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard<std::mutex> guard(FLock);
    // FReceived is not emptied between connections, so this judges everything that has reached the
    // front since it was built.
    if (CarriesApplicationData(FReceived))
        return "application data reached the front";
    // The client connects to 127.0.0.1: an address is never a server name indication.
    return FReceived.find("127.0.0.1") != std::string::npos ? "the hello named 127.0.0.1" : "";
}
