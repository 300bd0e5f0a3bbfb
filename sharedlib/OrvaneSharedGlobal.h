/*
 * Marks library symbols as exported when building the library and imported otherwise.
 */
#pragma once

#include <QtCore/qglobal.h>

#if defined(ORVANESHARED_LIBRARY)
#define ORVANESHARED_EXPORT Q_DECL_EXPORT
#else
#define ORVANESHARED_EXPORT Q_DECL_IMPORT
#endif
