#pragma once

// Marks what libmarlbyod.so exports; everything else is hidden.
#define MARLBYOD_EXPORT __attribute__((visibility("default")))
