// The password is masked in what the bridge chose to say, and only there: the program's own texts and the socket
// layer's messages stay whole whatever letters or digits the password holds.
#include <gtest/gtest.h>

#include <memory>

#include "FakeBridge.h"
#include "TunnelTestLog.h"
#include "VornuAdminTunel.h"

namespace {

TEST(PasswordMask, TouchesOnlyTheBridgesWords) {
    enum TBridge { kClosesUnanswered, kNotListening, kRefuses };
    const struct {
        const char *Password;
        TBridge Bridge;
        std::string Line, Text; // the session's line behind its tag, and the text the client gets
    } cases[] = {
        {"e", kClosesUnanswered, "Помилка: Connection Closed Gracefully.",
         "ПОМИЛКА: Виняток підключення - Connection Closed Gracefully."},
        {"1", kNotListening, "Помилка: Socket Error # 10061\r\nConnection refused.",
         "ПОМИЛКА: Виняток підключення - Socket Error # 10061\r\nConnection refused."},
        {"e", kRefuses, "Підключення відхилено Bridge: wrong password *** for\\x07 ***",
         "ПОМИЛКА: Не вдалося встановити зв'язок на мосту - wrong password *** for\\x07 ***"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Line);
        TFakeBridge bridge([&](TTestSocket &ABridgeSide, int) {
            ABridgeSide.ReadLine();
            if (c.Bridge == kRefuses)
                ABridgeSide.SendAll(std::string("wrong password ") + c.Password + " for\a " + c.Password + "\r\n");
        });
        const int bridgePort = c.Bridge == kNotListening ? UnusedPort() : bridge.Port();
        const int localPort = UnusedPort();
        TLogCollector log;
        TVornuAdminTunelServer tunnel({localPort, "127.0.0.1", bridgePort, "k", c.Password});
        tunnel.OnLog = log.Sink();
        tunnel.Start();
        TTestSocket local = TTestSocket::Connect(localPort);
        bool closed = false;
        EXPECT_EQ(c.Text + "\r\n", local.ReadUntilClosed(closed));
        EXPECT_TRUE(closed);
        EXPECT_TRUE(log.WaitFor("] [Admin Server] Сесію клієнта закрито."));
        EXPECT_EQ(1, log.Count("] [Admin Server] " + c.Line));
        tunnel.Stop();
    }
}

} // namespace
