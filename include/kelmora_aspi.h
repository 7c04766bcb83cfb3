/* SPDX-License-Identifier: MIT */
/*
 * ASPI for Win32 request blocks and constants, as the published ASPI
 * interface lays them out (byte-packed; pointers at native width).
 *
 * POSIX convention for ASPI layers used by kelmora on Linux:
 * - "FROGASPI.DLL" is looked up as libfrogaspi.so and "WNASPI32.DLL" as
 *   libwnaspi32.so through the dynamic loader's normal search, so an
 *   already loaded module of that soname is reused and LD_LIBRARY_PATH
 *   works as for any library. Where neither loads, the library loads
 *   libwnaspi32.so from its own folder by its full path.
 * - The entry points keep their names and C linkage; DWORD is a 32-bit
 *   unsigned integer.
 * - For a request with SRB_EVENT_NOTIFY, SRB_PostProc points to an event
 *   object whose first member is a function pointer
 *   void (*signal)(void *event). A layer that returns SS_PENDING completes
 *   the request later by writing its status fields and sense, then calls
 *   signal with the event pointer, once. A layer that completes within the
 *   call returns another status and signals nothing.
 *
 * A layer may say how it completes its requests through one more entry
 * point, DWORD KelmoraLayerTraits(void), read once at start-up. Its bits:
 * - KELMORA_LAYER_COMPLETES_IN_CALL: every request has ended, and the layer
 *   holds none of its memory, when SendASPI32Command returns; the caller may
 *   then hand it its own buffers.
 * - KELMORA_LAYER_SIGNALS_ONLY_PENDING: the layer signals a request's event
 *   only after answering it SS_PENDING.
 * A layer without the entry point promises neither.
 */
#ifndef KELMORA_ASPI_H
#define KELMORA_ASPI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t BYTE;
typedef uint16_t WORD;
#if defined(_WIN32)
/* The same type as <windows.h> gives DWORD (32 bits there), so a program can
 * include both headers in either order. */
typedef unsigned long DWORD;
/* The entry points' calling convention, as ASPI for Win32 declares them. */
#define ASPI_CALL __cdecl
#else
typedef uint32_t DWORD;
#define ASPI_CALL
#endif

/* Request kinds (SRB_Cmd) */
#define SC_HA_INQUIRY 0x00
#define SC_GET_DEV_TYPE 0x01
#define SC_EXEC_SCSI_CMD 0x02
#define SC_ABORT_SRB 0x03
#define SC_RESET_DEV 0x04
#define SC_GET_DISK_INFO 0x06
#define SC_RESCAN_SCSI_BUS 0x07
#define SC_GETSET_TIMEOUTS 0x08

/* Request status (SRB_Status and SendASPI32Command results) */
#define SS_PENDING 0x00
#define SS_COMP 0x01
#define SS_ABORTED 0x02
#define SS_ABORT_FAIL 0x03
#define SS_ERR 0x04
#define SS_INVALID_CMD 0x80
#define SS_INVALID_HA 0x81
#define SS_NO_DEVICE 0x82
#define SS_INVALID_SRB 0xE0
#define SS_OLD_MANAGER 0xE1
#define SS_BUFFER_ALIGN 0xE1
#define SS_ILLEGAL_MODE 0xE2
#define SS_NO_ASPI 0xE3
#define SS_FAILED_INIT 0xE4
#define SS_ASPI_IS_BUSY 0xE5
#define SS_BUFFER_TO_BIG 0xE6
#define SS_MISMATCHED_COMPONENTS 0xE7
#define SS_NO_ADAPTERS 0xE8
#define SS_INSUFFICIENT_RESOURCES 0xE9
#define SS_ASPI_IS_SHUTDOWN 0xEA
#define SS_BAD_INSTALL 0xEB

/* Request flags (SRB_Flags) */
#define SRB_POSTING 0x01
#define SRB_ENABLE_RESIDUAL_COUNT 0x04
#define SRB_DIR_IN 0x08
#define SRB_DIR_OUT 0x10
#define SRB_EVENT_NOTIFY 0x40

#define SENSE_LEN 14

/* Host adapter status (SRB_HaStat) */
#define HASTAT_OK 0x00
#define HASTAT_TIMEOUT 0x09
#define HASTAT_COMMAND_TIMEOUT 0x0B
#define HASTAT_MESSAGE_REJECT 0x0D
#define HASTAT_BUS_RESET 0x0E
#define HASTAT_PARITY_ERROR 0x0F
#define HASTAT_REQUEST_SENSE_FAILED 0x10
#define HASTAT_SEL_TO 0x11
#define HASTAT_DO_DU 0x12
#define HASTAT_BUS_FREE 0x13
#define HASTAT_PHASE_ERR 0x14

/* Target status (SRB_TargStat) */
#define STATUS_GOOD 0x00
#define STATUS_CHKCOND 0x02
#define STATUS_CONDMET 0x04
#define STATUS_BUSY 0x08
#define STATUS_RESCONF 0x18

#pragma pack(push, 1)

typedef struct {
    BYTE SRB_Cmd;
    BYTE SRB_Status;
    BYTE SRB_HaId;
    BYTE SRB_Flags;
    DWORD SRB_Hdr_Rsvd;
    BYTE SRB_Target;
    BYTE SRB_Lun;
    WORD SRB_Rsvd1;
    DWORD SRB_BufLen;
    BYTE *SRB_BufPointer;
    BYTE SRB_SenseLen;
    BYTE SRB_CDBLen;
    BYTE SRB_HaStat;
    BYTE SRB_TargStat;
    void *SRB_PostProc;
    BYTE SRB_Rsvd2[20];
    BYTE CDBByte[16];
    BYTE SenseArea[SENSE_LEN + 2];
} SRB_ExecSCSICmd;

/* HA_Unique: bytes 0-1 the buffer alignment mask, byte 2 bit 1 residual
 * counts supported, byte 3 the number of targets, bytes 4-7 the largest
 * transfer in bytes. */
typedef struct {
    BYTE SRB_Cmd;
    BYTE SRB_Status;
    BYTE SRB_HaId;
    BYTE SRB_Flags;
    DWORD SRB_Hdr_Rsvd;
    BYTE HA_Count;
    BYTE HA_SCSI_ID;
    BYTE HA_ManagerId[16];
    BYTE HA_Identifier[16];
    BYTE HA_Unique[16];
    WORD HA_Rsvd1;
} SRB_HAInquiry;

typedef struct {
    BYTE SRB_Cmd;
    BYTE SRB_Status;
    BYTE SRB_HaId;
    BYTE SRB_Flags;
    DWORD SRB_Hdr_Rsvd;
    BYTE SRB_Target;
    BYTE SRB_Lun;
    BYTE SRB_DeviceType;
    BYTE SRB_Rsvd1;
} SRB_GDEVBlock;

typedef struct {
    BYTE SRB_Cmd;
    BYTE SRB_Status;
    BYTE SRB_HaId;
    BYTE SRB_Flags;
    DWORD SRB_Hdr_Rsvd;
    BYTE SRB_Target;
    BYTE SRB_Lun;
    DWORD SRB_Timeout;
} SRB_GetSetTimeouts;

typedef struct {
    BYTE SRB_Cmd;
    BYTE SRB_Status;
    BYTE SRB_HaId;
    BYTE SRB_Flags;
    DWORD SRB_Hdr_Rsvd;
    void *SRB_ToAbort;
} SRB_Abort;

/* Common header, enough to tell the request kinds apart. */
typedef struct {
    BYTE SRB_Cmd;
    BYTE SRB_Status;
    BYTE SRB_HaId;
    BYTE SRB_Flags;
    DWORD SRB_Hdr_Rsvd;
} SRB_Header;

#pragma pack(pop)

/* Layers rely on these layouts to the byte: P is the width of a pointer. */
#if defined(__cplusplus)
#define KELMORA_LAYOUT_ASSERT(holds, what) static_assert(holds, what)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define KELMORA_LAYOUT_ASSERT(holds, what) _Static_assert(holds, what)
#else
/* Before C11: an array of negative size when the layout does not hold. */
#define KELMORA_LAYOUT_NAME(line) kelmora_layout_holds_##line
#define KELMORA_LAYOUT_LINE(line) KELMORA_LAYOUT_NAME(line)
#define KELMORA_LAYOUT_ASSERT(holds, what) typedef char KELMORA_LAYOUT_LINE(__LINE__)[(holds) ? 1 : -1]
#endif
#define KELMORA_P sizeof(void *)
KELMORA_LAYOUT_ASSERT(sizeof(DWORD) == 4 && sizeof(WORD) == 2, "DWORD and WORD have 32 and 16 bits");
KELMORA_LAYOUT_ASSERT(sizeof(SRB_Header) == 8, "SRB_Header is 8 bytes");
KELMORA_LAYOUT_ASSERT(offsetof(SRB_ExecSCSICmd, SRB_Target) == 8 && offsetof(SRB_ExecSCSICmd, SRB_BufLen) == 12 &&
                          offsetof(SRB_ExecSCSICmd, SRB_BufPointer) == 16 &&
                          offsetof(SRB_ExecSCSICmd, SRB_SenseLen) == 16 + KELMORA_P &&
                          offsetof(SRB_ExecSCSICmd, SRB_TargStat) == 19 + KELMORA_P &&
                          offsetof(SRB_ExecSCSICmd, SRB_PostProc) == 20 + KELMORA_P &&
                          offsetof(SRB_ExecSCSICmd, CDBByte) == 40 + 2 * KELMORA_P &&
                          offsetof(SRB_ExecSCSICmd, SenseArea) == 56 + 2 * KELMORA_P &&
                          sizeof(SRB_ExecSCSICmd) == 72 + 2 * KELMORA_P,
                      "SRB_ExecSCSICmd is laid out as ASPI for Win32 has it");
KELMORA_LAYOUT_ASSERT(offsetof(SRB_HAInquiry, HA_ManagerId) == 10 && offsetof(SRB_HAInquiry, HA_Unique) == 42 &&
                          sizeof(SRB_HAInquiry) == 60,
                      "SRB_HAInquiry is laid out as ASPI for Win32 has it");
KELMORA_LAYOUT_ASSERT(offsetof(SRB_GDEVBlock, SRB_DeviceType) == 10 && sizeof(SRB_GDEVBlock) == 12,
                      "SRB_GDEVBlock is laid out as ASPI for Win32 has it");
KELMORA_LAYOUT_ASSERT(offsetof(SRB_GetSetTimeouts, SRB_Timeout) == 10 && sizeof(SRB_GetSetTimeouts) == 14,
                      "SRB_GetSetTimeouts is laid out as ASPI for Win32 has it");
KELMORA_LAYOUT_ASSERT(offsetof(SRB_Abort, SRB_ToAbort) == 8 && sizeof(SRB_Abort) == 8 + KELMORA_P,
                      "SRB_Abort is laid out as ASPI for Win32 has it");
#undef KELMORA_P

/* KelmoraLayerTraits bits */
#define KELMORA_LAYER_COMPLETES_IN_CALL 0x00000001u
#define KELMORA_LAYER_SIGNALS_ONLY_PENDING 0x00000002u

/* Entry points of an ASPI layer. */
typedef DWORD (ASPI_CALL *SendASPI32Command_t)(void *srb);
typedef DWORD (ASPI_CALL *GetASPI32SupportInfo_t)(void);
typedef DWORD (ASPI_CALL *GetASPI32DLLVersion_t)(void);
typedef int (ASPI_CALL *GetASPI32Buffer_t)(void *buffer);
typedef int (ASPI_CALL *FreeASPI32Buffer_t)(void *buffer);
typedef int (ASPI_CALL *TranslateASPI32Address_t)(DWORD *path, DWORD *devnode);
typedef DWORD (ASPI_CALL *KelmoraLayerTraits_t)(void);

/* What a layer knows beyond ASPI, in entry points of kelmora's own that a
 * layer may leave out (it then knows nothing of the kind). The library
 * passes them on to its caller (kelmora_layer_problem, kelmora_unopened_drives,
 * kelmora_drive_node). */
#define KELMORA_NODE_SIZE 64
#define KELMORA_PROBLEM_SIZE 512
/* A drive the layer found and could not open. Bytes and texts only, so the
 * layout is the same for every compiler. */
typedef struct {
    BYTE ha_id;
    BYTE target;
    BYTE lun;
    char node[KELMORA_NODE_SIZE];       /* "/dev/sr1", or "\\.\E:" as opened; NUL-terminated */
    char problem[KELMORA_PROBLEM_SIZE]; /* why it did not open; NUL-terminated */
} KELMORA_UNOPENED_DRIVE;
/* Why the calling thread's last request failed in the system rather than in
 * the drive ("cannot open /dev/sr0: Permission denied; ..."); null or empty
 * after a request that reached the drive. */
typedef const char *(ASPI_CALL *KelmoraLayerProblem_t)(void);
/* Writes up to `capacity` of the drives found and not opened at the last
 * try; returns how many there are. */
typedef DWORD (ASPI_CALL *KelmoraUnopenedDrives_t)(KELMORA_UNOPENED_DRIVE *drives, DWORD capacity);
/* Writes the node through which the drive at this address is reached into
 * `node`, NUL-terminated as far as `size` holds; returns the node's length,
 * 0 where the layer has no node for the address. */
typedef DWORD (ASPI_CALL *KelmoraDriveNode_t)(BYTE ha_id, BYTE target, BYTE lun, char *node, DWORD size);

#ifdef __cplusplus
}
#endif

#endif
