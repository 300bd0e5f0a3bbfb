// The sign-in and proxy settings panels, driven as a user does: clicks, typing, check boxes.
#include "relay/controllers/ConfigurationController.h"
#include "relay/viewcomponents/LoginWidget.h"
#include "relay/viewcomponents/SettingsButton.h"
#include "relay/viewcomponents/SettingsWidget.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QToolButton>
#include <QtTest>

using Orvane::Skyrelay::Controllers::ConfigurationController;
using Orvane::Skyrelay::ViewComponents::LoginWidget;
using Orvane::Skyrelay::ViewComponents::SettingsButton;
using Orvane::Skyrelay::ViewComponents::SettingsWidget;

namespace
{
// The explanation the login panel shows at start and again after a logout; the tests compare it
// character for character.
const QString kStandardInfo = QStringLiteral(
    "In order to run Skyrelay you need to sign in to your Orvane account. Please press the button below to sign in.");
// Every proxy key the settings panel stores; init removes them all so each test starts from an
// empty store.
const QStringList kProxyKeys = {QStringLiteral("proxy/enabled"),  QStringLiteral("proxy/require_auth"),
                                QStringLiteral("proxy/server"),   QStringLiteral("proxy/port"),
                                QStringLiteral("proxy/username"), QStringLiteral("proxy/password"),
                                QStringLiteral("proxy/domain")};

// Finds a descendant widget by type and object name and aborts the whole run with qFatal when it
// is missing, so no test dereferences a null pointer.
template <typename T> T* child(QWidget* parent, const char* name)
{
    T* found = parent->findChild<T*>(QLatin1String(name));
    if (!found)
        qFatal("no child %s", name);
    return found;
}

// Looks up the login panel's four widgets by object name in its constructor, so a renamed widget
// fails as soon as the parts are built.
struct LoginParts
{
    explicit LoginParts(LoginWidget* w)
        : button(child<QPushButton>(w, "loginButton")), info(child<QLabel>(w, "infoLabel")),
          notice(child<QLabel>(w, "noticeLabel")), settings(child<QToolButton>(w, "settingsButton"))
    {
    }
    QPushButton* button;
    QLabel* info;
    QLabel* notice;
    QToolButton* settings;
};

// The same lookup for the proxy settings panel's seven inputs.
struct SettingsParts
{
    explicit SettingsParts(SettingsWidget* w)
        : useProxy(child<QCheckBox>(w, "useProxy")), requireAuth(child<QCheckBox>(w, "requireAuth")),
          server(child<QLineEdit>(w, "proxyServer")), port(child<QSpinBox>(w, "proxyPort")),
          user(child<QLineEdit>(w, "proxyUserName")), password(child<QLineEdit>(w, "proxyPassword")),
          domain(child<QLineEdit>(w, "proxyDomain"))
    {
    }
    // Enabled states in the order server, port, auth box, user, password, domain.
    QString enabledStates() const
    {
        // One character per widget, '1' for enabled and '0' for disabled; with only the server,
        // the port and the authentication box enabled it reads "111000".
        QString states;
        for (QWidget* w :
             {static_cast<QWidget*>(server), static_cast<QWidget*>(port), static_cast<QWidget*>(requireAuth),
              static_cast<QWidget*>(user), static_cast<QWidget*>(password), static_cast<QWidget*>(domain)})
            states += w->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
        return states;
    }
    QCheckBox* useProxy;
    QCheckBox* requireAuth;
    QLineEdit* server;
    QSpinBox* port;
    QLineEdit* user;
    QLineEdit* password;
    QLineEdit* domain;
};
} // namespace

class TestRelayPanels : public QObject
{
    Q_OBJECT

private slots:
    // Removing the keys, not writing defaults, is what lets the panels fall back to their built-in
    // values such as port 1080.
    void init()
    {
        for (const QString& key : kProxyKeys)
            ConfigurationController::removeSettings(key);
    }

    void loginPanelAtStart()
    {
        LoginWidget panel;
        panel.show();
        LoginParts parts(&panel);
        // The panel has a fixed 300 by 300 size, with the 32 by 32 gear at x 260 in the top right
        // corner.
        QCOMPARE(panel.size(), QSize(300, 300));
        QCOMPARE(parts.info->text(), kStandardInfo);
        QCOMPARE(parts.button->text(), QStringLiteral("Sign &in"));
        QVERIFY(parts.button->isEnabled());
        QVERIFY(!parts.notice->isVisible());
        QVERIFY(parts.settings->isVisible());
        QCOMPARE(parts.settings->geometry(), QRect(260, 0, 32, 32));
        QVERIFY(!parts.settings->icon().isNull());
    }

    // A click must emit loginRequested once with two empty strings and disable the button until a
    // result arrives; the gear emits settingsRequested independently.
    void signInClickDisablesButtonAndAsks()
    {
        LoginWidget panel;
        panel.show();
        LoginParts parts(&panel);
        QSignalSpy login(&panel, &LoginWidget::loginRequested);
        QSignalSpy settings(&panel, &LoginWidget::settingsRequested);
        QTest::mouseClick(parts.button, Qt::LeftButton);
        QCOMPARE(login.count(), 1);
        QCOMPARE(login.at(0).at(0).toString(), QString());
        QCOMPARE(login.at(0).at(1).toString(), QString());
        QVERIFY(!parts.button->isEnabled());
        QTest::mouseClick(parts.settings, Qt::LeftButton);
        QCOMPARE(settings.count(), 1);
    }

    // How each code lays out its texts: code, reason -> info text, notice text, button text.
    void loginFailedTexts_data()
    {
        // Each row's info, notice, button and enabled columns are the expected state after
        // loginFailed(error, reason) follows a sign-in click.
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("info");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("enabled"); // after a click had disabled it

        const QString wait = QStringLiteral("Please wait for user authentication...");
        const QString expired = QStringLiteral("Your session has expired. Please sign in again.");
        const QString clock = QStringLiteral(
            "We had problems authenticating your account. Please check that your computer time is correct and try "
            "again.");
        // A notice leaves the explanation and the button's text as they were (here after a code 7).
        QTest::newRow("-1 notice") << -1 << wait << clock << wait << QStringLiteral("Try again") << true;
        // Code 0 is a result, not a failure: the button stays as the click left it.
        QTest::newRow("0 result") << 0 << QStringLiteral("Signed in.") << kStandardInfo << QStringLiteral("Signed in.")
                                  << QStringLiteral("Sign &in") << false;
        QTest::newRow("6 expired") << 6 << expired << expired << QString() << QStringLiteral("Sign &in") << true;
        QTest::newRow("7 clock") << 7 << clock << clock << QString() << QStringLiteral("Try again") << true;
        QTest::newRow("2 other") << 2 << QStringLiteral("Authorization failed for traffic-desktop.") << kStandardInfo
                                 << QStringLiteral("Authorization failed for traffic-desktop.")
                                 << QStringLiteral("Sign &in") << true;
    }

    void loginFailedTexts()
    {
        QFETCH(int, error);
        QFETCH(QString, reason);
        QFETCH(QString, info);
        QFETCH(QString, notice);
        QFETCH(QString, button);
        QFETCH(bool, enabled);

        LoginWidget panel;
        panel.show();
        LoginParts parts(&panel);
        // For the notice row the info column's clock text is first passed as the reason of a
        // code-7 failure, which sets that explanation and the "Try again" button before the notice
        // arrives.
        if (error < 0) // a notice arrives in the middle of something: a failed clock check before it
            panel.loginFailed(7, info);
        QTest::mouseClick(parts.button, Qt::LeftButton);
        QVERIFY(!parts.button->isEnabled());

        // Every code makes the notice label visible, including codes 6 and 7, whose notice text
        // stays empty.
        panel.loginFailed(error, reason);
        QVERIFY(parts.notice->isVisible());
        QCOMPARE(parts.info->text(), info);
        QCOMPARE(parts.notice->text(), notice);
        QCOMPARE(parts.button->text(), button);
        QCOMPARE(parts.button->isEnabled(), enabled);
    }

    void loggedOutResetsThePanel()
    {
        LoginWidget panel;
        panel.show();
        LoginParts parts(&panel);
        // Code 7 plus a disabled button is a state that differs from the start in every respect
        // loggedOut must reset.
        panel.loginFailed(7, QStringLiteral("clock"));
        parts.button->setEnabled(false);
        panel.loggedOut();
        QVERIFY(parts.notice->isVisible());
        QCOMPARE(parts.notice->text(), QStringLiteral("You have been signed out."));
        QCOMPARE(parts.info->text(), kStandardInfo);
        QCOMPARE(parts.button->text(), QStringLiteral("Sign &in"));
        QVERIFY(parts.button->isEnabled());
        // Shown here only through the notice text, which takes the given reason.
        panel.setLoginError(5, QStringLiteral("Network error."));
        QCOMPARE(parts.notice->text(), QStringLiteral("Network error."));
        panel.disableUi();
        QVERIFY(!parts.button->isEnabled());
        panel.enableUi();
        QVERIFY(parts.button->isEnabled());
    }

    // On an empty store the panel must show port 1080 within 1 to 65535, a masked password and all
    // six inputs disabled.
    void settingsOnAnEmptyStore()
    {
        SettingsWidget panel;
        panel.show();
        SettingsParts parts(&panel);
        QCOMPARE(panel.size(), QSize(285, 300));
        QVERIFY(!parts.useProxy->isChecked());
        QVERIFY(!parts.requireAuth->isChecked());
        QCOMPARE(parts.port->value(), 1080);
        QCOMPARE(parts.port->minimum(), 1);
        QCOMPARE(parts.port->maximum(), 65535);
        QCOMPARE(parts.password->echoMode(), QLineEdit::Password);
        QCOMPARE(parts.enabledStates(), QStringLiteral("000000"));

        // Checking "Use proxy server" enables the server, the port and the authentication box only.
        QTest::mouseClick(parts.useProxy, Qt::LeftButton);
        QVERIFY(parts.useProxy->isChecked());
        // Only the server, the port and the authentication box follow "Use proxy server"; the
        // credentials stay disabled until authentication is checked.
        QCOMPARE(parts.enabledStates(), QStringLiteral("111000"));
        QTest::mouseClick(parts.requireAuth, Qt::LeftButton);
        QCOMPARE(parts.enabledStates(), QStringLiteral("111111"));
        // Without a proxy the credentials are locked again, even with authentication checked.
        QTest::mouseClick(parts.useProxy, Qt::LeftButton);
        QVERIFY(parts.requireAuth->isChecked());
        QCOMPARE(parts.enabledStates(), QStringLiteral("000000"));
    }

    // The first panel is destroyed at the end of this block, so the checks below read only what
    // save left in the store.
    void saveWritesEveryKeyAndReadRestores()
    {
        {
            SettingsWidget panel;
            panel.show();
            SettingsParts parts(&panel);
            QTest::mouseClick(parts.useProxy, Qt::LeftButton);
            QTest::mouseClick(parts.requireAuth, Qt::LeftButton);
            QTest::keyClicks(parts.server, QStringLiteral("proxy.example.net"));
            parts.port->setValue(3128);
            QTest::keyClicks(parts.user, QStringLiteral("pilot"));
            QTest::keyClicks(parts.password, QStringLiteral("s3cret"));
            QTest::keyClicks(parts.domain, QStringLiteral("HANGAR"));
            panel.save();
        }
        // save must write all seven keys, with booleans for both check boxes and an int for the
        // port.
        QCOMPARE(ConfigurationController::getSettings(QStringLiteral("proxy/enabled")).toBool(), true);
        QCOMPARE(ConfigurationController::getSettings(QStringLiteral("proxy/require_auth")).toBool(), true);
        QCOMPARE(ConfigurationController::getSettings(QStringLiteral("proxy/server")).toString(),
                 QStringLiteral("proxy.example.net"));
        QCOMPARE(ConfigurationController::getSettings(QStringLiteral("proxy/port")).toInt(), 3128);
        QCOMPARE(ConfigurationController::getSettings(QStringLiteral("proxy/username")).toString(),
                 QStringLiteral("pilot"));
        QCOMPARE(ConfigurationController::getSettings(QStringLiteral("proxy/password")).toString(),
                 QStringLiteral("s3cret"));
        QCOMPARE(ConfigurationController::getSettings(QStringLiteral("proxy/domain")).toString(),
                 QStringLiteral("HANGAR"));

        // The second panel is never shown, so it must load the stored values at construction; the
        // password's text is not compared.
        SettingsWidget again;
        SettingsParts parts(&again);
        QVERIFY(parts.useProxy->isChecked());
        QVERIFY(parts.requireAuth->isChecked());
        QCOMPARE(parts.server->text(), QStringLiteral("proxy.example.net"));
        QCOMPARE(parts.port->value(), 3128);
        QCOMPARE(parts.user->text(), QStringLiteral("pilot"));
        QCOMPARE(parts.domain->text(), QStringLiteral("HANGAR"));
        QCOMPARE(parts.enabledStates(), QStringLiteral("111111"));
    }

    void discardRestoresTheStoredValues()
    {
        // Only enabled and server are stored, so after discard every other field must return to
        // its default: port 1080, an empty user and authentication unchecked.
        ConfigurationController::saveSettings(QStringLiteral("proxy/enabled"), true);
        ConfigurationController::saveSettings(QStringLiteral("proxy/server"), QStringLiteral("stored.example.net"));
        SettingsWidget panel;
        panel.show();
        SettingsParts parts(&panel);
        QCOMPARE(parts.server->text(), QStringLiteral("stored.example.net"));
        parts.server->selectAll();
        QTest::keyClicks(parts.server, QStringLiteral("typed.example.net"));
        parts.port->setValue(8080);
        // A field whose key was never stored must not keep its edit either.
        QTest::mouseClick(parts.requireAuth, Qt::LeftButton);
        QTest::keyClicks(parts.user, QStringLiteral("someone"));
        // Unchecking the proxy comes last, so discard must check it again from the stored value.
        QTest::mouseClick(parts.useProxy, Qt::LeftButton);

        panel.discard();
        QCOMPARE(parts.server->text(), QStringLiteral("stored.example.net"));
        QCOMPARE(parts.port->value(), 1080);
        QCOMPARE(parts.user->text(), QString());
        QVERIFY(parts.useProxy->isChecked());
        QVERIFY(!parts.requireAuth->isChecked());
        // Proxy enabled from the store with authentication off gives "111000".
        QCOMPARE(parts.enabledStates(), QStringLiteral("111000"));
        // Nothing was written by the edits.
        QVERIFY(ConfigurationController::getSettings(QStringLiteral("proxy/username")).isNull());
    }

    // The gear turns half a turn on hover and back on leave, from wherever it got to.
    void settingsButtonTurnsAndReturns()
    {
        SettingsButton button;
        button.setText(QStringLiteral("Settings"));
        button.show();
        QCOMPARE(button.text(), QStringLiteral("Settings"));
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(&button, &enter);
        // animation() gives the animation now running; after Leave it is a different one that
        // starts from the current angle.
        QPropertyAnimation* turning = button.animation();
        QVERIFY(turning);
        QCOMPARE(turning->endValue().toReal(), 180.0);
        QCOMPARE(turning->duration(), SettingsButton::kTurnMs);
        turning->setCurrentTime(SettingsButton::kTurnMs / 2);
        // Half of kTurnMs giving exactly 90 of 180 degrees shows the turn runs linearly.
        QCOMPARE(button.iconRotation(), 90.0);

        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&button, &leave);
        QPropertyAnimation* back = button.animation();
        QVERIFY(back);
        QCOMPARE(back->startValue().toReal(), 90.0);
        QCOMPARE(back->endValue().toReal(), 0.0);
        // The way back takes time in proportion to the angle: 90 of 180 degrees takes kTurnMs / 2.
        QCOMPARE(back->duration(), SettingsButton::kTurnMs / 2);
        back->setCurrentTime(back->duration());
        QCOMPARE(button.iconRotation(), 0.0);
    }
};

// QApplication is included, so QTEST_MAIN creates a widgets application, which the panels need.
QTEST_MAIN(TestRelayPanels)

#include "tst_relaypanels.moc"
