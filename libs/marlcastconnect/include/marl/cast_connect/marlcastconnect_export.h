#pragma once

// Marks what libmarlcastconnect.so exports; everything else is hidden.
#define MARLCASTCONNECT_EXPORT __attribute__((visibility("default")))
