#include "relay/views/SkyRelayAppView.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace Orvane::Skyrelay::Views
{

SkyRelayAppView::SkyRelayAppView(QWidget* parent)
    : QWidget(parent)
{
    setWindowTitle(tr("Orvane Skyrelay"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Orvane Skyrelay is running."), this));
    auto* status = new QPushButton(tr("&Status"), this);
    layout->addWidget(status);
    connect(status, &QPushButton::clicked, this, &SkyRelayAppView::statusRequested);
}

} // namespace Orvane::Skyrelay::Views
