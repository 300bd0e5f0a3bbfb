/*
 * Keeps the default width hint but fixes every row's height at 64 pixels, leaving room for the
 * 48-pixel status icon.
 */
#include "setup/widgets/AddonListItemDelegate.h"

namespace Orvane::Utility::Widgets
{
AddonListItemDelegate::AddonListItemDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

QSize AddonListItemDelegate::sizeHint(QStyleOptionViewItem const& option, QModelIndex const& index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(64);
    return size;
}
} // namespace Orvane::Utility::Widgets
