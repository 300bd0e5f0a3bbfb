#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// Fixture folders for setup program tests, all inside the isolated test root.
namespace Skyrelay::Test::Setup
{
// A program folder holding `catalogue` as flightsims.json and an empty "plugins" folder; returns its path.
QString makeProgramFolder(QString const& name, QJsonArray const& catalogue);
// Writes a plug-in file below the program folder's "plugins" folder.
void addPlugin(QString const& programFolder, QString const& source, QByteArray const& bytes);
// A catalogue entry found only through detection under `simcode`, with plug-in files (destination ->
// source) and, for "type" 0, an add-on edit of `configFile` relative to the Windows profile folder.
QJsonObject entry(QString const& name, QString const& simcode, QJsonArray const& files = {},
                  QString const& configFile = QString());
QJsonObject file(QString const& source, QString const& destination);
} // namespace Skyrelay::Test::Setup
