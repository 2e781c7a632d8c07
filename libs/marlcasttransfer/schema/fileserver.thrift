// File transfer service of a room host: slices are raw bytes (binary).

namespace cpp Download

struct verify {
  1: i32 offset,
  2: i32 size,
  3: i32 crc32
}

struct fileinfo {
  1: i32 size,
  2: i32 crc32
}

struct downloadInfo {
  1: i32 offset,
  2: i32 size
}

struct dataslice {
  1: i32 offset,
  2: i32 size,
  3: i32 crc32,
  4: binary data
}

service FileServer {
  bool fileverify(1: verify info),
  fileinfo getfileinfo(),
  dataslice getdata(1: i32 offset, 2: i32 size),
  oneway void upload(1: binary data),
  bool verify_upload(1: i32 crc32),
  void finish()
}
