#pragma once

#include <QWidget>

namespace Orvane::Skyrelay::Views
{

// Stand-in for the tray window until the windows land: a plain window that can ask for the
// status window.
class SkyRelayAppView final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(SkyRelayAppView)

public:
    explicit SkyRelayAppView(QWidget* parent = nullptr);

signals:
    void statusRequested();
};

} // namespace Orvane::Skyrelay::Views
