/*
 * Marks the network library's classes exported when building it and imported when using it.
 */
#pragma once

#include <QtCore/qglobal.h>

#if defined(ORVANENET_LIBRARY)
#define ORVANENET_EXPORT Q_DECL_EXPORT
#else
#define ORVANENET_EXPORT Q_DECL_IMPORT
#endif
