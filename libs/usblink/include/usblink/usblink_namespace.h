#pragma once
// The library's namespace, spelled NS_USBLINK in its declarations.
#define NS_USBLINK usblink
