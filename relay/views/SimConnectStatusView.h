#pragma once

#include <QDialog>

namespace Orvane::Skyrelay::Views
{

// Stand-in for the status window until the windows land.
class SimConnectStatusView final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(SimConnectStatusView)

public:
    explicit SimConnectStatusView(QWidget* parent = nullptr);
};

} // namespace Orvane::Skyrelay::Views
