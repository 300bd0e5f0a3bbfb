/*
 * Defines the common edit model's constructor; the path fields start empty and there is no
 * removal.
 */
#include "sharedlib/models/XmlConfigModel.h"

namespace Orvane::Library::Models
{
XmlConfigModel::XmlConfigModel(QObject* parent) : QObject(parent) {}
} // namespace Orvane::Library::Models
