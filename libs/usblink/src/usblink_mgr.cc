/*
 * Keeps the table of known devices and looks up rows by product or firmware id. LoadXML fills the
 * table from a file, and the lookups hand out copies of matching rows. The table belongs to the
 * process rather than to one manager and has no lock, so load it before other threads search it.
 * Init also connects the USB backend's log to the tracer, and Uninit disconnects it.
 */
#include "usblink/usblink_mgr.h"

#include <pugixml.hpp>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "beamora/os/device_backend.h"
#include "usblink/tracer.h"

namespace NS_USBLINK {

namespace {

constexpr const char* kVersion = "0,1,0,8";

std::vector<std::shared_ptr<USBDeviceCfg>>& Table() {
  // Never freed, so lookups during process exit still find a live table.
  static auto* table = new std::vector<std::shared_ptr<USBDeviceCfg>>();
  return *table;
}

// Cuts the text to fit and ends it with a NUL: a field of 4 stores "abcdef" as "abc". Null text
// gives an empty field.
template <size_t N>
void CopyText(char (&field)[N], const char* text) {
  const size_t length = text ? strnlen(text, N - 1) : 0;
  if (length) std::memcpy(field, text, length);
  field[length] = '\0';
}

// A separate copy, so a result stays valid after LoadXML clears the table.
std::shared_ptr<DevCfgInfo> Info(const USBDeviceCfg& row) {
  auto info = std::make_shared<DevCfgInfo>();
  info->vid = row.vid;
  info->pid = row.pid;
  info->fwid = row.fwid;
  info->interface_num = row.interface_num;
  CopyText(info->name, row.name);
  CopyText(info->desc, row.desc);
  return info;
}

}  // namespace

// The code is the position in this list, so a new kind belongs at the end: "DFU" is 1 and "HID" is
// 8. The match is case-sensitive; unknown or null text gives -1.
int DeviceKindCode(const char* text) {
  static const char* const kinds[] = {"INV", "DFU", "DFU_APP", "DFU_UBL", "DFU_CSR", "CSR", "DBG",
                                      "MCU", "HID", "HID_DFU_CSR", "MCU_LDR", "QCC", "BK", "BK_LDR",
                                      "IMX", "AH",  "AH_RECOVERY", "BULK"};
  if (!text) return -1;
  for (size_t i = 0; i < std::size(kinds); ++i) {
    if (std::strcmp(text, kinds[i]) == 0) return static_cast<int>(i);
  }
  return -1;
}

class UsblinkMgrPrivate {
 public:
  bool initialised = false;
  // The device seam in use stands for the USB library's context.
  std::shared_ptr<beamora::os::DeviceBackend> usbContext;
};

UsblinkMgr::UsblinkMgr() : m_private(new UsblinkMgrPrivate) {}

UsblinkMgr::~UsblinkMgr() { delete m_private; }

// Neither a failed table load nor an absent backend makes this fail; both are only logged. A
// repeated call returns false before touching the table.
bool UsblinkMgr::Init(const char* xmlPath) {
  if (m_private->initialised) {
    USBLINK_LOG(LOG_WARNING, "already init, do not init again");
    return false;
  }
  USBLINK_LOG(LOG_INFO, "init usblink, version:%s", kVersion);
  LoadXML(xmlPath);
  USBLINK_LOG(LOG_ERROR, "libusb set log option");
  // Held until Uninit, so the hook is removed from the same backend it was set on.
  m_private->usbContext = beamora::os::CurrentDeviceBackend();
  if (!m_private->usbContext) {
    USBLINK_LOG(LOG_WARNING, "libusb init failed, ignore");
  } else {
    // libusb's information level.
    m_private->usbContext->Usb().SetLogHook(
        [](int, const char* text) { Tracer::Instance().Print(LOG_NOTICE, "[%s()]:%s", "operator()", text); }, 3);
  }
  m_private->initialised = true;
  return true;
}

bool UsblinkMgr::Init(const wchar_t* xmlPath) {
  char narrow[260] = {};
  if (xmlPath) {
    // Leaves room for the terminator, so at most 259 bytes of path are kept. Text the C locale
    // cannot convert becomes an empty path, while a null path stays null.
    const size_t n = std::wcstombs(narrow, xmlPath, sizeof(narrow) - 1);
    if (n == static_cast<size_t>(-1)) narrow[0] = '\0';
    narrow[sizeof(narrow) - 1] = '\0';
  }
  return Init(xmlPath ? narrow : nullptr);
}

bool UsblinkMgr::Uninit() {
  Tracer::Instance().Print(LOG_INFO, "[%s()]:uninit usblink", "Uninit");
  if (m_private->usbContext) {
    m_private->usbContext->Usb().SetLogHook(nullptr, 0);
    m_private->usbContext.reset();
  }
  return true;
}

std::string UsblinkMgr::GetUsblinkVersion() const { return kVersion; }

// A `vid` of 0 or less matches any vendor, but rows whose own vid is 0 are skipped. Matches are
// appended and the result is the size of `out`: two entries already there plus one match return 3.
int UsblinkMgr::GetDevCfgInfo(int vid, int pid, std::vector<std::shared_ptr<DevCfgInfo>>& out) {
  for (const auto& row : Table()) {
    if (row->vid == 0 || row->pid != static_cast<uint32_t>(pid)) continue;
    if (vid > 0 && row->vid != static_cast<uint32_t>(vid)) continue;
    out.push_back(Info(*row));
  }
  return static_cast<int>(out.size());
}

int UsblinkMgr::GetDevCfgInfo(int fwid, std::vector<std::shared_ptr<DevCfgInfo>>& out) {
  for (const auto& row : Table()) {
    if (row->vid != 0 && row->fwid == fwid) out.push_back(Info(*row));
  }
  return static_cast<int>(out.size());
}

// Counts all rows, including those the lookups skip, so a failed load gives 1.
int UsblinkMgr::GetDevCfgSize() { return static_cast<int>(Table().size()); }

}  // namespace NS_USBLINK

bool LoadXML(const char* path) {
  using namespace NS_USBLINK;
  auto& table = Table();
  table.clear();
  USBLINK_LOG(LOG_INFO, "load devices, path:%s", path ? path : "");
  pugi::xml_document document;
  if (path) document.load_file(path);
  // Judged by whether the document has content, not by the parser's status. The fallback is a
  // single default row.
  if (!path || !document.first_child()) {
    USBLINK_LOG(LOG_INFO, "xml load fail, use default device info");
    table.push_back(std::make_shared<USBDeviceCfg>());
    return false;
  }
  // Each top-level node of the document becomes a row, even one without INFO, which then keeps the
  // struct's defaults.
  for (pugi::xml_node device = document.first_child(); device; device = device.next_sibling()) {
    auto row = std::make_shared<USBDeviceCfg>();
    CopyText(row->name, device.attribute("name").as_string());
    CopyText(row->desc, device.attribute("desc").as_string());
    const pugi::xml_node info = device.child("INFO");
    if (info) {
      row->type = info.attribute("type") ? DeviceKindCode(info.attribute("type").value()) : -1;
      // A missing number reads as 0, which hides the row from lookups when it is the vid.
      // Hexadecimal works too: "0x6993" equals "27027".
      row->vid = info.attribute("vid").as_uint();
      row->pid = info.attribute("pid").as_uint();
      row->pid_dfu = info.attribute("pid_dfu").as_uint();
      row->page = info.attribute("page").as_uint();
      row->page_dfu = info.attribute("page_dfu").as_uint();
      row->fwid = info.attribute("fwid").as_int();
      row->interface_num = info.attribute("interface_num").as_int();
    }
    USBLINK_LOG(LOG_INFO, "USB:%s+0x%04x:0x%04x,%s \n", row->name, row->vid, row->pid, row->desc);
    table.push_back(std::move(row));
  }
  return true;
}
