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

/* Loads the ASPI layer and lists every CD/DVD drive. *drives receives an
 * array of KELMORA_MAX_DRIVES + 1 slots (at most 255 drives, then always a
 * null), on failure too; it is null only when the array cannot be allocated,
 * and drives itself must not be null (the call then fails). *count (may be null) receives the number of drives, 0 on
 * failure. False when no usable ASPI layer was found. A drive whose record
 * cannot be allocated is left out. */
KELMORA_API bool init_kelmora(DRIVE_STRUCT ***drives, int *count);
KELMORA_API int kelmora_get_version_info(uint32_t unused1, uint32_t unused2);
KELMORA_API int kelmora_enable_debug_mode(int on);
KELMORA_API int kelmora_enable_silent_mode(int on);

/* Sends TEST UNIT READY; returns 1 always. The drive's answer is in
 * sense_area; a request that never reached the drive shows only in
 * drive_outcome_class and drive_outcome_to_string. */
KELMORA_API int test_unit_ready(DRIVE_STRUCT *drive);
/* Text for the sense of the drive's last command (a library constant). */
KELMORA_API const char *drive_sense_area_to_string(DRIVE_STRUCT *drive);

/* How the last command on a drive ended. */
enum {
    KELMORA_OUTCOME_NONE = 0,            /* no command sent on this record yet */
    KELMORA_OUTCOME_GOOD = 1,            /* done; also when the answer was shorter */
    KELMORA_OUTCOME_CHECK_CONDITION = 2, /* rejected by the drive; its sense is in sense_area */
    KELMORA_OUTCOME_TARGET_STATUS = 3,   /* another target status: BUSY, RESERVATION CONFLICT, ... */
    KELMORA_OUTCOME_HOST_ADAPTER = 4,    /* host adapter error: selection time-out, bus reset, ... */
    KELMORA_OUTCOME_REFUSED = 5,         /* the ASPI layer refused or ended the request */
    KELMORA_OUTCOME_NO_ANSWER = 6,       /* the layer never finished it; the record takes no more commands */
    KELMORA_OUTCOME_NOT_SENT = 7         /* not sent: no started layer, no event, or a record set aside */
};
/* One of the KELMORA_OUTCOME_ values. */
KELMORA_API int drive_outcome_class(DRIVE_STRUCT *drive);
/* The last command's outcome in words: "command completed", the sense text
 * after CHECK CONDITION, "target busy", "selection time-out (host adapter
 * status 0x11)", "request refused by the ASPI layer (status 0x82)", ...
 * The text lives in the drive record until its next command. */
KELMORA_API const char *drive_outcome_to_string(DRIVE_STRUCT *drive);

/* ---- Feature and disc identification ---- */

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

KELMORA_API int get_feature(DRIVE_STRUCT *drive, int feature, unsigned char *buffer, int length,
                            int *current);
KELMORA_API int get_feature_ex(DRIVE_STRUCT *drive, int feature, GET_DATA_STRUCT *holder);
/* Returns 1 always; an unknown disc is DISC_TYPE_UNKNOWN. */
KELMORA_API int determine_disc_type(DRIVE_STRUCT *drive, int *disc_type, int *book_type,
                                    int *layers);
/* buffer: at least 2056 bytes */
KELMORA_API int read_dvd_structure(DRIVE_STRUCT *drive, int format, int layer,
                                   unsigned char *buffer);
KELMORA_API int read_dvd_structure_ex(DRIVE_STRUCT *drive, int format, int layer,
                                      uint32_t address, unsigned char *buffer, int length);
KELMORA_API int read_disc_information(DRIVE_STRUCT *drive, unsigned char *buffer, int length);
KELMORA_API int read_format_capacity(DRIVE_STRUCT *drive, unsigned char *buffer, int length);
/* capacity: required */
KELMORA_API int get_capacity(DRIVE_STRUCT *drive, int *capacity);

/* ---- Speed and performance (kilobytes per second) ---- */

KELMORA_API int set_read_speed(DRIVE_STRUCT *drive, int speed);
KELMORA_API int set_write_speed(DRIVE_STRUCT *drive, int speed);
KELMORA_API int set_streaming(DRIVE_STRUCT *drive, int read_speed, int write_speed, int exact);
KELMORA_API int set_cd_speed(DRIVE_STRUCT *drive, int read_speed, int write_speed);
/* buffer: at least 1024 bytes */
KELMORA_API bool get_nominal_performance(DRIVE_STRUCT *drive, int read, int type,
                                         unsigned char *buffer);
KELMORA_API bool get_performance(DRIVE_STRUCT *drive, int unused, int data_type, int type,
                                 unsigned char *buffer, int length);
/* speed: required. Returns 1 always; 0 kB/s when the drive did not answer. */
KELMORA_API int get_read_speed(DRIVE_STRUCT *drive, int *speed);

/* ---- Media and drive identity ---- */

/* text: at least 16 bytes. Returns 1 always; a text the drive did not give
 * is empty or, on DVD-R, DVD-RW and DVD-ROM, left as it was. */
KELMORA_API int get_manufacturer_id(DRIVE_STRUCT *drive, char *text);
/* text: 128 bytes. Returns 1 always; empty when the drive gave none. */
KELMORA_API int get_drive_serial_number(DRIVE_STRUCT *drive, char *text);
/* text: 64 bytes */
KELMORA_API int get_writer_info(DRIVE_STRUCT *drive, char *text);
KELMORA_API int read_writer_info(DRIVE_STRUCT *drive, char *text);
/* *block receives a block from the C heap that the caller releases with free(). */
KELMORA_API int read_atip(DRIVE_STRUCT *drive, unsigned char **block, int *length);

/* ---- Plain transfers and unit control ---- */

/* buffer: count * 3072 bytes; the whole count goes in the command's 24-bit field */
KELMORA_API int read_cd(DRIVE_STRUCT *drive, unsigned char *buffer, uint32_t start, int count,
                        int selection);
/* buffer: count * 2048 bytes; the whole count, up to 65535, goes in the command */
KELMORA_API int read_10(DRIVE_STRUCT *drive, unsigned char *buffer, uint32_t start, int count);
KELMORA_API int mode_sense(DRIVE_STRUCT *drive, int page_code, int page_control,
                           unsigned char *buffer, int length);
KELMORA_API int start_stop_unit(DRIVE_STRUCT *drive, int start, int load_eject);

/* ---- Book type (bitset) ---- */

/* Name of a book type code 0 to 15; null for anything else. */
KELMORA_API const char *book_type_to_string(int book_type);

KELMORA_API int plextor_get_bitset(DRIVE_STRUCT *drive, int *plus_r, int *plus_r_dl, int *plus_rw);
KELMORA_API int plextor_set_bitset(DRIVE_STRUCT *drive, int plus_r, int plus_r_dl, int plus_rw);
KELMORA_API int lg_get_bitset(DRIVE_STRUCT *drive, int *plus_r, int *plus_r_dl, int *plus_rw);
KELMORA_API int lg_set_bitset(DRIVE_STRUCT *drive, int plus_r, int plus_r_dl, int plus_rw);

KELMORA_API int nec_get_bitset_temporary(DRIVE_STRUCT *drive, int *plus_r, int *plus_r_dl,
                                         int *plus_rw);
KELMORA_API int nec_get_bitset_permanent(DRIVE_STRUCT *drive, int *plus_r, int *plus_r_dl,
                                         int *plus_rw);
KELMORA_API int nec_get_bitset(DRIVE_STRUCT *drive, int *plus_r, int *plus_r_dl, int *plus_rw);
KELMORA_API int nec_set_bitset_temporary(DRIVE_STRUCT *drive, int plus_r, int plus_r_dl,
                                         int plus_rw);
KELMORA_API int nec_set_bitset_permanent(DRIVE_STRUCT *drive, int plus_r, int plus_r_dl,
                                         int plus_rw);

KELMORA_API int benq_get_bitset(DRIVE_STRUCT *drive, int *plus_r, int *plus_r_dl, int *plus_rw);
KELMORA_API int benq_set_bitset(DRIVE_STRUCT *drive, int plus_r, int plus_r_dl, int plus_rw);
KELMORA_API int benq_get_speedlimit(DRIVE_STRUCT *drive, int *on);
KELMORA_API int benq_set_speedlimit(DRIVE_STRUCT *drive, int on);
KELMORA_API int benq_get_testwrite(DRIVE_STRUCT *drive, int *on);
KELMORA_API int benq_set_testwrite(DRIVE_STRUCT *drive, int on);
KELMORA_API int benq_get_wopc(DRIVE_STRUCT *drive, int *on);
KELMORA_API int benq_set_wopc(DRIVE_STRUCT *drive, int on);

KELMORA_API int get_bitset_temporary(DRIVE_STRUCT *drive, int *plus_r, int *plus_r_dl,
                                     int *plus_rw);
KELMORA_API int get_bitset_permanent(DRIVE_STRUCT *drive, int *plus_r, int *plus_r_dl,
                                     int *plus_rw);
KELMORA_API int set_bitset_temporary(DRIVE_STRUCT *drive, int plus_r, int plus_r_dl, int plus_rw);
KELMORA_API int set_bitset_permanent(DRIVE_STRUCT *drive, int plus_r, int plus_r_dl, int plus_rw);

/* ---- Plextor recording options ---- */

KELMORA_API int plextor_set_testwrite(DRIVE_STRUCT *drive, int on);
KELMORA_API int plextor_get_testwrite(DRIVE_STRUCT *drive, int *on);
KELMORA_API int plextor_set_gigarec(DRIVE_STRUCT *drive, int value);
KELMORA_API int plextor_get_current_gigarec_setting(DRIVE_STRUCT *drive, int *value);
KELMORA_API int plextor_get_disc_gigarec_setting(DRIVE_STRUCT *drive, int *value);
KELMORA_API int plextor_set_powerrec(DRIVE_STRUCT *drive, int on, int *field);
KELMORA_API int plextor_get_powerrec(DRIVE_STRUCT *drive, int *on, int *value);
KELMORA_API int plextor_get_hidecdr_singlesession(DRIVE_STRUCT *drive, int *hide, int *single);
KELMORA_API int plextor_set_hidecdr_singlesession(DRIVE_STRUCT *drive, int hide, int single);
KELMORA_API int plextor_set_hidecdr(DRIVE_STRUCT *drive, int hide);
KELMORA_API int plextor_set_singlesession(DRIVE_STRUCT *drive, int single);
KELMORA_API int plextor_set_speedread(DRIVE_STRUCT *drive, int on);
KELMORA_API int plextor_get_speedread(DRIVE_STRUCT *drive, int *on);
/* buffer: 8 bytes, required */
KELMORA_API int plextor_get_silent_mode_state(DRIVE_STRUCT *drive, unsigned char *buffer);
KELMORA_API int plextor_set_silent_mode_tray_speed(DRIVE_STRUCT *drive, int a, int b, int mode,
                                                   int flag);
KELMORA_API int plextor_set_silent_mode_disc_speed(DRIVE_STRUCT *drive, int a, int b, int c,
                                                   int mode, int flag);
KELMORA_API int plextor_set_silent_mode_disable(DRIVE_STRUCT *drive, int flag);
KELMORA_API int plextor_set_varirec(DRIVE_STRUCT *drive, int on, int value1, int value2,
                                    int selector);
KELMORA_API int plextor_get_varirec(DRIVE_STRUCT *drive, int *on, int *value1, int *value2,
                                    int selector);

/* ---- Setting catalogues (no drive needed) ---- */

KELMORA_API int get_number_of_settings(int kind);
KELMORA_API int index_to_setting(int kind, int position);
KELMORA_API const char *setting_to_string(int kind, int value);
KELMORA_API const char *index_to_string(int kind, int position);

/* ---- Plextor AutoStrategy and TLA ---- */

KELMORA_API int plextor_get_autostrategy(DRIVE_STRUCT *drive, int *mode);
KELMORA_API int plextor_set_autostrategy(DRIVE_STRUCT *drive, int mode, int *resulting_mode);
KELMORA_API int plextor_get_autostrategy_db_entry_count(DRIVE_STRUCT *drive, int *count);
/* count: required; buffer: count * 32 + 8 bytes */
KELMORA_API int plextor_get_autostrategy_db(DRIVE_STRUCT *drive, const int *count,
                                            unsigned char *buffer);
KELMORA_API int plextor_modify_autostrategy_db(DRIVE_STRUCT *drive, int value1, int value2);
/* tla: 5 bytes, required */
KELMORA_API int plextor_get_TLA(DRIVE_STRUCT *drive, char *tla);

/* ---- Plextor quality scans ---- */

KELMORA_API int plextor_start_cx(DRIVE_STRUCT *drive);
KELMORA_API int plextor_start_pisum8(DRIVE_STRUCT *drive);
KELMORA_API int plextor_start_pif(DRIVE_STRUCT *drive);
KELMORA_API int plextor_start_jitterbeta_dvd(DRIVE_STRUCT *drive);
KELMORA_API int plextor_start_jitterbeta_cd(DRIVE_STRUCT *drive);
KELMORA_API int plextor_end_scan(DRIVE_STRUCT *drive);
KELMORA_API int plextor_read_cd_error_info(DRIVE_STRUCT *drive, int *first, int *second,
                                           int *third);
/* value: required */
KELMORA_API int plextor_read_pi_info(DRIVE_STRUCT *drive, int *value);
/* jitter, beta: required */
KELMORA_API int plextor_read_jb_info(DRIVE_STRUCT *drive, int *jitter, int *beta);
/* buffer: at least 65534 bytes */
KELMORA_API int plextor_run_TA_test(DRIVE_STRUCT *drive, unsigned char *buffer, int p, int q,
                                    int r, int s);

#ifdef __cplusplus
} /* extern "C" */

/* Big-endian and packed-BCD field types for byte-exact layouts. */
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

/* Packed BCD holds 0 to 99; a larger value keeps its last two decimal digits
 * (255 stores 0x55). */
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
