/*
 * Keeps the marked functions exported even when the build hides symbols by default.
 */
#pragma once

#define ZXMEMTOOL_EXPORT __attribute__((visibility("default")))
