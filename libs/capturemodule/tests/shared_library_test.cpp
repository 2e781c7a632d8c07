/*
 * Loads the built capture library at run time and looks symbols up by their mangled names: the
 * public entry points must resolve and an internal constructor must not. It then compares the load
 * addresses behind two symbols to tell the library's own code from that of its dependency, and
 * finally calls one factory through the pointer it looked up. The handle has to stay open until
 * that last call is done.
 */
#include <dlfcn.h>

#include <gtest/gtest.h>

#include "zxcapture/video_capture_interface.h"

namespace zrtc::zxcapture {
namespace {

// The shared library exports the contract and nothing of its insides.
TEST(SharedLibraryTest, ExportsTheContractOnly) {
  void* library = dlopen(CAPTUREMODULE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  for (const char* symbol : {
           "_ZN4zrtc9zxcapture19IVideoCaptureSource28CreateCameraCapturerInstanceERPS1_",
           "_ZN4zrtc9zxcapture19IVideoCaptureSource29CreatePictureCapturerInstanceERPS1_",
           "_ZN4zrtc9zxcapture19IVideoCaptureSource26CreateDataCapturerInstanceERPS1_",
           "_ZN4zrtc9zxcapture19IVideoCaptureSource26CreatePostCapturerInstanceERPS1_",
           "_ZN4zrtc9zxcapture19IVideoCaptureSource15DestroyInstanceERPS1_",
           "_ZN4zrtc9zxcapture14SetLogCallbackEPNS0_8ILogSinkE",
           "_ZN4zrtc9zxcapture14zxCapture_InitEPKc",
           "_ZN4zrtc9zxcapture16zxCapture_UninitEPKc",
           "_ZN4zrtc9zxcapture25zxCapture_SetTimeIntervalEi",
           "_ZN4zrtc9zxcapture20zxCapture_GetQualityEPciRi",
           "_ZN4zrtc9zxcapture24IVideoCameraDeviceAccess17EnumCameraDevicesEPNS0_27VideoCameraDeviceDescriptorEiRi",
           "_ZN4zrtc9zxcapture21ICameraDeviceAccessEx17EnumCameraDevicesEPNS0_27VideoCameraDeviceDescriptorEiRii",
       }) {
    EXPECT_NE(dlsym(library, symbol), nullptr) << symbol;
  }
  // Internal classes stay hidden. The toolkit is the process's one
  // librtckit.so, which the handle's lookup reaches as a dependency: the
  // capture library itself defines none of it.
  EXPECT_EQ(dlsym(library, "_ZN4zrtc9zxcapture20CameraCapturerSourceC1Ev"), nullptr);
  // dli_fbase is the base address of the loaded object that contains the given address, so two
  // symbols of the same library give equal values. A null address or a failed dladdr gives null,
  // which the ASSERT on ours catches.
  const auto objectOf = [](void* address) {
    Dl_info info{};
    return address != nullptr && dladdr(address, &info) != 0 ? info.dli_fbase : nullptr;
  };
  void* const ours = objectOf(dlsym(library, "_ZN4zrtc9zxcapture14zxCapture_InitEPKc"));
  ASSERT_NE(ours, nullptr);
  void* const toolkit = dlsym(library, "_ZN3rtc10LogMessage14AddLogToStreamEPNS_7LogSinkENS_15LoggingSeverityE");
  ASSERT_NE(toolkit, nullptr);
  EXPECT_NE(objectOf(toolkit), ours);

  using PostFactory = int (*)(IVideoCaptureSource*&);
  auto create = reinterpret_cast<PostFactory>(
      dlsym(library, "_ZN4zrtc9zxcapture19IVideoCaptureSource26CreatePostCapturerInstanceERPS1_"));
  ASSERT_NE(create, nullptr);
  // Starts as a non-null junk pointer, so the null check below proves that the factory writes its
  // output even when it answers -1.
  IVideoCaptureSource* source = reinterpret_cast<IVideoCaptureSource*>(0x1);
  EXPECT_EQ(create(source), -1);
  EXPECT_EQ(source, nullptr);
  dlclose(library);
}

}  // namespace
}  // namespace zrtc::zxcapture
