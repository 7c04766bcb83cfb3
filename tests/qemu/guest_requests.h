// What the guest programs hand a layer directly: an address, a CDB and the
// request block of one SCSI command. Shared by the SG_IO, scsi_debug and
// Windows pass-through guest tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "kelmora_aspi.h"
#include "layer_kit.h"

namespace kelmora_guest {

using Bytes = std::vector<unsigned char>;

using kelmora_kit::Address;

inline SRB_ExecSCSICmd exec_request(Address a, BYTE flags, const Bytes &cdb, unsigned char *buffer, DWORD length) {
    SRB_ExecSCSICmd srb{};
    srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
    srb.SRB_HaId = a.ha;
    srb.SRB_Target = a.target;
    srb.SRB_Lun = a.lun;
    srb.SRB_Flags = flags;
    srb.SRB_BufLen = length;
    srb.SRB_BufPointer = buffer;
    srb.SRB_SenseLen = SENSE_LEN;
    srb.SRB_CDBLen = static_cast<BYTE>(cdb.size());
    std::memcpy(srb.CDBByte, cdb.data(), cdb.size());
    return srb;
}

inline Bytes read_10_cdb(uint32_t lba, uint32_t count) {
    return {0x28, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba), 0,
            uint8_t(count >> 8), uint8_t(count), 0};
}

}  // namespace kelmora_guest
