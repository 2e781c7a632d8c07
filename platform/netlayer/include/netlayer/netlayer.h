/*
 * libnetlayer: a user-space IPv4 network stack over the pod's USB link.
 *
 * Design
 * ------
 * The USB link to the pod is a Unix-domain stream socket. The stack listens on
 * its path; a pod (in tests the pod simulator) plugs in by connecting to it and
 * unplugs by closing it. At most one pod is attached at a time; a second
 * connection is closed at once. The path comes from the configuration file
 * given to vnet_init (line "link=<path>"; '#' starts a comment, other keys are
 * ignored) or, when the file names none, from the environment variable
 * BEAMORA_VNET_LINK. Without a path the stack runs with no link: it starts,
 * offers sockets, and no device event ever comes.
 *
 * Everything that crosses the link is a frame: u32 length of what follows,
 * u8 type, payload; integers big-endian, addresses as u32 with the first
 * dotted byte most significant, frames at most 65600 bytes.
 *   0x01 ATTACH        pod->stack  u32 dev_id, u32 link, u32 vid|pid<<16, u16 usage page
 *   0x02 DETACH        pod->stack  u32 dev_id (the pod then closes the link)
 *   0x03 DHCP_REQUEST  stack->pod  u32 dev_id, u8 has_mac, u8 mac[6]
 *   0x04 DHCP_ACK      pod->stack  u32 dev_id, u32 local, u32 server, u32 gateway, u32 mask
 *   0x05 DHCP_RELEASE  stack->pod  u32 dev_id
 *   0x06 STATIC_ADDR   stack->pod  u32 dev_id, u32 local, u32 router, u32 mask, u32 pod
 *   0x10 CONNECT       both        u32 cid, u32 src, u16 sport, u32 dst, u16 dport
 *   0x11 ACCEPT        both        u32 cid
 *   0x12 REFUSE        both        u32 cid
 *   0x13 DATA          both        u32 cid, bytes (at most 16384)
 *   0x14 FIN           both        u32 cid (sender writes no more)
 *   0x15 RESET         both        u32 cid (connection aborted)
 *   0x16 CREDIT        both        u32 cid, u32 bytes the receiver consumed
 *   0x20 DATAGRAM      both        u32 src, u16 sport, u32 dst, u16 dport, bytes
 * A stream connection is named by the cid its opener chose (the stack's have
 * the top bit clear, the pod's set). Each direction may have at most 262144
 * bytes unconsumed by the receiver; CREDIT gives them back, so a sender
 * blocks instead of flooding. DATA for an unknown cid is answered by RESET.
 *
 * Address model: the pod is the computer's only neighbour and its router, so
 * every packet the stack sends goes over the link, whatever its destination.
 * The computer has one address, set by the DHCP client (DHCP_ACK) or by
 * vnet_set_static_ip; before that, and after the device is gone, it has none
 * (connect/sendto: ENETUNREACH, bind to a non-zero address: EADDRNOTAVAIL,
 * nobody can connect in). Incoming connections and datagrams are delivered by
 * destination port to sockets bound to that port and to the computer's
 * address or to any address; datagrams to a multicast group only to sockets
 * that joined it; to 255.255.255.255 to sockets bound to any address. Peer
 * names are the virtual addresses the pod side used. When the link goes,
 * every stream connection is reset; listeners and datagram sockets stay.
 *
 * Descriptors are 3 to 66 (64 sockets), the lowest free one first, so a number
 * is reused as soon as it is closed. Failures answer a negative value and set
 * errno (the thread's errno, with the host's values).
 *
 * Threads: every call may be made from any thread, except vnet_exit from the
 * event handler. The event handler runs on the stack's own event thread, one
 * event at a time in the order they happened; it may call any function here
 * but vnet_exit. vnet_exit stops the threads, closes every socket (calls
 * blocked in them return -1 with errno ENETDOWN; later calls on the old
 * descriptors EBADF) and closes the link; it raises no event.
 */
#ifndef NETLAYER_NETLAYER_H
#define NETLAYER_NETLAYER_H

#include <stddef.h>
#include <stdint.h>

#if defined(NETLAYER_BUILDING)
#define NETLAYER_EXPORT __attribute__((visibility("default")))
#else
#define NETLAYER_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Families, types, protocols. */
#define VNET_AF_INET 2
#define VNET_SOCK_STREAM 1
#define VNET_SOCK_DGRAM 2
#define VNET_IPPROTO_IP 0
#define VNET_IPPROTO_TCP 6
#define VNET_IPPROTO_UDP 17
#define VNET_INADDR_ANY ((uint32_t)0x00000000)
#define VNET_INADDR_BROADCAST ((uint32_t)0xffffffff)
#define VNET_INADDR_NONE ((uint32_t)0xffffffff)

/* Socket options: level VNET_SOL_SOCKET. */
#define VNET_SOL_SOCKET 0xfff
#define VNET_SO_REUSEADDR 0x0004  /* int */
#define VNET_SO_KEEPALIVE 0x0008  /* int, accepted and ignored */
#define VNET_SO_BROADCAST 0x0020  /* int, accepted and ignored */
#define VNET_SO_SNDBUF 0x1001     /* int, accepted and ignored */
#define VNET_SO_RCVBUF 0x1002     /* int, accepted and ignored */
#define VNET_SO_SNDTIMEO 0x1005   /* struct vnet_timeval: bounds send, connect */
#define VNET_SO_RCVTIMEO 0x1006   /* struct vnet_timeval: bounds recv, accept */
#define VNET_SO_ERROR 0x1007      /* int, get only: pending error, cleared */
#define VNET_SO_TYPE 0x1008       /* int, get only */
/* Level VNET_IPPROTO_IP. */
#define VNET_IP_TTL 2               /* int, accepted and ignored */
#define VNET_IP_ADD_MEMBERSHIP 3    /* struct vnet_ip_mreq */
#define VNET_IP_DROP_MEMBERSHIP 4   /* struct vnet_ip_mreq */
#define VNET_IP_MULTICAST_TTL 5     /* int or u8, accepted and ignored */
#define VNET_IP_MULTICAST_IF 6      /* struct vnet_in_addr, accepted and ignored */
#define VNET_IP_MULTICAST_LOOP 7    /* int or u8, accepted and ignored */
/* Level VNET_IPPROTO_TCP. */
#define VNET_TCP_NODELAY 1          /* int, accepted (frames are never delayed) */

/* recv/send flags. */
#define VNET_MSG_PEEK 0x02
#define VNET_MSG_DONTWAIT 0x40

/* vnet_shutdown directions. */
#define VNET_SHUT_RD 0
#define VNET_SHUT_WR 1
#define VNET_SHUT_RDWR 2

typedef uint32_t vnet_socklen_t;

struct vnet_in_addr {
  uint32_t s_addr; /* network byte order */
};

/* 16 bytes: length byte (not used), family, port and address in network
   byte order, 8 zero bytes. */
struct vnet_sockaddr_in {
  uint8_t sin_len;
  uint8_t sin_family;
  uint16_t sin_port;
  struct vnet_in_addr sin_addr;
  uint8_t sin_zero[8];
};

struct vnet_sockaddr {
  uint8_t sa_len;
  uint8_t sa_family;
  uint8_t sa_data[14];
};

struct vnet_ip_mreq {
  struct vnet_in_addr imr_multiaddr;
  struct vnet_in_addr imr_interface;
};

struct vnet_timeval {
  long tv_sec;
  long tv_usec;
};

/* Descriptor set of vnet_select: bit (d - 3) stands for descriptor d, bit 0
   being the lowest bit of byte 0. Only descriptors 3 to 66 fit; the macros
   ignore others. */
#define VNET_FD_FIRST 3
#define VNET_FD_SETSIZE 64
typedef struct vnet_fd_set {
  uint8_t fd_bits[VNET_FD_SETSIZE / 8];
} vnet_fd_set;

#define VNET_FD_IN_RANGE(d) ((d) >= VNET_FD_FIRST && (d) < VNET_FD_FIRST + VNET_FD_SETSIZE)
#define VNET_FD_BYTE_(d) (((unsigned)(d) - VNET_FD_FIRST) / 8u)
#define VNET_FD_MASK_(d) ((uint8_t)(1u << (((unsigned)(d) - VNET_FD_FIRST) % 8u)))
#define VNET_FD_ZERO(set)                                           \
  do {                                                              \
    for (int vnet_i_ = 0; vnet_i_ < VNET_FD_SETSIZE / 8; ++vnet_i_) \
      (set)->fd_bits[vnet_i_] = 0;                                  \
  } while (0)
#define VNET_FD_SET(d, set)                                              \
  do {                                                                   \
    if (VNET_FD_IN_RANGE(d)) (set)->fd_bits[VNET_FD_BYTE_(d)] |= VNET_FD_MASK_(d); \
  } while (0)
#define VNET_FD_CLR(d, set)                                                        \
  do {                                                                             \
    if (VNET_FD_IN_RANGE(d)) (set)->fd_bits[VNET_FD_BYTE_(d)] &= (uint8_t)~VNET_FD_MASK_(d); \
  } while (0)
#define VNET_FD_ISSET(d, set) (VNET_FD_IN_RANGE(d) && ((set)->fd_bits[VNET_FD_BYTE_(d)] & VNET_FD_MASK_(d)) != 0)

/* One USB device the stack may run on: vendor id in the low half of id,
   product id in the high half. */
typedef struct vnet_device {
  const char* name;
  uint32_t id;
  uint16_t usage_page;
} vnet_device;

/* Events of the stack. */
#define VNET_EVENT_DEVICE_CONNECTED 1    /* dev_id, link (non-zero) */
#define VNET_EVENT_ADDRESS_CHANGED 2     /* dev_id, name, addresses, mac */
#define VNET_EVENT_DEVICE_DISCONNECTED 3 /* dev_id */

typedef struct vnet_event {
  int type;
  int dev_id;
  uint32_t link;
  /* Name of the device-list entry the pod matched, zero-padded, not
     necessarily zero-terminated. */
  char name[8];
  uint32_t local_addr;   /* network byte order */
  uint32_t server_addr;  /* DHCP server, or the pod address of static set-up */
  uint32_t gateway_addr;
  uint32_t netmask;
  uint8_t mac[6];        /* this computer's hardware address on the link */
} vnet_event;

/* Called on the stack's event thread; event is valid during the call only. */
typedef void (*vnet_event_handler)(const vnet_event* event, void* user);

/* Starts the stack: reads cfg_file (NULL or "" for none), keeps a copy of the
   device list (a pod is attached only when its vid, pid and usage page match
   an entry and it announces a non-zero link value; otherwise its link is
   closed) and the handler. 0 on success; -1 with errno: EALREADY when the
   stack runs, EINVAL for a bad list, the file's error, or the link path's
   (EADDRINUSE when another stack listens on it). */
NETLAYER_EXPORT int vnet_init(const char* cfg_file, const vnet_device* devices, int count,
                              vnet_event_handler handler, void* user);
/* Stops the stack (see the threads note above). 0; -1 with errno EDEADLK on
   the event thread. Nothing to do when it is not running. */
NETLAYER_EXPORT int vnet_exit(void);

/* Starts the DHCP client on the attached device. mac: NULL, or the 6 bytes
   sent as the client's MAC option, which then also becomes the computer's
   hardware address on the link. Requests are repeated every 2 s until the pod
   answers or vnet_dhcp_stop. 0; -1 with errno ENODEV when no such device. */
NETLAYER_EXPORT int vnet_dhcp_start(int dev_id, const uint8_t* mac);
/* Stops the client and releases the address (no event). 0 also when it was
   not running or the device is gone; -1 with ENETDOWN when the stack is not. */
NETLAYER_EXPORT int vnet_dhcp_stop(int dev_id);
/* Sets static addresses (network byte order) in place of DHCP: stops DHCP,
   tells the pod, and raises VNET_EVENT_ADDRESS_CHANGED with server = pod.
   -1 with errno EINVAL unless local, router and mask are all non-zero (nothing
   changes then), ENODEV when no such device. */
NETLAYER_EXPORT int vnet_set_static_ip(int dev_id, uint32_t local, uint32_t router, uint32_t mask,
                                       uint32_t pod);

/* BSD-like sockets. Blocking calls wait until done, the socket's time-out,
   the socket's close or vnet_exit. */
NETLAYER_EXPORT int vnet_socket(int family, int type, int protocol);
NETLAYER_EXPORT int vnet_setsockopt(int s, int level, int optname, const void* optval, vnet_socklen_t optlen);
NETLAYER_EXPORT int vnet_getsockopt(int s, int level, int optname, void* optval, vnet_socklen_t* optlen);
NETLAYER_EXPORT int vnet_bind(int s, const struct vnet_sockaddr* addr, vnet_socklen_t addrlen);
NETLAYER_EXPORT int vnet_listen(int s, int backlog);
NETLAYER_EXPORT int vnet_accept(int s, struct vnet_sockaddr* addr, vnet_socklen_t* addrlen);
NETLAYER_EXPORT int vnet_connect(int s, const struct vnet_sockaddr* addr, vnet_socklen_t addrlen);
NETLAYER_EXPORT int vnet_recv(int s, void* buf, size_t len, int flags);
NETLAYER_EXPORT int vnet_recvfrom(int s, void* buf, size_t len, int flags, struct vnet_sockaddr* from,
                                  vnet_socklen_t* fromlen);
NETLAYER_EXPORT int vnet_send(int s, const void* buf, size_t len, int flags);
NETLAYER_EXPORT int vnet_sendto(int s, const void* buf, size_t len, int flags, const struct vnet_sockaddr* to,
                                vnet_socklen_t tolen);
NETLAYER_EXPORT int vnet_read(int s, void* buf, size_t len);
NETLAYER_EXPORT int vnet_write(int s, const void* buf, size_t len);
/* nfds: highest descriptor + 1. Sets are replaced by the ready descriptors.
   timeout NULL waits without limit. Count of ready descriptors, 0 on time-out,
   -1 with errno (EBADF for a set descriptor that is not open). */
NETLAYER_EXPORT int vnet_select(int nfds, vnet_fd_set* readfds, vnet_fd_set* writefds, vnet_fd_set* exceptfds,
                                struct vnet_timeval* timeout);
NETLAYER_EXPORT int vnet_getpeername(int s, struct vnet_sockaddr* name, vnet_socklen_t* namelen);
NETLAYER_EXPORT int vnet_getsockname(int s, struct vnet_sockaddr* name, vnet_socklen_t* namelen);
NETLAYER_EXPORT int vnet_shutdown(int s, int how);
NETLAYER_EXPORT int vnet_closesocket(int s);

NETLAYER_EXPORT uint16_t vnet_htons(uint16_t v);
NETLAYER_EXPORT uint16_t vnet_ntohs(uint16_t v);
NETLAYER_EXPORT uint32_t vnet_htonl(uint32_t v);
NETLAYER_EXPORT uint32_t vnet_ntohl(uint32_t v);
/* Dotted text to an address in network byte order; VNET_INADDR_NONE when the
   text is no dotted IPv4 address. */
NETLAYER_EXPORT uint32_t vnet_inet_addr(const char* cp);
/* Dotted text of the address in a buffer of the calling thread, valid until
   its next call. */
NETLAYER_EXPORT char* vnet_inet_ntoa(struct vnet_in_addr in);

#ifdef __cplusplus
}
#endif

#endif
