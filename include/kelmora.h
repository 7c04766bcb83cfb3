/* SPDX-License-Identifier: MIT */
/*
 * kelmora: CD and DVD drive control through an ASPI layer.
 *
 * Every drive operation takes a DRIVE_STRUCT pointer from the array that
 * init_kelmora hands out and returns 1 on success, 0 on failure unless its
 * comment says otherwise. Five always return 1: test_unit_ready,
 * determine_disc_type, get_read_speed, get_manufacturer_id and
 * get_drive_serial_number; drive_outcome_class tells how their last command
 * ended. Output pointers may be null unless marked required; a null output
 * is not written and the command is sent anyway.
 *
 * The library starts no threads and takes no locks. A drive's request block
 * lives in its record, so one drive is driven from one thread at a time;
 * different drives may be driven from different threads at once.
 * init_kelmora and release_kelmora change what every record uses (the
 * layer, the records themselves): neither may run while another thread
 * sends a command or calls either of them.
 */
#ifndef KELMORA_H
#define KELMORA_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#include "kelmora_aspi.h"

#if defined(KELMORA_BUILDING_LIBRARY)
#if defined(_WIN32)
#define KELMORA_API __declspec(dllexport)
#else
#define KELMORA_API __attribute__((visibility("default")))
#endif
#elif defined(_WIN32)
#define KELMORA_API __declspec(dllimport)
#else
#define KELMORA_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)
/* One CD/DVD drive. Callers read the identity and address fields directly. */
typedef struct DRIVE_STRUCT {
    char vendor[9];          /* INQUIRY vendor, blanks kept, NUL-terminated */
    char product[17];
    char revision[5];
    unsigned char ha_id;
    unsigned char target;
    unsigned char lun;
    unsigned char sense_area[16]; /* fixed sense of the last command, or zeros */
    SRB_ExecSCSICmd srb;          /* the drive's request block */
    struct kelmora_drive_state *state; /* the library's own; callers leave it alone */
} DRIVE_STRUCT;
#pragma pack(pop)

/* The most drives init_kelmora lists; its array has one null slot more. */
#define KELMORA_MAX_DRIVES 255

/* Disc type codes of determine_disc_type. CD kinds are single high bits. */
enum {
    DISC_TYPE_UNKNOWN = 0,
    DISC_TYPE_DVD_R = 1,
    DISC_TYPE_DVD_RW = 2,
    DISC_TYPE_DVD_PLUS_R = 3,
    DISC_TYPE_DVD_PLUS_RW = 4,
    DISC_TYPE_DVD_PLUS_R_DL = 5,
    DISC_TYPE_DVD_ROM = 6,
    DISC_TYPE_DVD_RAM = 7,
    DISC_TYPE_CD_ROM = 16,
    DISC_TYPE_CD_R = 32,
    DISC_TYPE_CD_RW = 128
};

/* Disc status of get_disc_status, as READ DISC INFORMATION gives it. */
enum {
    DISC_STATUS_EMPTY = 0,
    DISC_STATUS_INCOMPLETE = 1, /* appendable: more can be written */
    DISC_STATUS_COMPLETE = 2,
    DISC_STATUS_OTHER = 3       /* random-access media, neither of the three */
};

/* Media bits of get_capabilities: the media a drive reads or writes, as the
 * capabilities page names them. */
enum {
    MEDIA_CD_R = 0x01,
    MEDIA_CD_RW = 0x02,
    MEDIA_DVD_ROM = 0x08,
    MEDIA_DVD_R = 0x10,
    MEDIA_DVD_RAM = 0x20
};

/* Markers that travel with book type codes (0 to 15). */
enum {
    BOOK_TYPE_UNCHANGED = 31,
    BOOK_TYPE_DEFAULT = 255,
    BOOK_TYPE_UNREADABLE = -1,
    BOOK_TYPE_UNSUPPORTED = -2,
    BOOK_TYPE_NO_TEMPORARY = -3
};

/* Catalogue kinds of the setting catalogue functions. */
enum {
    SETTING_GIGAREC_RATIO = 1,
    SETTING_SIGNED_STEP = 2,
    SETTING_LEVEL_0_6 = 3,
    SETTING_LEVEL_0_8 = 4,
    SETTING_CD_SPEED_PCAV = 5,
    SETTING_CD_SPEED_CAV = 6,
    SETTING_DVD_SPEED = 7
};

/* ---- Start-up, switches, version ---- */

/* Loads the ASPI layer ("FROGASPI.DLL", else "WNASPI32.DLL"), asks every
 * adapter, target and unit for its device type and sends INQUIRY to each CD/DVD
 * drive. *drives receives an array of KELMORA_MAX_DRIVES + 1 slots,
 * null after the last drive, on failure too; it is null only when the array
 * cannot be allocated; drives must not be null. *count receives the number of
 * drives, 0 on failure. False when no layer loads or it lacks SendASPI32Command
 * or GetASPI32SupportInfo. A drive whose record cannot be allocated is left out.
 * Not while other threads send commands. */
KELMORA_API bool init_kelmora(DRIVE_STRUCT ***drives, int *count);
/* Ends the library's use of the ASPI layer: releases the loaded layer, and
 * every drive array that init_kelmora handed out, with its records (a record
 * whose command the layer never finished is kept: the layer may still write
 * it). While any record is kept so, or a scan left the layer an INQUIRY that
 * it never finished, the loaded layer stays loaded until the process ends, so
 * that a late completion finds the layer's code. No record may be used
 * afterwards; init_kelmora may be called again. Not while other threads send
 * commands.
 * On Windows this is how the layer is released: the library's DllMain leaves
 * it loaded, as DllMain must not call FreeLibrary. */
KELMORA_API void release_kelmora(void);
/* Releases a block that the library allocated and handed to the caller, with
 * the library's own C runtime (a caller built with another compiler must not
 * pass it to its free()): the ATIP block of read_atip, the data of a
 * GET_DATA_STRUCT that a C caller filled through get_feature_ex (then set data
 * to null and length to 0), and a drive array of init_kelmora with its drive
 * records. Null is ignored. */
KELMORA_API void kelmora_free(void *block);
/* The largest transfer in bytes that the layer's host adapter of this drive
 * takes in one command, as its SC_HA_INQUIRY reported it at init_kelmora
 * (HA_Unique bytes 4-7); 0 where the layer does not say, for a null drive and
 * when no layer is loaded. A longer read is refused by such a layer: split it
 * into pieces of at most this many bytes (under wine, 32 KiB: 16 blocks). */
KELMORA_API uint32_t kelmora_max_transfer(DRIVE_STRUCT *drive);
/* The library's version word, 0x00050001 for 5.0.1; the arguments are not
 * used. */
KELMORA_API int kelmora_get_version_info(uint32_t unused1, uint32_t unused2);
/* Non-zero traces every command: command and sense lines on standard error,
 * data dumps on standard output. Returns its argument. */
KELMORA_API int kelmora_enable_debug_mode(int on);
/* Non-zero (the default) keeps the start-up banner and layer messages off
 * standard output. Returns its argument. */
KELMORA_API int kelmora_enable_silent_mode(int on);

/* Sends TEST UNIT READY (00). Returns 1 always: the drive's answer is in
 * sense_area (zeros when the unit is ready); a request that never reached the
 * drive shows only in drive_outcome_class and drive_outcome_to_string. */
KELMORA_API int test_unit_ready(DRIVE_STRUCT *drive);
/* The text for the sense bytes of the drive's last command, such as "Medium
 * not present"; "???" for codes the library has no text for. A library constant. */
KELMORA_API const char *drive_sense_area_to_string(DRIVE_STRUCT *drive);

/* How the last command on a drive ended. Every CHECK CONDITION is a failure,
 * a recovered error (sense key 1, RECOVERED ERROR) too: the operation returns
 * 0, its sense stays in sense_area and what the drive sent stays in the
 * buffer the command read into (the caller's, for read_10 and the other
 * transfers). A short answer with GOOD status is a success. */
enum {
    KELMORA_OUTCOME_NONE = 0,            /* no command sent on this record yet */
    KELMORA_OUTCOME_GOOD = 1,            /* done; also when the answer was shorter */
    KELMORA_OUTCOME_CHECK_CONDITION = 2, /* rejected by the drive; its sense is in sense_area */
    KELMORA_OUTCOME_TARGET_STATUS = 3,   /* another target status: BUSY, RESERVATION CONFLICT, ... */
    KELMORA_OUTCOME_HOST_ADAPTER = 4,    /* host adapter error: selection time-out, bus reset, ... */
    KELMORA_OUTCOME_REFUSED = 5,         /* the ASPI layer refused or ended the request */
    KELMORA_OUTCOME_NO_ANSWER = 6,       /* the layer did not finish it in time; the record takes no more
                                            commands until the layer ends it */
    KELMORA_OUTCOME_NOT_SENT = 7         /* not sent: no started layer, no event, a record set aside,
                                            or no memory for the data area of a layer that may
                                            answer late */
};
/* How the drive's last command ended: one of the KELMORA_OUTCOME_ values. */
KELMORA_API int drive_outcome_class(DRIVE_STRUCT *drive);
/* The name of an outcome class, for logs and machine-readable output: "none",
 * "good", "check_condition", "target_status", "host_adapter", "refused",
 * "no_answer" or "not_sent"; "unknown" for any other value. A library
 * constant. */
KELMORA_API const char *kelmora_outcome_name(int outcome_class);
/* The last command's outcome in words: "command completed", the sense text
 * after CHECK CONDITION, "target busy", "selection time-out (host adapter
 * status 0x11)", "request refused by the ASPI layer (status 0x82)", ...
 * The text lives in the drive record until its next command. */
KELMORA_API const char *drive_outcome_to_string(DRIVE_STRUCT *drive);

/* ---- What the ASPI layer knows ---- */

/* Why the calling thread's last request failed in the system rather than in
 * the drive, as the layer words it ("cannot open /dev/sr0: Permission
 * denied; ..."): a node the system keeps from the caller, a drive that needs
 * administrator rights. Null when the layer has no such text, after a
 * request that reached the drive, and while no layer is started. The text
 * is the layer's, valid until the calling thread's next command. */
KELMORA_API const char *kelmora_layer_problem(void);
/* The drives the layer found at start-up and could not open, with node and
 * reason: writes up to `capacity` of them into `drives` (which may be null
 * when `capacity` is 0) and returns how many there are; 0 where the layer
 * does not say, or no layer is started; at most KELMORA_MAX_DRIVES. */
KELMORA_API int kelmora_unopened_drives(KELMORA_UNOPENED_DRIVE *drives, int capacity);
/* The node through which the layer reaches the drive ("/dev/sr1", or
 * "\\.\E:" on Windows), NUL-terminated into `node` as far as `size`
 * holds: 1 when the layer names one, else 0 with `node` empty (the
 * simulated layer, a layer of another maker). Sends no command. */
KELMORA_API int kelmora_drive_node(DRIVE_STRUCT *drive, char *node, int size);

/* ---- Feature and disc identification ---- */

/* The members of the four exported classes (GET_DATA_STRUCT, beuint16,
 * beuint32, bcdint8) are C++ functions: on 32-bit Windows they use the
 * thiscall convention and the compiler's name mangling, so only C++ callers
 * built with a compatible compiler (GCC, mingw-w64) can call them. C callers
 * use the plain functions only.
 *
 * GET_DATA_STRUCT holds one GET CONFIGURATION answer for get_feature_ex, in a
 * block that grows to the answer's size. In C++ the constructor empties it and
 * the destructor releases the block; a C caller zeroes it before the first
 * use and releases data with kelmora_free. */
#ifdef __cplusplus
struct KELMORA_API GET_DATA_STRUCT {
    GET_DATA_STRUCT();
    ~GET_DATA_STRUCT();
    GET_DATA_STRUCT(const GET_DATA_STRUCT &) = delete;
    GET_DATA_STRUCT &operator=(const GET_DATA_STRUCT &) = delete;
#else
typedef struct GET_DATA_STRUCT {
#endif
    unsigned char *data; /* the last GET CONFIGURATION answer, owned */
    int32_t length;      /* size of data in bytes */
    int32_t current_profile;
#ifdef __cplusplus
};
#else
} GET_DATA_STRUCT;
#endif

/* GET CONFIGURATION (46) for one feature (RT 10b) into buffer, allocation
 * length = length; a null buffer uses 2048 bytes of the library's own. *current
 * receives the feature's Current bit, 0 first. 1 when the answer carries the
 * feature's descriptor; 0 when it does not or the command failed. */
KELMORA_API int get_feature(DRIVE_STRUCT *drive, int feature, unsigned char *buffer, int length,
                            int *current);
/* GET CONFIGURATION (46) for one feature into holder: an empty holder is
 * sized by a first 2048-byte answer and given a block of the answer's length;
 * then the whole answer is read into it and current_profile set from it. 1 when
 * the answer carries the feature's descriptor. holder is required. */
KELMORA_API int get_feature_ex(DRIVE_STRUCT *drive, int feature, GET_DATA_STRUCT *holder);
/* GET CONFIGURATION (profile list) and READ DVD STRUCTURE (AD, format 0) for
 * the loaded disc: *disc_type a DISC_TYPE_ code from the current profile (a
 * DVD-ROM profile with book type DVD-R or DVD-RW counts as that kind), *book_type
 * the DVD book type 0-15, *layers 1-4. Without a DVD structure (a CD, no disc)
 * book type 0 and 1 layer. Returns 1 always; an unknown disc is DISC_TYPE_UNKNOWN. */
KELMORA_API int determine_disc_type(DRIVE_STRUCT *drive, int *disc_type, int *book_type,
                                    int *layers);
/* READ DVD STRUCTURE (AD) of format for layer at address 0, 2056 bytes
 * into buffer (at least 2056 bytes). */
KELMORA_API int read_dvd_structure(DRIVE_STRUCT *drive, int format, int layer,
                                   unsigned char *buffer);
/* READ DVD STRUCTURE (AD) with every field given: format, layer, address;
 * allocation length = length (low 16 bits) bytes into buffer. */
KELMORA_API int read_dvd_structure_ex(DRIVE_STRUCT *drive, int format, int layer,
                                      uint32_t address, unsigned char *buffer, int length);
/* READ DISC INFORMATION (51), standard disc information, length bytes into
 * buffer, unparsed. */
KELMORA_API int read_disc_information(DRIVE_STRUCT *drive, unsigned char *buffer, int length);
/* READ FORMAT CAPACITIES (23), length bytes into buffer, unparsed. */
KELMORA_API int read_format_capacity(DRIVE_STRUCT *drive, unsigned char *buffer, int length);
/* GET CONFIGURATION (46, RT 10b, feature 0) for its 8-byte header: *profile
 * receives the drive's Current Profile, the MMC profile number of the loaded
 * disc (0 when there is none). 0 when the command failed; *profile is then 0. */
KELMORA_API int get_current_profile(DRIVE_STRUCT *drive, int *profile);
/* The name T10 gives an MMC profile number: "DVD+RW" for 0x1A, "DVD+R Dual
 * Layer" for 0x2B, "No current profile" for 0; null for a number without one.
 * No drive is involved. A library constant. */
KELMORA_API const char *profile_to_string(int profile);
/* READ DISC INFORMATION (51), standard disc information, 34 bytes: *status a
 * DISC_STATUS_ value, *erasable 1 for a disc that can be erased and written
 * again, else 0, *sessions the number of sessions, an incomplete one
 * included (1 on an empty disc). 0 when the command failed or the answer is
 * not standard disc information of at least 10 bytes; the outputs are then
 * left as they were. */
KELMORA_API int get_disc_status(DRIVE_STRUCT *drive, int *status, int *erasable, int *sessions);
/* determine_disc_type, then READ CAPACITY (25). *capacity (required) receives
 * the last block address for a CD, and for any other disc that address rounded
 * up to whole 16-block ECC blocks (the block count of a DVD). 0 when READ
 * CAPACITY failed; *capacity is then left as it was. */
KELMORA_API int get_capacity(DRIVE_STRUCT *drive, int *capacity);

/* ---- Speed and performance (kilobytes per second) ---- */

/* SET STREAMING (B6) with one performance descriptor from block 0 to the end
 * of the disc (get_capacity): speed kB/s for reading, 22000 kB/s for writing. */
KELMORA_API int set_read_speed(DRIVE_STRUCT *drive, int speed);
/* SET STREAMING (B6) as set_read_speed, with speed kB/s for writing and 25000
 * kB/s for reading. */
KELMORA_API int set_write_speed(DRIVE_STRUCT *drive, int speed);
/* SET STREAMING (B6) with both speeds in kB/s, to the last block of the disc;
 * exact non-zero sets the Exact bit (the drive takes the speeds as given or
 * refuses them). */
KELMORA_API int set_streaming(DRIVE_STRUCT *drive, int read_speed, int write_speed, int exact);
/* SET CD SPEED (BB, CAV rotation) with read and write speed in kB/s (low 16
 * bits each; 0xFFFF asks for the fastest). */
KELMORA_API int set_cd_speed(DRIVE_STRUCT *drive, int read_speed, int write_speed);
/* GET PERFORMANCE (AC), at most 50 descriptors from block 0, 1024 bytes into
 * buffer (at least 1024 bytes): type 0 gives performance data (for writing when
 * read is 0), type 3 the write speed descriptors. True when the drive answered. */
KELMORA_API bool get_nominal_performance(DRIVE_STRUCT *drive, int read, int type,
                                         unsigned char *buffer);
/* GET PERFORMANCE (AC) with data_type and type as given, at most 50
 * descriptors from block 0, length bytes into buffer. The second argument is not
 * used. True when the drive answered. */
KELMORA_API bool get_performance(DRIVE_STRUCT *drive, int unused, int data_type, int type,
                                 unsigned char *buffer, int length);
/* MODE SENSE (5A) of the capabilities page 2A: *speed (required) receives its
 * current read speed in kB/s. Returns 1 always; 0 kB/s when the drive did not
 * answer. */
KELMORA_API int get_read_speed(DRIVE_STRUCT *drive, int *speed);

/* MODE SENSE (5A) of the capabilities page 2A, current values, found behind
 * any block descriptors: *reads and *writes the MEDIA_ bits of the media the
 * drive reads and writes (0 for a drive that writes nothing; CD-ROM has no
 * bit, every drive reads it), then in kB/s the fastest and the current read
 * speed, the fastest and the current write speed, as the drive fills them
 * (the page has no bits for DVD+R and DVD+RW media). 0 when the command failed or the answer holds no page 2A
 * long enough for these fields; the outputs are then left as they were. */
KELMORA_API int get_capabilities(DRIVE_STRUCT *drive, int *reads, int *writes, int *max_read_speed,
                                 int *read_speed, int *max_write_speed, int *write_speed);
/* GET PERFORMANCE (AC, type 3: write speed descriptors, at most 50 from block
 * 0): the write speeds in kB/s the drive offers for the loaded disc, in the
 * drive's order, the first `room` of them into speeds (may be null), and
 * *count the number offered (0 for a disc it cannot write). 0 when the
 * command failed; the outputs are then left as they were. */
KELMORA_API int get_write_speeds(DRIVE_STRUCT *drive, int *speeds, int room, int *count);

/* ---- Media and drive identity ---- */

/* The media maker's identifier of the loaded DVD, NUL-terminated into text
 * (at least 16 bytes): from the lead-in pre-pits (READ DVD STRUCTURE format 0E)
 * of DVD-R, DVD-RW and DVD-ROM, else from ADIP (format 11) as MAKER-TYP-RR.
 * Returns 1 always; a text the drive did not give is empty or, on DVD-R, DVD-RW
 * and DVD-ROM, left as it was. */
KELMORA_API int get_manufacturer_id(DRIVE_STRUCT *drive, char *text);
/* The drive's serial number from GET CONFIGURATION feature 0108, all 128
 * bytes of text written (at most 127 characters, NUL-filled). Returns 1 always;
 * empty when the drive gave none. */
KELMORA_API int get_drive_serial_number(DRIVE_STRUCT *drive, char *text);
/* The identification of the drive that recorded the DVD, from its Recording
 * Management Area (READ DVD STRUCTURE format 0D at address 98, else at 2 when
 * that fails or is empty): at most 63 characters into text (64 bytes), runs of
 * blanks collapsed. 0 when the read at 2 failed; text is then left as it was. */
KELMORA_API int get_writer_info(DRIVE_STRUCT *drive, char *text);
/* The same as get_writer_info. */
KELMORA_API int read_writer_info(DRIVE_STRUCT *drive, char *text);
/* READ TOC/PMA/ATIP (43, format ATIP): the header, then the ATIP into a block
 * of Data Length + 4 bytes that *block (required) receives; *length receives the
 * Data Length. The block is the caller's once delivered, also when the second
 * read fails (then 0 is returned); release it with kelmora_free. */
KELMORA_API int read_atip(DRIVE_STRUCT *drive, unsigned char **block, int *length);

/* ---- Plain transfers and unit control ---- */

/* READ CD (BE) of count blocks from start, any sector type, no sub-channel;
 * selection is CDB byte 9 (sync, headers, user data, EDC/ECC, C2). buffer:
 * count * 3072 bytes; the whole count goes in the command's 24-bit field. */
KELMORA_API int read_cd(DRIVE_STRUCT *drive, unsigned char *buffer, uint32_t start, int count,
                        int selection);
/* READ(10) (28) of count blocks (up to 65535) from start into buffer
 * (count * 2048 bytes). */
KELMORA_API int read_10(DRIVE_STRUCT *drive, unsigned char *buffer, uint32_t start, int count);
/* MODE SENSE(10) (5A) of page_code (0-63) with page_control (0 current,
 * 1 changeable, 2 default, 3 saved), length bytes into buffer: the 8-byte header,
 * any block descriptors, then the page, unparsed. */
KELMORA_API int mode_sense(DRIVE_STRUCT *drive, int page_code, int page_control,
                           unsigned char *buffer, int length);
/* START STOP UNIT (1B, Immed): (0, 0) stops the disc, (1, 0) spins it up,
 * (0, 1) ejects it (opens the tray), (1, 1) loads it. The drive reports
 * completion before the tray or the disc has moved. */
KELMORA_API int start_stop_unit(DRIVE_STRUCT *drive, int start, int load_eject);

/* ---- Book type (bitset) ---- */

/* The name of a book type code 0 to 15 ("DVD-ROM", "DVD+R", "DVD+R DL",
 * "<b0rked>" for codes without a name); null for anything else, every marker
 * included. A library constant. */
KELMORA_API const char *book_type_to_string(int book_type);

/* Plextor: reads the DVD+R and DVD+R DL switches (E9 00 22): 0 when the
 * media is written as DVD-ROM, else its own type (10, 14); *plus_r_dl
 * BOOK_TYPE_UNREADABLE when only its read failed; *plus_rw is always
 * BOOK_TYPE_UNSUPPORTED, stored first. 0 when the DVD+R read failed. */
KELMORA_API int plextor_get_bitset(DRIVE_STRUCT *drive, int *plus_r, int *plus_r_dl, int *plus_rw);
/* Plextor: sets the DVD+R and DVD+R DL switches (E9 10 22) after reading
 * them; each takes 0 (DVD-ROM), its own type, BOOK_TYPE_DEFAULT or
 * BOOK_TYPE_UNCHANGED; plus_rw is ignored. 0 for any other value (a refused
 * DVD+R DL value is found after the DVD+R switch was sent). */
KELMORA_API int plextor_set_bitset(DRIVE_STRUCT *drive, int plus_r, int plus_r_dl, int plus_rw);
/* LG: reads the book types written onto DVD+R and DVD+R DL (FA), 0 to 15
 * each; *plus_rw BOOK_TYPE_UNSUPPORTED. Outputs untouched on failure. */
KELMORA_API int lg_get_bitset(DRIVE_STRUCT *drive, int *plus_r, int *plus_r_dl, int *plus_rw);
/* LG: reads the present values (FA), then writes both (FC "+RTB"): any book
 * type 0-15, BOOK_TYPE_DEFAULT for the media's own, BOOK_TYPE_UNCHANGED to keep
 * it; plus_rw is ignored. */
KELMORA_API int lg_set_bitset(DRIVE_STRUCT *drive, int plus_r, int plus_r_dl, int plus_rw);

/* NEC: reads the temporary book type of each media (C9 02 ... "BTYPE" 01);
 * BOOK_TYPE_NO_TEMPORARY where the drive has none, BOOK_TYPE_UNREADABLE where
 * the answer names another media. 0 when the drive takes no NEC command. */
KELMORA_API int nec_get_bitset_temporary(DRIVE_STRUCT *drive, int *plus_r, int *plus_r_dl,
                                         int *plus_rw);
/* NEC: reads the permanent book type of each media asked for (C9 02 ...
 * "BTYPE" 00); BOOK_TYPE_UNREADABLE where the answer names another media. 0 at
 * the first failed read, no output stored. */
KELMORA_API int nec_get_bitset_permanent(DRIVE_STRUCT *drive, int *plus_r, int *plus_r_dl,
                                         int *plus_rw);
/* NEC: the temporary setting of each media where one can be read, else the
 * permanent one. */
KELMORA_API int nec_get_bitset(DRIVE_STRUCT *drive, int *plus_r, int *plus_r_dl, int *plus_rw);
/* NEC: writes the temporary book type (C9 03) of each media whose wanted
 * value is not BOOK_TYPE_UNCHANGED and differs from nec_get_bitset's; the value's
 * low four bits are sent. 0 at the first failed write. */
KELMORA_API int nec_set_bitset_temporary(DRIVE_STRUCT *drive, int plus_r, int plus_r_dl,
                                         int plus_rw);
/* NEC: as nec_set_bitset_temporary for the permanent setting (C9 01),
 * compared with nec_get_bitset_permanent's values. */
KELMORA_API int nec_set_bitset_permanent(DRIVE_STRUCT *drive, int plus_r, int plus_r_dl,
                                         int plus_rw);

/* BenQ: reads the book type of DVD+R, DVD+RW and DVD+R DL (FF), each inside
 * the vendor mode (FD F1/F2 "BENQ"). 0 when the mode cannot be entered (ASUS,
 * PIONEER and MEDION drives are refused without a command) or a read failed;
 * outputs read before it keep their values. */
KELMORA_API int benq_get_bitset(DRIVE_STRUCT *drive, int *plus_r, int *plus_r_dl, int *plus_rw);
/* BenQ: writes the book type (FE) of each media not BOOK_TYPE_UNCHANGED,
 * inside one vendor mode: DVD-R, DVD-RW, DVD+RW, DVD+R, DVD+R DL or
 * BOOK_TYPE_DEFAULT; any other value writes DVD-ROM. A failed write does not
 * stop the others; 0 when any failed. */
KELMORA_API int benq_set_bitset(DRIVE_STRUCT *drive, int plus_r, int plus_r_dl, int plus_rw);
/* BenQ: the speed limit option (FD FB "BENQ"), 0 or 1, inside the vendor
 * mode. Output untouched on failure. */
KELMORA_API int benq_get_speedlimit(DRIVE_STRUCT *drive, int *on);
/* BenQ: switches the speed limit on (non-zero) or off, inside the vendor mode. */
KELMORA_API int benq_set_speedlimit(DRIVE_STRUCT *drive, int on);
/* BenQ: the test write option, 0 or 1, inside the vendor mode. */
KELMORA_API int benq_get_testwrite(DRIVE_STRUCT *drive, int *on);
/* BenQ: switches test write on (non-zero) or off, inside the vendor mode. */
KELMORA_API int benq_set_testwrite(DRIVE_STRUCT *drive, int on);
/* BenQ: walking optimum power control, 1 when on (the drive stores it
 * inverted), inside the vendor mode. */
KELMORA_API int benq_get_wopc(DRIVE_STRUCT *drive, int *on);
/* BenQ: switches WOPC on (non-zero) or off, inside the vendor mode. */
KELMORA_API int benq_set_wopc(DRIVE_STRUCT *drive, int on);

/* Book type dispatcher: lg_get_bitset, else nec_get_bitset_temporary. 1 when
 * one of them succeeded. */
KELMORA_API int get_bitset_temporary(DRIVE_STRUCT *drive, int *plus_r, int *plus_r_dl,
                                     int *plus_rw);
/* Book type dispatcher: plextor_get_bitset, else nec_get_bitset, else
 * benq_get_bitset. 1 when one succeeded; after a failure *plus_rw may hold
 * Plextor's BOOK_TYPE_UNSUPPORTED. */
KELMORA_API int get_bitset_permanent(DRIVE_STRUCT *drive, int *plus_r, int *plus_r_dl,
                                     int *plus_rw);
/* Book type dispatcher: lg_set_bitset, else nec_set_bitset_temporary. */
KELMORA_API int set_bitset_temporary(DRIVE_STRUCT *drive, int plus_r, int plus_r_dl, int plus_rw);
/* Book type dispatcher: plextor_set_bitset, else benq_set_bitset, else
 * nec_set_bitset_temporary. */
KELMORA_API int set_bitset_permanent(DRIVE_STRUCT *drive, int plus_r, int plus_r_dl, int plus_rw);

/* ---- Plextor recording options ---- */

/* Plextor: switches test write (simulated writing) on (non-zero) or off
 * (E9 10 21). */
KELMORA_API int plextor_set_testwrite(DRIVE_STRUCT *drive, int on);
/* Plextor: test write, 0 or 1 (E9 00 21); *on is 0 after a failure. */
KELMORA_API int plextor_get_testwrite(DRIVE_STRUCT *drive, int *on);
/* Plextor: sets the GigaRec ratio (E9 10 04) to a value of catalogue
 * SETTING_GIGAREC_RATIO (0 off). */
KELMORA_API int plextor_set_gigarec(DRIVE_STRUCT *drive, int value);
/* Plextor: the drive's GigaRec ratio (E9 00 04), a SETTING_GIGAREC_RATIO
 * value, 0 when none is set. */
KELMORA_API int plextor_get_current_gigarec_setting(DRIVE_STRUCT *drive, int *value);
/* Plextor: the GigaRec ratio the loaded disc was written with (E9 00 04), 0
 * when none. */
KELMORA_API int plextor_get_disc_gigarec_setting(DRIVE_STRUCT *drive, int *value);
/* Plextor: switches PoweRec on (non-zero) or off (ED); *field receives the
 * 32-bit field of answer bytes 4-7. */
KELMORA_API int plextor_set_powerrec(DRIVE_STRUCT *drive, int on, int *field);
/* Plextor: PoweRec (ED 00): *on 0 or 1, *value the signed upper half of the
 * answer's field (bytes 4-5). */
KELMORA_API int plextor_get_powerrec(DRIVE_STRUCT *drive, int *on, int *value);
/* Plextor: hide CD-R media and single-session mode (E9 00 01), 0 or 1 each. */
KELMORA_API int plextor_get_hidecdr_singlesession(DRIVE_STRUCT *drive, int *hide, int *single);
/* Plextor: sets both (E9 10 01) after a read of the present bits; 0 and
 * nothing sent when the read fails. */
KELMORA_API int plextor_set_hidecdr_singlesession(DRIVE_STRUCT *drive, int hide, int single);
/* Plextor: sets hide CD-R media, keeping single-session mode as read. */
KELMORA_API int plextor_set_hidecdr(DRIVE_STRUCT *drive, int hide);
/* Plextor: sets single-session mode, keeping hide CD-R media as read. */
KELMORA_API int plextor_set_singlesession(DRIVE_STRUCT *drive, int single);
/* Plextor: switches SpeedRead on (non-zero) or off (E9 10 BB). */
KELMORA_API int plextor_set_speedread(DRIVE_STRUCT *drive, int on);
/* Plextor: SpeedRead, 0 or 1 (E9 00 BB). */
KELMORA_API int plextor_get_speedread(DRIVE_STRUCT *drive, int *on);
/* Plextor: the SilentMode state (E9 00 08 04), the drive's 8 bytes into
 * buffer (8 bytes, required) as they come. */
KELMORA_API int plextor_get_silent_mode_state(DRIVE_STRUCT *drive, unsigned char *buffer);
/* Plextor: SilentMode tray speeds (E9 00 07): a to byte 6, b to byte 4, mode
 * to byte 3 with bit 1 set when flag is on. The bytes are the drive's. */
KELMORA_API int plextor_set_silent_mode_tray_speed(DRIVE_STRUCT *drive, int a, int b, int mode,
                                                   int flag);
/* Plextor: SilentMode disc speeds (E9 00 06): a, b, c to bytes 4-6, mode to
 * byte 3 with bit 1 set when flag is on. The bytes are the drive's. */
KELMORA_API int plextor_set_silent_mode_disc_speed(DRIVE_STRUCT *drive, int a, int b, int c,
                                                   int mode, int flag);
/* Plextor: SilentMode off: the disc command, then the tray command, with only
 * the flag bit; the tray command is not sent when the disc command fails. */
KELMORA_API int plextor_set_silent_mode_disable(DRIVE_STRUCT *drive, int flag);
/* Plextor: VariRec (E9 10 02): byte 3 = selector + 2 when on, then value1
 * (laser power step) and value2 (strategy). The bytes are the drive's. */
KELMORA_API int plextor_set_varirec(DRIVE_STRUCT *drive, int on, int value1, int value2,
                                    int selector);
/* Plextor: VariRec (E9 00 02, byte 3 = selector with bit 1 set): *on,
 * *value1 and *value2 (answer bytes 3 and 5) as the drive reports them. */
KELMORA_API int plextor_get_varirec(DRIVE_STRUCT *drive, int *on, int *value1, int *value2,
                                    int selector);

/* ---- Setting catalogues (no drive needed) ---- */

/* The number of entries of catalogue kind (SETTING_), -1 for an unknown kind.
 * No drive is involved; callable before init_kelmora, from any thread. */
KELMORA_API int get_number_of_settings(int kind);
/* The setting value (the command byte) at position (0 first, in display
 * order) of catalogue kind; -1 outside it. */
KELMORA_API int index_to_setting(int kind, int position);
/* The text of a setting value in catalogue kind, such as "1.2x" or "40x CAV";
 * null when the kind has none. A library constant. */
KELMORA_API const char *setting_to_string(int kind, int value);
/* The text at position of catalogue kind; null outside it. */
KELMORA_API const char *index_to_string(int kind, int position);

/* ---- Plextor AutoStrategy and TLA ---- */

/* Plextor: the AutoStrategy mode, 0 to 15 (E4 00). */
KELMORA_API int plextor_get_autostrategy(DRIVE_STRUCT *drive, int *mode);
/* Plextor: sets the AutoStrategy mode to the low nibble of mode (E4, byte 2 =
 * 0x10 + mode); *resulting_mode receives the mode the drive then reports. */
KELMORA_API int plextor_set_autostrategy(DRIVE_STRUCT *drive, int mode, int *resulting_mode);
/* Plextor: the number of entries of the AutoStrategy database (E4 02
 * header), 0 to 255. */
KELMORA_API int plextor_get_autostrategy_db_entry_count(DRIVE_STRUCT *drive, int *count);
/* Plextor: the whole AutoStrategy database (E4 02), *count entries of 32
 * bytes after an 8-byte header, into buffer (*count * 32 + 8 bytes). 0 without
 * sending for a count outside 0-255. */
KELMORA_API int plextor_get_autostrategy_db(DRIVE_STRUCT *drive, const int *count,
                                            unsigned char *buffer);
/* Plextor: changes one database entry (E5 02 with a 10-byte block carrying
 * value1 and value2). The bytes are the drive's. */
KELMORA_API int plextor_modify_autostrategy_db(DRIVE_STRUCT *drive, int value1, int value2);
/* Plextor: the drive's TLA code (F1, 256-byte answer) as four characters and
 * a NUL into tla (5 bytes, required). 0, and tla all zero, when no form of the
 * command answered or the code holds other than digits, blanks or NULs. */
KELMORA_API int plextor_get_TLA(DRIVE_STRUCT *drive, char *tla);

/* ---- Plextor quality scans ---- */

/* Plextor: starts a CD error scan (EA 15), read with
 * plextor_read_cd_error_info. A scan is one start, any number of reads (EA 16),
 * each giving the figures the drive holds at that moment, and plextor_end_scan;
 * the library keeps no scan state. */
KELMORA_API int plextor_start_cx(DRIVE_STRUCT *drive);
/* DVD PI error scan, summed over 8 ECC blocks (INQUIRY, then EA 15), read
 * with plextor_read_pi_info. */
KELMORA_API int plextor_start_pisum8(DRIVE_STRUCT *drive);
/* DVD PI failure scan, read with plextor_read_pi_info. */
KELMORA_API int plextor_start_pif(DRIVE_STRUCT *drive);
/* DVD jitter and beta scan, read with plextor_read_jb_info. */
KELMORA_API int plextor_start_jitterbeta_dvd(DRIVE_STRUCT *drive);
/* CD jitter and beta scan, read with plextor_read_jb_info. */
KELMORA_API int plextor_start_jitterbeta_cd(DRIVE_STRUCT *drive);
/* Ends the running scan (EA 17). */
KELMORA_API int plextor_end_scan(DRIVE_STRUCT *drive);
/* The CD error figures (EA 16 01): *first C1 (E11 + E21 + E31), *second CU
 * (E32), *third C2 (E22). The outputs are stored after a failure too, from
 * whatever arrived. */
KELMORA_API int plextor_read_cd_error_info(DRIVE_STRUCT *drive, int *first, int *second,
                                           int *third);
/* The PI figure of a pisum8 or pif scan (EA 16 00) into *value (required). */
KELMORA_API int plextor_read_pi_info(DRIVE_STRUCT *drive, int *value);
/* Jitter and beta (EA 16 10), signed, into *jitter and *beta (both required). */
KELMORA_API int plextor_read_jb_info(DRIVE_STRUCT *drive, int *jitter, int *beta);
/* Plextor TA test (F3 1F 23): p, q, r to CDB bytes 5-7 and s to byte 10; the
 * drive's 65534-byte answer goes into buffer (at least 65534 bytes) unread. */
KELMORA_API int plextor_run_TA_test(DRIVE_STRUCT *drive, unsigned char *buffer, int p, int q,
                                    int r, int s);

#ifdef __cplusplus
} /* extern "C" */

/* Big-endian and packed-BCD field types for byte-exact layouts such as a
 * drive's answer: each holds its bytes only. Assigning stores the value and
 * returns the stored bytes as the machine reads them in its own order;
 * converting reads the value back. beuint16 and beuint32 keep the most
 * significant byte first. */
class KELMORA_API beuint16 {
public:
    int operator=(uint16_t value);
    operator uint16_t() const;
    unsigned char bytes[2];
};

class KELMORA_API beuint32 {
public:
    int operator=(uint32_t value);
    operator uint32_t() const;
    unsigned char bytes[4];
};

/* Packed BCD, the tens digit in the high nibble: holds 0 to 99; a larger value
 * keeps its last two decimal digits (255 stores 0x55). */
class KELMORA_API bcdint8 {
public:
    int operator=(uint8_t value);
    operator uint8_t() const;
    unsigned char byte;
};

static_assert(sizeof(beuint16) == 2 && sizeof(beuint32) == 4 && sizeof(bcdint8) == 1,
              "byte-order types hold their bytes only");
#endif

KELMORA_LAYOUT_ASSERT(offsetof(DRIVE_STRUCT, vendor) == 0 && offsetof(DRIVE_STRUCT, product) == 9 &&
                          offsetof(DRIVE_STRUCT, revision) == 26 && offsetof(DRIVE_STRUCT, ha_id) == 31 &&
                          offsetof(DRIVE_STRUCT, target) == 32 && offsetof(DRIVE_STRUCT, lun) == 33 &&
                          offsetof(DRIVE_STRUCT, sense_area) == 34 && offsetof(DRIVE_STRUCT, srb) == 50,
                      "DRIVE_STRUCT field positions are part of the interface");

#endif
