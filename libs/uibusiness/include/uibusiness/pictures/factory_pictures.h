#pragma once
// The pictures the application ships: camera-blur covers and filters,
// beside the executable's folder. Any thread; nothing is checked on disk.

#include <QString>

#include "uibusiness/uibusiness_export.h"

// One of "defaultBCI1.png" … "defaultBCI9.png", exactly (case matters, no folder).
UIBUSINESS_EXPORT bool IsFactoryBuiltPicture(const QString& fileName);
// "<executable folder>/../Resources/CameraBlurCoverImg/<fileName>" (without
// that folder, on "<executable folder>/..").
UIBUSINESS_EXPORT QString GetFactoryBuiltPicturePath(const QString& fileName);
// "<executable folder>/../Resources/FilterImage/<folder>/<fileName>" (the
// same fallback).
UIBUSINESS_EXPORT QString GetFilterImagePathFromFileName(const QString& folder, const QString& fileName);
