/*
 * Defines User's constructor, which only hands the parent to QObject.
 */
#include "relay/models/User.h"

namespace Orvane::Skyrelay::Models
{

User::User(QObject* parent) : QObject(parent) {}

} // namespace Orvane::Skyrelay::Models
