/*
 * Answers each call with -1 and leaves the arguments unread.
 */
#include "usblink/os_message_h.h"

int OSMessageH::OnMessage(const void*, int, int) { return -1; }
int OSMessageH::OnReserved1() { return -1; }
int OSMessageH::OnReserved2() { return -1; }
int OSMessageH::OnRelease() { return -1; }
