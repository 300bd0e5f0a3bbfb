#include "relay/views/SimConnectStatusView.h"

#include <QLabel>
#include <QVBoxLayout>

namespace Orvane::Skyrelay::Views
{

SimConnectStatusView::SimConnectStatusView(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Orvane Skyrelay Status"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Status"), this));
}

} // namespace Orvane::Skyrelay::Views
