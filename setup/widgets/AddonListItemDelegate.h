#pragma once

#include <QStyledItemDelegate>

namespace Orvane::Utility::Widgets
{
/// Gives every simulator row of the scanner window a height of 64 pixels.
class AddonListItemDelegate final : public QStyledItemDelegate
{
    Q_OBJECT
    Q_DISABLE_COPY(AddonListItemDelegate)

public:
    explicit AddonListItemDelegate(QObject* parent);

    QSize sizeHint(QStyleOptionViewItem const& option, QModelIndex const& index) const override;
};
} // namespace Orvane::Utility::Widgets
