#pragma once

// Marks what libmarlcast.so exports; everything else is hidden.
#define MARLCAST_EXPORT __attribute__((visibility("default")))
