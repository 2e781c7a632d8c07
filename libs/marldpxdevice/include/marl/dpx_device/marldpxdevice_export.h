#pragma once

// Marks what libmarldpxdevice.so exports; everything else is hidden.
#define MARLDPXDEVICE_EXPORT __attribute__((visibility("default")))
