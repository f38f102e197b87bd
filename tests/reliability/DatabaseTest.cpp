// Real databases through the tunnel under test (VORNU_TUNNEL): a private Firebird server with isql-fb, and a
// private PostgreSQL server with pgbench, each started here in a folder of its own as the current user (PostgreSQL,
// which refuses root, as nobody). The bridge is the stand-in bridge, joined to the server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ChildProcess.h"
#include "FakeBridge.h"
#include "TlsFront.h"
#include "TunnelUnderTest.h"

namespace {

using namespace std::chrono;

const std::string kFirebirdRoot = "/usr/lib/x86_64-linux-gnu/firebird/3.0";
constexpr char kFirebirdPassword[] = "reliability";

bool Exists(const std::string &APath) {
    struct stat info {};
    return stat(APath.c_str(), &info) == 0;
}

// The programs of the newest PostgreSQL installed (Debian keeps each major version in a folder of its own), or ""
// when there is none.
std::string PostgresBin() {
    // The search runs once per process and the result is kept. Versions are tried upwards and a
    // later hit replaces an earlier one, so with 13 and 15 installed the answer is
    // "/usr/lib/postgresql/15/bin".
    static const std::string bin = [] {
        int newest = 0;
        for (int version = 9; version < 100; ++version)
            if (Exists("/usr/lib/postgresql/" + std::to_string(version) + "/bin/postgres"))
                newest = version;
        return newest ? "/usr/lib/postgresql/" + std::to_string(newest) + "/bin" : std::string();
    }();
    return bin;
}

std::string ReadFile(const std::string &APath) {
    std::stringstream text;
    text << std::ifstream(APath).rdbuf();
    return text.str();
}

// Empties the folder as well as making it, so files of an earlier run cannot be taken for this
// one's. The kind of tunnel is part of the name, which keeps runs against different kinds apart.
// The path stands in single quotes in the shell command, so it must not contain one itself.
std::string Folder(const std::string &AName) {
    const std::string folder = std::string(VORNU_RELIABILITY_DIR) + "/" + KindName(KindUnderTest()) + "-" + AName;
    std::system(("rm -rf '" + folder + "' && mkdir -p '" + folder + "'").c_str());
    return folder;
}

struct TFinished {
    int Code;
    std::string Out;
};

// Runs a program to its end (at most ATimeoutMs), with its output in AFolder.
TFinished RunToEnd(const std::vector<std::string> &ACommand, const std::string &AFolder, const std::string &AName,
                   int ATimeoutMs = 120000) {
    const std::string out = AFolder + "/" + AName + ".out";
    TChildProcess child(ACommand[0], std::vector<std::string>(ACommand.begin() + 1, ACommand.end()), out, out);
    // Braced initialisers are evaluated from left to right, so the output file is read only after
    // the wait for the program has returned.
    return {child.WaitForExit(ATimeoutMs), ReadFile(out)};
}

// A Firebird server of its own: its configuration, security database and lock files in one folder.
class TFirebirdServer {
public:
    // The folder must exist already. The steps build on each other: configuration files first,
    // then the security database and its user through the embedded engine, and only then the
    // server. A failed step leaves FServer null, which Running() reports, and Log() gathers the
    // output of each step for the failure message.
    explicit TFirebirdServer(const std::string &AFolder) : FFolder(AFolder), FPort(FreshPort()) {
        mkdir((FFolder + "/root").c_str(), 0755);
        // The private root borrows the installed message file, plug-ins and libraries by link,
        // while firebird.conf and databases.conf below are real files of its own, so this server's
        // settings never touch the installed ones.
        for (const char *shared : {"firebird.msg", "intl", "lib", "plugins", "plugins.conf", "fbintl.conf", "UDF"})
            symlink((kFirebirdRoot + "/" + shared).c_str(), (FFolder + "/root/" + shared).c_str());
        // Each of these streams is a temporary that is flushed and closed at the end of its
        // statement, so the files are complete before isql-fb or the server reads them.
        std::ofstream(FFolder + "/root/firebird.conf")
            << "RemoteServicePort = " << FPort << "\nRemoteBindAddress = 127.0.0.1\nServerMode = Super\n"
            << "AuthServer = Srp\nUserManager = Srp\nUdfAccess = None\n"
            << "SecurityDatabase = " << FFolder << "/security3.fdb\n"; // never the machine's own
        std::ofstream(FFolder + "/root/databases.conf")
            << "security.db = " << FFolder << "/security3.fdb\n{\n    RemoteAccess = false\n}\n";
        const std::string security = FFolder + "/security3.fdb";
        std::ofstream(FFolder + "/security.sql")
            << "CREATE DATABASE '" << security << "';\nINPUT '/usr/share/firebird/3.0/security.sql';\nCOMMIT;\n";
        std::ofstream(FFolder + "/user.sql")
            << "CREATE USER SYSDBA PASSWORD '" << kFirebirdPassword << "' USING PLUGIN Srp;\nCOMMIT;\n";
        // The && keeps the order: the user script connects to the security database that the first
        // script creates, so it runs only if that one exited with 0. Both finish before the server
        // is started on the same database file.
        FPrepared =
            RunToEnd(Embedded({"/usr/bin/isql-fb", "-q", "-user", "SYSDBA", "-i", FFolder + "/security.sql"}), FFolder,
                     "security")
                    .Code == 0 &&
            RunToEnd(Embedded({"/usr/bin/isql-fb", "-q", "-user", "SYSDBA", "-i", FFolder + "/user.sql", security}),
                     FFolder, "user")
                    .Code == 0;
        if (FPrepared)
            FServer = std::make_unique<TChildProcess>("/usr/bin/env", Embedded({"/usr/sbin/firebird"}),
                                                      FFolder + "/server.out", FFolder + "/server.out");
        // The server counts as up once its port listens, looked for every 50 ms for at most 30 s.
        // Without a server process the loop ends at once. Running out of time raises nothing here;
        // the test finds out through Running().
        const auto deadline = steady_clock::now() + seconds(30);
        while (FServer && !PortIsListening(FPort) && steady_clock::now() < deadline)
            std::this_thread::sleep_for(milliseconds(50));
    }
    ~TFirebirdServer() {
        if (FServer && FServer->RequestStop())
            FServer->WaitForExit(10000);
    }
    bool Running() const { return FServer && PortIsListening(FPort); }
    int Port() const { return FPort; }
    std::string Log() const {
        return ReadFile(FFolder + "/security.out") + ReadFile(FFolder + "/user.out") +
               ReadFile(FFolder + "/server.out");
    }

private:
    // The command with the environment that points the server and the embedded engine at this folder.
    std::vector<std::string> Embedded(std::vector<std::string> ACommand) const {
        // The variables come first because env takes leading NAME=value words as settings and the
        // first other word as the program to run.
        std::vector<std::string> command{"FIREBIRD=" + FFolder + "/root", "FIREBIRD_LOCK=" + FFolder,
                                         "FIREBIRD_TMP=" + FFolder};
        command.insert(command.end(), ACommand.begin(), ACommand.end());
        // RunToEnd starts the first element of its command, so env has to be in front for isql-fb.
        // The server is started with env already given as the program, and a second one here would
        // be superfluous.
        if (ACommand[0] != "/usr/sbin/firebird")
            command.insert(command.begin(), "/usr/bin/env");
        return command;
    }

    std::string FFolder;
    int FPort;
    bool FPrepared = false;
    std::unique_ptr<TChildProcess> FServer;
};

// The members are destroyed in reverse order of declaration: the tunnel first, then the TLS front,
// then the bridge, so each goes before the one it connects to.
class DatabaseTest : public testing::Test {
protected:
    // With ATls, the bridge sits behind a TLS front with a self-signed certificate, checked by its pin.
    void StartTunnelTo(int AServerPort, bool ATls = false) {
        TTestBridgeConfig config;
        config.ListenPort = 0;
        config.TargetPort = AServerPort;
        Bridge = std::make_unique<TTestBridge>(config);
        TTunnelSetup setup;
        // The chain is built from the server outwards, since each part needs the port of the one
        // behind it. The tunnel's setup takes the port that Start returns, not the 0 in the
        // configuration.
        setup.BridgePort = Bridge->Start();
        if (ATls) {
            Front = std::make_unique<TTlsFront>(TestCertificates().Path("self"), setup.BridgePort);
            // Replaces the bridge's own port, so the tunnel reaches the bridge only through the
            // front. The pin comes from the same "self" certificate that the front was given.
            setup.BridgePort = Front->Port();
            setup.BridgeEntries = "tls=1\r\ntls_fingerprint=" + TestCertificates().Fingerprint("self") + "\r\n";
        }
        Tunnel =
            std::make_unique<TTunnelUnderTest>(setup, testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_TRUE(Tunnel->Started()) << Tunnel->Output();
    }
    // isql-fb through the tunnel: ARows rows by one client, then AClients clients with AShare rows each at once,
    // every row read back.
    void FirebirdRows(bool ATls, int ARows, int AClients, int AShare);
    std::unique_ptr<TTestBridge> Bridge;
    std::unique_ptr<TTlsFront> Front;
    std::unique_ptr<TTunnelUnderTest> Tunnel;
};

// isql-fb through the tunnel: ARows rows from AFirst, each inserted by a statement of its own, then read back.
std::string RowsScript(const std::string &ADatabase, int AFirst, int ARows, bool ACreate) {
    std::ostringstream sql;
    // List mode makes isql-fb print each column on a line of its own, led by the column's name;
    // ListedTexts relies on that.
    sql << "SET LIST ON;\n";
    if (ACreate)
        sql << "CREATE DATABASE '" << ADatabase << "' USER 'SYSDBA' PASSWORD '" << kFirebirdPassword << "';\n"
            << "CREATE TABLE ROWS_THROUGH (ID INTEGER NOT NULL PRIMARY KEY, TXT VARCHAR(60));\nCOMMIT;\n";
    else
        sql << "CONNECT '" << ADatabase << "' USER 'SYSDBA' PASSWORD '" << kFirebirdPassword << "';\n";
    // The text is computed from the id, so a lost, swapped or damaged row shows up in the
    // comparison: id 2 gives 15838 % 10007, so "row 2 of the tunnel 5831". ExpectedListing must
    // build the same text. The product stays within an int for ids up to 271181, far above the
    // 19999 used here.
    for (int id = AFirst; id < AFirst + ARows; ++id)
        sql << "INSERT INTO ROWS_THROUGH VALUES (" << id << ", 'row " << id << " of the tunnel " << id * 7919 % 10007
            << "');\n";
    // The range limits each client to the rows it inserted itself, so what other clients commit
    // meanwhile does not change its listing. ORDER BY gives the order in which ExpectedListing
    // counts.
    sql << "COMMIT;\nSELECT ID, TXT FROM ROWS_THROUGH WHERE ID >= " << AFirst << " AND ID < " << AFirst + ARows
        << " ORDER BY ID;\n";
    return sql.str();
}

// The rows as isql-fb lists them.
std::string ExpectedListing(int AFirst, int ARows) {
    std::ostringstream listing;
    for (int id = AFirst; id < AFirst + ARows; ++id)
        listing << "row " << id << " of the tunnel " << id * 7919 % 10007 << "\n";
    return listing.str();
}

std::string ListedTexts(const std::string &AOutput) {
    std::istringstream lines(AOutput);
    std::ostringstream texts;
    // Keeps only the TXT lines and drops the padding after the name, so "TXT     row 2 of the
    // tunnel 5831" becomes "row 2 of the tunnel 5831". ID lines and other messages are passed
    // over.
    for (std::string line; std::getline(lines, line);)
        if (line.compare(0, 3, "TXT") == 0)
            texts << line.substr(line.find_first_not_of(' ', 3)) << "\n";
    return texts.str();
}

void DatabaseTest::FirebirdRows(bool ATls, int ARows, int AClients, int AShare) {
    if (!Exists("/usr/sbin/firebird") || !Exists("/usr/bin/isql-fb"))
        GTEST_SKIP() << "scripts/install-deps.sh installs firebird3.0-server and firebird3.0-utils";
    const std::string folder = Folder(ATls ? "firebird-tls" : "firebird");
    TFirebirdServer server(folder);
    ASSERT_TRUE(server.Running()) << server.Log();
    StartTunnelTo(server.Port(), ATls);
    // Host, port and file in Firebird's own notation. The port is the tunnel's, so isql-fb never
    // talks to the server directly, while the path is opened by the server, which runs on this
    // machine.
    const std::string database = "127.0.0.1/" + std::to_string(Tunnel->Port()) + ":" + folder + "/rows.fdb";

    // This client also creates the database and the table, so it has to finish before the others,
    // which only connect.
    std::ofstream(folder + "/one.sql") << RowsScript(database, 0, ARows, true);
    auto start = steady_clock::now();
    TFinished one = RunToEnd({"/usr/bin/isql-fb", "-q", "-i", folder + "/one.sql"}, folder, "one", 600000);
    const double oneSeconds = duration<double>(steady_clock::now() - start).count();
    ASSERT_EQ(0, one.Code) << one.Out.substr(0, 2000) << Tunnel->Output();
    // Compared inside EXPECT_TRUE, so that a mismatch does not print two listings of thousands of
    // rows.
    EXPECT_TRUE(ListedTexts(one.Out) == ExpectedListing(0, ARows)) << "the rows read back through the tunnel";

    std::vector<std::unique_ptr<TChildProcess>> clients;
    start = steady_clock::now();
    for (int c = 0; c < AClients; ++c) {
        const std::string name = "many" + std::to_string(c);
        // The shares follow the first client's rows without overlapping, as the primary key
        // requires: with 10000 rows and shares of 2500, client 0 inserts 10000 to 12499 and client
        // 3 inserts 17500 to 19999.
        std::ofstream(folder + "/" + name + ".sql") << RowsScript(database, ARows + c * AShare, AShare, false);
        clients.push_back(std::make_unique<TChildProcess>(
            "/usr/bin/isql-fb", std::vector<std::string>{"-q", "-i", folder + "/" + name + ".sql"},
            folder + "/" + name + ".out", folder + "/" + name + ".out"));
    }
    // All clients are already running when the first wait begins, so waiting for them in turn does
    // not make them take turns. Each output file is read after the wait for its client.
    for (int c = 0; c < AClients; ++c) {
        EXPECT_EQ(0, clients[c]->WaitForExit(600000)) << "client " << c;
        EXPECT_TRUE(ListedTexts(ReadFile(folder + "/many" + std::to_string(c) + ".out")) ==
                    ExpectedListing(ARows + c * AShare, AShare))
            << "client " << c << "'s rows read back";
    }
    const double manySeconds = duration<double>(steady_clock::now() - start).count();
    std::printf("FIGURE %s firebird%s: %d rows inserted one statement each and read back in %.1f s; %d clients x %d "
                "rows at once in %.1f s\n",
                KindName(Tunnel->Kind()), ATls ? " over TLS" : "", ARows, oneSeconds, AClients, AShare, manySeconds);
}

TEST_F(DatabaseTest, FirebirdThroughTheTunnelOneClientThenFourAtOnce) {
    if (KindUnderTest() == TTunnelKind::ConsoleExe)
        GTEST_SKIP() << "the program under Wine carries the Windows build's Firebird case";
    FirebirdRows(false, 10000, 4, 2500);
}

// Smaller: the link, not the load, is the case.
TEST_F(DatabaseTest, FirebirdOverTlsThroughTheTunnel) {
    FirebirdRows(true, 500, 2, 250);
}

// A PostgreSQL server of its own, as nobody when this runs as root.
class TPostgresServer {
public:
    // In a folder of /tmp: the server's user may not reach into the build tree (a checkout in /root).
    TPostgresServer() : FFolder(MakeFolder()), FPort(FreshPort()) {
        // Trust authentication is what lets pgbench connect without a password. Skipping the syncs
        // here, and fsync in the server below, gives up crash safety for speed, which costs
        // nothing with data that is deleted afterwards.
        FReady = RunToEnd(AsServerUser({PostgresBin() + "/initdb", "-D", FFolder + "/data", "-U", "postgres",
                                        "--auth=trust", "--no-sync", "--no-locale", "-E", "UTF8"}),
                          FFolder, "initdb")
                     .Code == 0;
        // With -k the Unix socket goes into the private folder instead of the system's default
        // place, where the server's user may not be allowed to write.
        const std::vector<std::string> server =
            AsServerUser({PostgresBin() + "/postgres", "-D", FFolder + "/data", "-p", std::to_string(FPort), "-k",
                          FFolder, "-c", "listen_addresses=127.0.0.1", "-c", "fsync=off"});
        if (FReady)
            FServer =
                std::make_unique<TChildProcess>(server[0], std::vector<std::string>(server.begin() + 1, server.end()),
                                                FFolder + "/server.out", FFolder + "/server.out");
        const auto deadline = steady_clock::now() + seconds(30);
        while (FServer && !PortIsListening(FPort) && steady_clock::now() < deadline)
            std::this_thread::sleep_for(milliseconds(50));
    }
    ~TPostgresServer() {
        if (FServer && FServer->RequestStop())
            FServer->WaitForExit(10000);
        // Comes after the wait, so that a server still shutting down is not writing into the
        // folder while it is removed.
        std::system(("rm -rf '" + FFolder + "'").c_str());
    }
    bool Running() const { return FServer && PortIsListening(FPort); }
    int Port() const { return FPort; }
    std::string Log() const { return ReadFile(FFolder + "/initdb.out") + ReadFile(FFolder + "/server.out"); }

private:
    static std::string MakeFolder() {
        // A writable array, because mkdtemp puts the chosen name in place of the X's. It makes the
        // folder accessible to its owner only, so under root it must be handed to the server's
        // user before initdb runs.
        char folder[] = "/tmp/vornu-postgres-XXXXXX";
        if (!mkdtemp(folder))
            throw std::runtime_error("no folder for the PostgreSQL server");
        if (geteuid() == 0 && chown(folder, 65534, 65534) != 0) // nobody, nogroup
            std::perror("chown");
        return folder;
    }
    static std::vector<std::string> AsServerUser(std::vector<std::string> ACommand) {
        if (geteuid() != 0)
            return ACommand;
        // setpriv changes user and group and then becomes the given program, so the child process
        // started here is the server itself and a stop request reaches it. Clearing the groups
        // drops root's supplementary ones.
        std::vector<std::string> command{"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
        command.insert(command.end(), ACommand.begin(), ACommand.end());
        return command;
    }
    std::string FFolder;
    int FPort;
    bool FReady = false;
    std::unique_ptr<TChildProcess> FServer;
};

double Tps(const std::string &AReport) {
    // The 6 skips "tps = " itself, and atof stops at the first character that is not part of a
    // number: "tps = 812.5 (" gives 812.5. A report without the figure gives 0.
    std::size_t at = AReport.find("tps = ");
    return at == std::string::npos ? 0 : std::atof(AReport.c_str() + at + 6);
}

TEST_F(DatabaseTest, PgbenchThroughTheTunnelHasNoErrors) {
    if (PostgresBin().empty())
        GTEST_SKIP() << "no /usr/lib/postgresql/*/bin/postgres: scripts/install-deps.sh installs postgresql";
    const std::string folder = Folder("postgres");
    TPostgresServer server;
    ASSERT_TRUE(server.Running()) << server.Log();
    StartTunnelTo(server.Port());
    const std::string seconds = FullLoad() ? "30" : "5";
    auto pgbench = [&](int APort, const std::vector<std::string> &AOptions, const std::string &AName) {
        std::vector<std::string> command{PostgresBin() + "/pgbench", "-h", "127.0.0.1", "-p",
                                         std::to_string(APort),     "-U", "postgres"};
        // Options go before the database name, which pgbench takes as its last argument.
        command.insert(command.end(), AOptions.begin(), AOptions.end());
        command.push_back("postgres");
        return RunToEnd(command, folder, AName, 300000);
    };
    // Creates and fills the tables that both runs below use, so it must succeed first. It goes
    // through the tunnel too, which makes the bulk load part of the case; scale 2 means 200000
    // account rows.
    TFinished init = pgbench(Tunnel->Port(), {"-i", "-s", "2", "-q"}, "init");
    ASSERT_EQ(0, init.Code) << init.Out;
    const std::vector<std::string> load{"-c", "16", "-j", "4", "-T", seconds};
    // The same load on the same server without the tunnel, as a yardstick. The two speeds are only
    // printed, never compared by an assertion, since they depend on the machine.
    TFinished direct = pgbench(server.Port(), load, "direct");
    TFinished tunnelled = pgbench(Tunnel->Port(), load, "tunnel");
    EXPECT_EQ(0, direct.Code) << direct.Out;
    EXPECT_EQ(0, tunnelled.Code) << tunnelled.Out;
    // Needs the line itself with a count of zero, so a report that lacks it fails as well; the
    // exit code alone would not show this.
    EXPECT_NE(std::string::npos, tunnelled.Out.find("number of failed transactions: 0 ")) << tunnelled.Out;
    std::printf("FIGURE %s pgbench: 16 clients for %s s, %.0f tps through the tunnel, %.0f tps direct\n",
                KindName(Tunnel->Kind()), seconds.c_str(), Tps(tunnelled.Out), Tps(direct.Out));
}

} // namespace
