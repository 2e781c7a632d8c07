#pragma once
// libruzeridir: the pod's own USB protocol (frames in 1024-byte HID reports,
// socket tunnels through the pod, pod commands and events).
//
// Every int result is 0 or one of the fixed numbers below, whatever errno
// the host uses. Callbacks run on the library's threads and must not block
// for long: they carry the pods' traffic.

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>

#if defined(RUZERIDIR_BUILD)
#define GG_API __attribute__((visibility("default")))
#else
#define GG_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define GG_ENONE (-1)      /* not offered, or no such device */
#define GG_EIO (-5)        /* transmission failed, tunnel or loop broken */
#define GG_ENOMEM (-12)    /* out of memory */
#define GG_EFAULT (-14)    /* the pod did not answer or refused; bad handle */
#define GG_ENODEV (-19)    /* no pod, tunnel, loop or channel with that id */
#define GG_EINVAL (-22)    /* bad argument */
#define GG_ETIMEDOUT (-60) /* a wait timed out */

/* Event ids. */
enum {
  GG_EVENTID_SYS_READY = 0,
  GG_EVENTID_SYS_REBOOTING = 1,
  GG_EVENTID_SYS_DISCONNECT = 2,
  GG_EVENTID_SYS_CONNECT = 3,
  GG_EVENTID_NET_DISCONNECT = 10,
  GG_EVENTID_NET_CONNECTED = 11,
  GG_EVENTID_NET_BANDWIDTH = 13,
  GG_EVENTID_ROM_START = 20,
  GG_EVENTID_ROM_CHECK = 21,
  GG_EVENTID_ROM_INSTALL = 22,
  GG_EVENTID_KEYPAD = 30,
  GG_EVENTID_SOCK = 40,
  GG_EVENTID_BYODMODE_OPEN = 50,
  GG_EVENTID_BYODMODE_CLOSE = 51,
  GG_EVENTID_BYODMODE_DISABLE = 52,
  GG_EVENTID_BYODMODE_UNSUPPORT = 53,
  GG_EVENTID_USB_SEND_ERR = 256,
  GG_EVENTID_USB_SUB_TIMEOUT = 257,
  GG_EVENTID_USB_RES_TIMEOUT = 258,
  GG_EVENTID_SOK_CREATE_ERR = 0x10100
};

/* Frame types. */
enum {
  GG_RAWDATA = 0, GG_SOCKOPEN = 1, GG_SOCKCLOSE = 2, GG_SOCKCTRL = 3, GG_SOCKDATA = 4,
  GG_LEDSET = 10, GG_LEDGET = 11, GG_UPGRADE = 12, GG_REBOOT = 13,
  GG_FILEOPEN = 20, GG_FILECLOSE = 21, GG_FILEDATA = 22,
  GG_SYSINFO = 30, GG_SYSCLR = 31, GG_SYSSET = 32, GG_SYSCMD = 33, GG_CMDOUT = 34,
  GG_WIFIINFO = 40, GG_WIFION = 41, GG_WIFIOFF = 42, GG_WIFIDIAG = 43,
  GG_ERRFLAGSET = 44, GG_ERRFLAGGET = 45, GG_FACTRESET = 46, GG_ENVSET = 47, GG_ENVGET = 48,
  GG_DEVDINFO = 49, GG_BYODSET = 50, GG_BYODGET = 51, GG_UPGCHECK = 52, GG_EVENT = 100
};

/* Frame flags. */
enum { GG_F_LOOP = 0x01, GG_F_LONG = 0x08, GG_F_REPLY = 0x20, GG_F_FILE = 0x40 };

/* What an event callback receives. */
typedef struct gg_event {
  uint32_t id;
  uint32_t size;  /* the pod event's size; 0 for events the library makes */
  uint32_t devid;
  uint32_t value1;
  uint32_t value2;
} gg_event_t;

typedef void (*gg_event_cb)(void* user, const gg_event_t* event);
/* (user, bytes, count) per message; (user, NULL, 0) when the pod closed the
   tunnel, (user, NULL, -1) when it broke. */
typedef void (*gg_recv_cb)(void* user, const uint8_t* data, int length);
typedef void (*gg_sent_cb)(void* user, int result);

/* ---- base ---- */
GG_API int gbase_log_set(int area, int level);
GG_API int gbase_log_get(int area);
GG_API int gbase_log_open(int kind, const char* path);
GG_API int gbase_init(void);
GG_API void gbase_exit(void);
GG_API int gbase_evt_register(gg_event_cb callback, void* user);
GG_API void gbase_evt_canceler(gg_event_cb callback);
GG_API const char* gbase_version(void);
GG_API const char* gbase_build(void);

/* ---- tunnels: params are four words (type, pod port, device id, option) ---- */
GG_API int ghigh_create(void** handle, const uint32_t* params, void* user, gg_recv_cb callback);
GG_API int ghigh_create2(void** handle, const uint32_t* params, void* user, gg_recv_cb callback);
GG_API void ghigh_destry(void* handle);
GG_API void ghigh_destry2(void* handle);
GG_API int ghigh_send(void* handle, const void* data, int length, gg_sent_cb sent);
GG_API int ghigh_send2(void* handle, const void* data, int length, gg_sent_cb sent);
GG_API int _ghigh_send(void* handle, const void* data, int length, int kind, gg_sent_cb sent);
GG_API int ghigh_recv(void* handle, void* buffer, int size, int timeoutMs);
GG_API int ghigh_stat(void);

/* ---- loops ---- */
GG_API int gmisc_loop_open(int devid, uint32_t loopid, void* user, gg_recv_cb callback);
GG_API int gmisc_loop_close(int devid, uint32_t loopid);
GG_API int gmisc_loop_send(int devid, uint32_t loopid, const void* data, int length, gg_sent_cb sent);

/* ---- pod commands ---- */
GG_API int gmisc_led_set(int devid, uint32_t led, uint32_t mode, uint32_t value, uint32_t value2);
GG_API int gmisc_led_get(int devid, uint32_t led, uint32_t* mode, uint32_t* value, uint32_t* value2);
GG_API int gmisc_upgrade(int devid, const char* image);
GG_API int gmisc_upgrade_check(int devid, const char* image, uint32_t* value);
GG_API int gmisc_mac(int devid, char* out);
GG_API int gmisc_devip(int devid, char* out);
GG_API int gmisc_hstip(int devid, char* out);
GG_API int gmisc_swver(int devid, char* out);
GG_API int gmisc_hwver(int devid, char* out);
GG_API int gmisc_sn(int devid, char* out);
GG_API int gmisc_errflag_get(int devid, uint32_t* flag);
GG_API int gmisc_devdinfo(int devid, const char* key, uint32_t service, uint32_t option, uint8_t* info);
GG_API int gmisc_env_set(int devid, uint32_t kind, const char* name, const char* value);
GG_API int gmisc_env_get(int devid, uint32_t kind, const char* name, char* value);
GG_API int gmisc_reboot(int devid, uint32_t timeout);
GG_API int gmisc_runcmd(int devid, char* output, int size, const char* command);
GG_API int gmisc_file_push(int devid, const char* podPath, const char* localPath);
GG_API int gmisc_file_pull(int devid, const char* localPath, const char* podPath);
GG_API int gmisc_file_push2(int devid, const char* podPath, const void* data, int length);
GG_API int gmisc_file_pull2(int devid, const char* podPath, void* user, gg_recv_cb callback);
GG_API int gmisc_factory_reset(int devid);
GG_API int gmisc_bootram(int devid);
GG_API int gmisc_wifiinfo(int devid, uint8_t* info);
GG_API int gmisc_wificonn_set(int devid, int on);
GG_API int gmisc_wifidiag_get(int devid, uint8_t* info);
GG_API int gmisc_byodmode_set(int devid, uint32_t state);
GG_API int gmisc_byodmode_get(int devid);

/* ---- USB ---- */
GG_API int gmisc_get_location(int devid, char* buffer, int size);
GG_API int gmisc_hid_scan_dev(void);
GG_API extern uint32_t config_use_setupcid;
GG_API extern uint32_t config_use_transcid;
/* Pod frames with a bad data CRC break their tunnel or transfer instead of
   being delivered (1, the default); 0 logs them and delivers. */
GG_API extern uint32_t config_strict_checks;

typedef struct hid_context hid_context_t;
GG_API hid_context_t* hid_open(uint16_t vendor, uint16_t product, const char* serial, int* type);
GG_API int hid_write(hid_context_t* context, const uint8_t* data, size_t length);
GG_API int hid_read_timeout(hid_context_t* context, uint8_t* buffer, size_t size, int ms);
GG_API void hid_close(hid_context_t* context);
GG_API int hid_get_report_length(hid_context_t* context);
GG_API int hid_get_location(hid_context_t* context, char* buffer, int size);

typedef struct husb_slot husb_slot_t;
typedef struct usbio_chain usbio_chain_t;
GG_API int husb_setup(uintptr_t value);
GG_API void husb_close(void);
GG_API int husb_send(husb_slot_t* slot, int kind, usbio_chain_t* chain);
GG_API usbio_chain_t* husb_hwalloc(husb_slot_t* slot, int kind, int total, int headerLength);
GG_API void husb_hwfree(husb_slot_t* slot, int kind, usbio_chain_t* chain);
GG_API int husb_get_location(int devid, char* buffer, int size);
GG_API int husb_dev_alive(int devid);

/* A transmit chain: frames of one report each, walked with these. */
GG_API int usbio_chain_count(const usbio_chain_t* chain);
GG_API uint8_t* usbio_chain_frame(usbio_chain_t* chain, int index);

/* ---- work layer ---- */
GG_API uint32_t xcrc32(uint32_t seed, const void* data, size_t length);
GG_API uint16_t xsum16(uint16_t seed, const void* data, size_t length);
GG_API uint16_t global_seq_inc(void);
GG_API uint16_t global_seq_inc2(void);
GG_API int hwork_init(void);
GG_API int hwork_exit(void);
GG_API int hwork_dev_notify(void* usb, int devid, husb_slot_t* slot, int connect, int kind);
GG_API int hwork_dev_ready(int devid, int connected);
GG_API int hwork_dev_recvtask(void* usb, int devid, int kind, const uint8_t* frame, int length);
GG_API int hwork_req_ack(int devid, const uint8_t* frame, const uint8_t* payload, int length);
GG_API int hwork_dev_sn_temp_save(const char* serial);
GG_API int hwork_event_register(gg_event_cb callback, void* user);
GG_API void hwork_event_canceler(gg_event_cb callback);
GG_API void hwork_event_distribute(int devid, uint32_t eventId);
GG_API int hwork_sysinfo_get(int devid, uint8_t* info);
GG_API int hwork_sys_clr(int devid, uint32_t mask);
GG_API int hwork_sys_set(int devid, uint32_t mask);
GG_API int hwork_errflag_set(int devid, uint32_t flag);
GG_API int hwork_mac(int devid, char* out);
GG_API int hwork_devip(int devid, char* out);
GG_API int hwork_hstip(int devid, char* out);
GG_API int hwork_swver(int devid, char* out);
GG_API int hwork_hwver(int devid, char* out);
GG_API int hwork_sn(int devid, char* out);
GG_API uint32_t hwork_sock_open(int devid, uint32_t type, uint32_t port, void* user, int kind, gg_recv_cb callback,
                                uint32_t option);
GG_API int hwork_sock_close(int devid, uint32_t handle, int kind);
GG_API int hwork_sock_send(int devid, uint32_t handle, const void* data, int length, int kind, gg_sent_cb sent);
GG_API int hwork_sock_recv(int devid, uint32_t handle, void* buffer, int size, int timeoutMs);

/* ---- support ---- */
GG_API int gagt_log_init(const char* tag, int kind, int flags, const char* path);
GG_API int gagt_log_exit(void);
GG_API int gagt_log_open(int kind, const char* path);
GG_API int gagt_log_set(int area, int level);
GG_API int gagt_log_set2(const char* area, int level);
GG_API int gagt_log_get(int area);
GG_API const char* gagt_log_name(int area);
GG_API void gagt_log(int area, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
GG_API void gagt_vlog(int area, int level, const char* format, va_list args);

GG_API void* heap_mallocx(size_t size, const char* tag, int line);
GG_API void* heap_callocx(size_t count, size_t size, const char* tag, int line);
GG_API char* heap_strdupx(const char* text, const char* tag, int line);
GG_API void* heap_reallocx(void* block, size_t size, const char* tag, int line);
GG_API void heap_freex(void* block, const char* tag, int line);
GG_API void heap_show(void);

typedef struct vmem_pool vmem_pool_t;
GG_API int vmem_init(vmem_pool_t** out, size_t nominal);
GG_API void vmem_exit(vmem_pool_t* pool);
GG_API void* vmem_get(vmem_pool_t* pool, size_t size);
GG_API void vmem_put(vmem_pool_t* pool, void* block);

typedef struct gg_spin gg_spin_t;
typedef struct gg_mutx gg_mutx_t;
typedef struct gg_wait gg_wait_t;
GG_API int spin_create(gg_spin_t** out);
GG_API void spin_destroy(gg_spin_t* lock);
GG_API int spin_lock(gg_spin_t* lock);
GG_API int spin_unlock(gg_spin_t* lock);
GG_API int mutx_create(gg_mutx_t** out);
GG_API void mutx_destroy(gg_mutx_t* mutex);
GG_API int mutx_lock(gg_mutx_t* mutex);
GG_API int mutx_unlock(gg_mutx_t* mutex);
GG_API int wait_create(gg_wait_t** out);
GG_API int wait_destroy(gg_wait_t* wait);
GG_API int wait_post(gg_wait_t* wait);
GG_API int wait_wait(gg_wait_t* wait);
GG_API int wait_wait_timeout(gg_wait_t* wait, int ms);

typedef struct tsklet tsklet_t;
GG_API int tsklet_create(tsklet_t** out, void* (*function)(void*), void* argument, int stackSize, int ignored);
GG_API void tsklet_destroy(tsklet_t* tasklet);

GG_API int did_get(void);
GG_API void did_put(int id);

GG_API int profile_read_str(const char* file, const char* section, const char* key, char* out, int size,
                            const char* defaultValue);
GG_API int profile_read_int(const char* file, const char* section, const char* key, int defaultValue);
GG_API int profile_write_str(const char* file, const char* section, const char* key, const char* value);
GG_API int profile_write_int(const char* file, const char* section, const char* key, int value);

GG_API long long file_bytes(const char* path);
GG_API int file_exist(const char* path);
GG_API int file_block(int fd, int blocking);
GG_API double timeval_2ms(const struct timeval* from, const struct timeval* to);
GG_API long long timeval_2us(const struct timeval* from, const struct timeval* to);

typedef int (*console_cb)(void* context, int argc, char** argv);
typedef struct console_entry {
  int minWords;
  console_cb callback;
  const char* name;
  const char* help;
} console_entry_t;
GG_API int console_run(void* context, const char* prompt, const console_entry_t* table, int count);
GG_API int console_exe(void* context, const console_entry_t* table, int count, int argc, char** argv);

#ifdef __cplusplus
}
#endif
