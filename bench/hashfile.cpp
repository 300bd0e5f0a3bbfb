// hashfile crc32|md5|sha256 FILE: prints the file's checksum as the shared library computes it.
#include "sharedlib/algorithms/Crc32.h"
#include "sharedlib/helpers/CryptoHelper.h"

#include <QString>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    // Needs exactly an algorithm name and a path. Usage errors exit with 2, as an unknown
    // algorithm does.
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s crc32|md5|sha256 FILE\n", argv[0]);
        return 2;
    }
    QString const path = QString::fromLocal8Bit(argv[2]);
    QString result;
    if (std::strcmp(argv[1], "crc32") == 0) {
        Orvane::Library::Algorithms::Crc32 crc;
        // QString::number prints hex without leading zeros, so the value is padded to eight
        // digits: 0x1a2b becomes 00001a2b.
        result = QString::number(crc.calculateFromFile(path), 16).rightJustified(8, QLatin1Char('0'));
    } else if (std::strcmp(argv[1], "md5") == 0)
        result = Orvane::Library::Helpers::CryptoHelper::md5OfFile(path);
    else if (std::strcmp(argv[1], "sha256") == 0)
        result = Orvane::Library::Helpers::CryptoHelper::sha256OfFile(path);
    else {
        std::fprintf(stderr, "unknown algorithm %s\n", argv[1]);
        return 2;
    }
    // The output is the checksum, two spaces, then the path, the layout zlib-crc32 prints.
    std::printf("%s  %s\n", qPrintable(result), argv[2]);
    return 0;
}
