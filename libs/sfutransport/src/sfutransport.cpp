// The shared library is built from sfutransport_core with hidden
// visibility; its exported entry points live with the channel layer.
