#pragma once

// What libremoteinput exports; everything else stays hidden.
#define REMOTEINPUT_EXPORT __attribute__((visibility("default")))
