/*
 * A fixed-size panel that edits seven proxy settings through ConfigurationController: two check
 * boxes, the server, the port and three credential fields. setupUi builds the fields, ties both
 * boxes to setProxyServerEditEnabled and ends with read(), so the panel opens showing the stored
 * values. read() fills only the keys that are stored, while save() writes every field whatever its
 * enabled state. discard() resets the fields before reading again, so keys that were never stored
 * fall back to their initial values.
 */
#include "relay/viewcomponents/SettingsWidget.h"

#include "relay/controllers/ConfigurationController.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

namespace Orvane::Skyrelay::ViewComponents
{

using Controllers::ConfigurationController;

namespace
{
// The keys under which each field is stored; read() and save() use the same set.
const char* const kEnabled = "proxy/enabled";
const char* const kRequireAuth = "proxy/require_auth";
const char* const kServer = "proxy/server";
const char* const kPort = "proxy/port";
const char* const kUserName = "proxy/username";
const char* const kPassword = "proxy/password";
const char* const kDomain = "proxy/domain";

// Builds a line edit 24 pixels high with the given object name, parented to the panel.
QLineEdit* makeField(QWidget* parent, const char* objectName)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(QLatin1String(objectName));
    field->setFixedHeight(24);
    return field;
}
} // namespace

SettingsWidget::SettingsWidget(QWidget* parent) : QWidget(parent)
{
    setupUi();
}

void SettingsWidget::setupUi()
{
    setFixedSize(285, 300);
    setAutoFillBackground(true);

    m_proxyServer = makeField(this, "proxyServer");
    m_proxyPort = new QSpinBox(this);
    m_proxyPort->setObjectName(QStringLiteral("proxyPort"));
    // QSpinBox clamps setValue into this range, so a stored 0 or 70000 shows as 1 or 65535; 1080
    // is what shows when no port is stored.
    m_proxyPort->setRange(1, 65535);
    m_proxyPort->setValue(1080);
    m_proxyPort->setFixedSize(64, 24);
    m_userName = makeField(this, "proxyUserName");
    m_password = makeField(this, "proxyPassword");
    m_password->setEchoMode(QLineEdit::Password);
    m_domain = makeField(this, "proxyDomain");
    m_useProxy = new QCheckBox(QStringLiteral("Use proxy server"), this);
    m_useProxy->setObjectName(QStringLiteral("useProxy"));
    m_requireAuth = new QCheckBox(QStringLiteral("Proxy server requires authentication"), this);
    m_requireAuth->setObjectName(QStringLiteral("requireAuth"));

    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(tr("Proxy"), this);
    QFont headingFont = heading->font();
    headingFont.setBold(true);
    heading->setFont(headingFont);
    layout->addWidget(heading);
    layout->addWidget(m_useProxy);
    layout->addWidget(new QLabel(tr("Proxy server"), this));
    layout->addWidget(m_proxyServer);
    layout->addWidget(new QLabel(tr("Proxy port"), this));
    layout->addWidget(m_proxyPort);
    layout->addWidget(m_requireAuth);
    layout->addWidget(new QLabel(tr("Proxy username"), this));
    layout->addWidget(m_userName);
    layout->addWidget(new QLabel(tr("Proxy password"), this));
    layout->addWidget(m_password);
    layout->addWidget(new QLabel(tr("Proxy domain"), this));
    layout->addWidget(m_domain);
    layout->addStretch(1);

    // The bool argument is ignored and both boxes are read again, so toggling authentication while
    // the proxy is off leaves the credentials disabled.
    const auto follow = [this](bool) {
        setProxyServerEditEnabled(m_useProxy->isChecked(), m_requireAuth->isChecked());
    };
    connect(m_useProxy, &QCheckBox::toggled, this, follow);
    connect(m_requireAuth, &QCheckBox::toggled, this, follow);

    // Called after the connections, so the toggled signals from its setChecked calls already
    // update the enabled states.
    read();
}

void SettingsWidget::setProxyServerEditEnabled(bool enabled, bool authentication)
{
    // All six controls are switched off first and then switched on by level: enabled=true with
    // authentication=false turns on the server, the port and the authentication box only.
    m_proxyServer->setEnabled(false);
    m_proxyPort->setEnabled(false);
    m_requireAuth->setEnabled(false);
    m_userName->setEnabled(false);
    m_password->setEnabled(false);
    m_domain->setEnabled(false);
    if (enabled) {
        m_proxyServer->setEnabled(true);
        m_proxyPort->setEnabled(true);
        m_requireAuth->setEnabled(true);
        if (authentication) {
            m_userName->setEnabled(true);
            m_password->setEnabled(true);
            m_domain->setEnabled(true);
        }
    }
}

void SettingsWidget::read()
{
    const auto fill = [](const char* key, const auto& apply) {
        const QVariant stored = ConfigurationController::getSettings(QLatin1String(key));
        // A null value means the key is missing, and the field keeps what it already holds; this
        // is why discard() clears the fields first.
        if (!stored.isNull())
            apply(stored);
    };
    fill(kServer, [this](const QVariant& v) { m_proxyServer->setText(v.toString()); });
    // A non-numeric stored port reads as 0, which the spin box clamps to 1.
    fill(kPort, [this](const QVariant& v) { m_proxyPort->setValue(v.toInt()); });
    fill(kUserName, [this](const QVariant& v) { m_userName->setText(v.toString()); });
    fill(kPassword, [this](const QVariant& v) { m_password->setText(v.toString()); });
    fill(kDomain, [this](const QVariant& v) { m_domain->setText(v.toString()); });
    m_useProxy->setChecked(ConfigurationController::getSettings(QLatin1String(kEnabled), false).toBool());
    m_requireAuth->setChecked(ConfigurationController::getSettings(QLatin1String(kRequireAuth), false).toBool());
    // Needed besides the toggled connection: setChecked with an unchanged state emits nothing, so
    // without this call the controls would keep the all-enabled state they were built with.
    setProxyServerEditEnabled(m_useProxy->isChecked(), m_requireAuth->isChecked());
}

void SettingsWidget::save()
{
    // Every key is written, including fields that are disabled at the time.
    ConfigurationController::saveSettings(QLatin1String(kEnabled), m_useProxy->isChecked());
    ConfigurationController::saveSettings(QLatin1String(kRequireAuth), m_requireAuth->isChecked());
    ConfigurationController::saveSettings(QLatin1String(kServer), m_proxyServer->text());
    ConfigurationController::saveSettings(QLatin1String(kPort), m_proxyPort->value());
    ConfigurationController::saveSettings(QLatin1String(kUserName), m_userName->text());
    ConfigurationController::saveSettings(QLatin1String(kPassword), m_password->text());
    ConfigurationController::saveSettings(QLatin1String(kDomain), m_domain->text());
}

void SettingsWidget::discard()
{
    // Fields whose key was never stored go back to their initial values too: otherwise an edit
    // of an unsaved field would survive a Cancel and be written by the next OK.
    m_proxyServer->clear();
    m_proxyPort->setValue(1080);
    m_userName->clear();
    m_password->clear();
    m_domain->clear();
    read();
}

} // namespace Orvane::Skyrelay::ViewComponents
