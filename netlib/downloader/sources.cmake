# Sources of the download engine, relative to netlib/.
set(ORVANENET_DOWNLOADER_SOURCES
    downloader/helpers/CryptoHelper.cpp
    downloader/helpers/CryptoHelper.h
    downloader/helpers/FileHelper.cpp
    downloader/helpers/FileHelper.h
)
