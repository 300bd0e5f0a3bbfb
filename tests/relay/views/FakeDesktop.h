#pragma once

// Stand-ins for the desktop services the relay's windows use, recording what they were asked.
#include "relay/platform/AutostartEntry.h"
#include "relay/platform/DocumentViewer.h"
#include "relay/platform/FileManager.h"
#include "relay/platform/SetupProgram.h"

#include <QList>
#include <QStringList>

namespace Skyrelay::Test
{

struct FakeDesktop final : Orvane::Skyrelay::Platform::AutostartEntry,
                           Orvane::Skyrelay::Platform::DocumentViewer,
                           Orvane::Skyrelay::Platform::FileManager,
                           Orvane::Skyrelay::Platform::SetupProgram
{
    FakeDesktop()
    {
        AutostartEntry::setCurrent(this);
        DocumentViewer::setCurrent(this);
        FileManager::setCurrent(this);
        SetupProgram::setCurrent(this);
    }
    ~FakeDesktop() override
    {
        AutostartEntry::setCurrent(nullptr);
        DocumentViewer::setCurrent(nullptr);
        FileManager::setCurrent(nullptr);
        SetupProgram::setCurrent(nullptr);
    }

    bool setEnabled(bool enabled, QString*) override
    {
        autostart << enabled;
        return true;
    }
    bool open(const QString& path) override
    {
        opened << path;
        return true;
    }
    void reveal(const QString& path) override { revealed << path; }
    bool start(const QStringList& arguments, QString*) override
    {
        setupStarts << arguments;
        return true;
    }

    QList<bool> autostart;
    QStringList opened;
    QStringList revealed;
    QList<QStringList> setupStarts;
};

} // namespace Skyrelay::Test
