#pragma once

#include "sync/sync_loop.h"

#include <QApplication>
#include <QTest>

namespace bw_test {
// Points HOME at a fresh temporary folder (so no test touches the real settings file),
// selects the offscreen platform unless one is set, and registers the resources.
// Call before the QApplication exists.
void prepare_environment();
// The temporary home folder of this test process.
QString home_dir();
// Lets the widgets' short self-deleting animations end (a line edit's clear button fades
// in and out): they delete themselves only when they end, in the event loop, and one still
// running when the process ends is reported as a leak.
void finish_animations();
} // namespace bw_test

// Like QTEST_MAIN, with the environment above.
#define BW_TEST_MAIN(TestClass)                                                                                        \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        bw_test::prepare_environment();                                                                                \
        prefer_plain_worker_event_loops(); /* as the program does */                                                   \
        QApplication app(argc, argv);                                                                                  \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                                       \
        TestClass tc;                                                                                                  \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        const int failures = QTest::qExec(&tc, argc, argv);                                                            \
        bw_test::finish_animations();                                                                                  \
        return failures;                                                                                               \
    }
