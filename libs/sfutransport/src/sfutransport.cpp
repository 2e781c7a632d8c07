// The shared library is built from sfutransport_core with hidden
// visibility; its exported entry points (IP2PChannelContext::CreateInstance
// and DestroyInstance, P2PGlobalFun::SetLogCallback) live with the channel
// layer.
