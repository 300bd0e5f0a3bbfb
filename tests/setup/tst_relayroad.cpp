// The relay's first sign-in on a home with X-Plane 12: the relay runs the real setup program, which
// installs the plug-in and writes the mapping file; the status window's plug-in page then lists X-Plane 12,
// and marks it once the plug-in file is gone.
#include "relay/controllers/ConfigurationController.h"
#include "relay/platform/SetupProgram.h"
#include "relay/views/SimConnectStatusView.h"
#include "relay/views/SkyRelayAppView.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>

using Orvane::Skyrelay::Controllers::ConfigurationController;
using Orvane::Skyrelay::Platform::SetupProgram;
using Orvane::Skyrelay::Views::SimConnectStatusView;
using Orvane::Skyrelay::Views::SkyRelayAppView;
using Skyrelay::Test::testRoot;
using Skyrelay::Test::writeFile;

namespace
{
const QString kAccess =
    QStringLiteral("eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJwaWxvdCIsIm5hbWUiOiJQaWxvdCJ9.c2lnbmF0dXJlLXNpZ25hdHVyZQ");

QStringList listTexts(QListWidget* list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
}
} // namespace

class TestRelayRoad : public QObject
{
    Q_OBJECT

private slots:
    void firstSignInInstallsIntoXPlane()
    {
        const QString xplane = QDir::homePath() + QStringLiteral("/X-Plane 12");
        const QString plugin = xplane + QStringLiteral("/Resources/plugins/OrvaneSkyrelay/lin_x64/OrvaneSkyrelay.xpl");
        QVERIFY(writeFile(QDir::homePath() + QStringLiteral("/.x-plane/x-plane_install_12.txt"), xplane.toUtf8()));
        QVERIFY(QDir().mkpath(xplane + QStringLiteral("/Resources/plugins")));

        // The programs' folder: the built setup program and catalogue, a fixture plug-in. The program is
        // reached through a wrapper that adds "1" (no closing message box: nobody is there to close it)
        // and records the exit status, so the test knows the process ended.
        const QString folder = testRoot() + QStringLiteral("/programs");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::copy(Skyrelay::Test::binDir() + QStringLiteral("/skyrelaysettings"),
                            folder + QStringLiteral("/skyrelaysettings.real")));
        QVERIFY(QFile::copy(Skyrelay::Test::binDir() + QStringLiteral("/flightsims.json"),
                            folder + QStringLiteral("/flightsims.json")));
        QVERIFY(writeFile(folder + QStringLiteral("/plugins/OrvaneSkyrelay/lin_x64/OrvaneSkyrelay.xpl"), "xpl"));
        QVERIFY(writeFile(folder + QStringLiteral("/skyrelaysettings"),
                          "#!/bin/sh\ndir=$(dirname \"$0\")\n\"$dir/skyrelaysettings.real\" \"$@\" 1 "
                          ">\"$dir/output\" 2>&1\necho \"$*:$?\" > \"$dir/exit-status\"\n"));
        for (const char* program : {"skyrelaysettings", "skyrelaysettings.real"})
            QVERIFY(QFile::setPermissions(folder + QStringLiteral("/") + QLatin1String(program),
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const auto setup = SetupProgram::create(folder);
        SetupProgram::setCurrent(setup.get());

        {
            SkyRelayAppView::assumeSystemTray(true);
            SkyRelayAppView view;
            view.loginSucceed(kAccess, QStringLiteral("refresh-token-of-the-first-sign-in"));
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(folder + QStringLiteral("/exit-status")), 60000);
        }
        SetupProgram::setCurrent(nullptr);
        QCOMPARE(Skyrelay::Test::readFile(folder + QStringLiteral("/exit-status")), QByteArray("--INSTALL:2\n"));
        QCOMPARE(Skyrelay::Test::readFile(plugin), QByteArray("xpl"));

        SimConnectStatusView status;
        auto* list = status.findChild<QListWidget*>(QStringLiteral("pluginList"));
        QVERIFY(list);
        QCOMPARE(listTexts(list), QStringList{QStringLiteral("X-Plane 12 \n%1\n").arg(xplane)});

        QVERIFY(QFile::remove(plugin));
        status.findChild<QPushButton*>(QStringLiteral("refreshPluginsButton"))->click();
        QCOMPARE(listTexts(list), QStringList{QStringLiteral("X-Plane 12 [PLUGIN MISSING] \n%1\n").arg(xplane)});
    }
};

QTEST_MAIN(TestRelayRoad)
#include "tst_relayroad.moc"
