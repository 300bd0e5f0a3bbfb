// The add-on file editor on whatever a simulator folder holds as dll.xml / exe.xml: the setup
// program's insert and removal of our entry must never crash, whatever other installers left.
#include "sharedlib/helpers/XmlHelper.h"
#include "sharedlib/models/XmlInsertionModel.h"
#include "tests/fuzz/FuzzEnvironment.h"

#include <QJsonArray>
#include <QJsonObject>

using Orvane::Library::Helpers::XmlHelper;
using Orvane::Library::Models::XmlInsertionModel;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    static const QString path = [] {
        Skyrelay::Fuzz::setUp();
        return Skyrelay::Fuzz::dataHome() + QStringLiteral("/sim/dll.xml");
    }();
    const QString parent = QStringLiteral("/SimBase.Document/Launch.Addon");
    const QJsonObject removal{{"parent", parent}, {"key", "Name"}, {"value", "Orvane Skyrelay"}};
    const QJsonObject entry{
        {"file", "dll.xml"},
        {"add", QJsonObject{{"parent", parent},
                            {"contents", QJsonArray{QJsonObject{{"key", "Name"}, {"value", "Orvane Skyrelay"}},
                                                    QJsonObject{{"key", "Disabled"}, {"value", "False"}},
                                                    QJsonObject{{"key", "Path"}, {"value", "C:\\A & B\\<x>.dll"}}}}}},
        {"remove", removal}};

    Skyrelay::Fuzz::writeFile(path, data, size);
    XmlHelper helper(nullptr, path);
    XmlInsertionModel insertion(nullptr, entry);
    if (helper.insertValues(&insertion)) {
        // What we wrote we can take out again.
        XmlInsertionModel removeOnly(nullptr, QJsonObject{{"remove", removal}});
        if (!helper.removeConfig(&removeOnly))
            __builtin_trap();
    }
    return 0;
}
