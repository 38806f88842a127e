/*
 * Prepares the process for widget tests: a temporary home folder, the display platform and the
 * resources before the application exists, and a final wait for animations.
 */
#include "support/test_main.h"

#include <QTest>

#include "ui/resources_init.h"

#include <QDir>
#include <QTemporaryDir>

namespace bw_test {

static QTemporaryDir* temp_home()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/bw-home-XXXXXX"));
    return &dir;
}

void prepare_environment()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("HOME", temp_home()->path().toLocal8Bit());
    init_boxwright_resources();
}

QString home_dir()
{
    return temp_home()->path();
}

void finish_animations()
{
    // Longer than the clear button's fade.
    QTest::qWait(300);
    // Objects given to deleteLater() are destroyed here, before the process ends.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace bw_test
