#pragma once

#include <QWidget>

class QCheckBox;
class QLineEdit;
class QSpinBox;

namespace Orvane::Skyrelay::ViewComponents
{

// The proxy settings panel: edits the "proxy/..." settings. It does not apply the proxy; the main
// window updates the relay's proxy before it calls save().
class SettingsWidget final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(SettingsWidget)

public:
    explicit SettingsWidget(QWidget* parent = nullptr);

    void save();
    void read();
    void discard();
    // Server, port and the authentication box follow `enabled`; the credentials need both.
    void setProxyServerEditEnabled(bool enabled, bool authentication);

private:
    void setupUi();

    QLineEdit* m_proxyServer = nullptr;
    QSpinBox* m_proxyPort = nullptr;
    QLineEdit* m_userName = nullptr;
    QLineEdit* m_password = nullptr;
    QLineEdit* m_domain = nullptr;
    QCheckBox* m_useProxy = nullptr;
    QCheckBox* m_requireAuth = nullptr;
};

} // namespace Orvane::Skyrelay::ViewComponents
