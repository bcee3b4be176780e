// A test suite on a private Xvfb, with one QApplication for its tests:
// started before the suite's first test and ended (the application before
// its display) after its last. Each test asks for the server and the X
// tools it drives: missing ones fail the test under CI and skip it
// elsewhere.
#pragma once

#include <initializer_list>
#include <string>

#include <QApplication>
#include <QProcess>
#include <QString>
#include <gtest/gtest.h>

#include "tests/support/privatexvfb.h"
#include "tests/support/testenv.h"

namespace hrbl::testing {

class PrivateXSuite : public ::testing::Test {
protected:
    // `screen` as "640x480x24"; `program`: the application's name.
    static void StartX(const char* screen, const char* program) {
        if (!StartPrivateXvfb(screen, Server()))
            return;
        static std::string name;
        static int argc = 1;
        static char* argv[] = {nullptr, nullptr};
        name = program;
        argv[0] = name.data();
        App() = new QApplication(argc, argv);
    }
    static void StopX() {
        delete App();
        App() = nullptr;
        StopPrivateXvfb(Server());
    }
    static bool XStarted() { return App() != nullptr; }
    // In SetUp, then returning when the test failed or was skipped:
    // the server and each tool are there.
    static void RequireX(std::initializer_list<const char*> tools) {
        if (!App()) {
            if (UnderCi())
                FAIL() << "Xvfb did not start";
            GTEST_SKIP() << "no Xvfb here";
        }
        for (const char* tool : tools) {
            const QString probe = QString("command -v %1 >/dev/null").arg(tool);
            if (QProcess::execute("sh", {"-c", probe}) == 0)
                continue;
            if (UnderCi())
                FAIL() << tool << " is missing";
            GTEST_SKIP() << "no " << tool << " here";
        }
    }
    bool Stopped() const { return IsSkipped() || HasFatalFailure(); }

private:
    static PrivateXvfb& Server() {
        static PrivateXvfb server;
        return server;
    }
    static QApplication*& App() {
        static QApplication* app = nullptr;
        return app;
    }
};

} // namespace hrbl::testing
