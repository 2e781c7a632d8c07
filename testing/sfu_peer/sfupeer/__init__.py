"""The independent peer of the media transport: the datagram formats as the
room devices read and write them, and a JSON-lines process around them."""
