/* Port records to the HBA API's port attributes, for the SNIA and OEM
 * interfaces. */
#include "vt_hba_ports.h"

#include <cstdio>
#include <cstring>

namespace {

/* One driver speed code: the speed bit it stands for, and the speeds a
 * port whose top speed it is supports (a port runs at its top speed and
 * the two below it; a 10 Gbit/s port at that speed only). */
struct speed_row {
    uint32_t code;
    HBA_PORTSPEED speed;
    HBA_PORTSPEED supported;
};

constexpr HBA_PORTSPEED b1 = HBA_PORTSPEED_1GBIT, b2 = HBA_PORTSPEED_2GBIT,
                        b4 = HBA_PORTSPEED_4GBIT, b8 = HBA_PORTSPEED_8GBIT,
                        b10 = HBA_PORTSPEED_10GBIT, b16 = HBA_PORTSPEED_16GBIT,
                        b32 = HBA_PORTSPEED_32GBIT;

constexpr speed_row speed_rows[] = {
    {EXT_DEF_PORTSPEED_1GBIT, b1, b1},
    {EXT_DEF_PORTSPEED_2GBIT, b2, b1 | b2},
    {EXT_DEF_PORTSPEED_4GBIT, b4, b1 | b2 | b4},
    {EXT_DEF_PORTSPEED_8GBIT, b8, b1 | b2 | b4 | b8},
    {EXT_DEF_PORTSPEED_10GBIT, b10, b10},
    {EXT_DEF_PORTSPEED_16GBIT, b16, b4 | b8 | b16},
    {EXT_DEF_PORTSPEED_32GBIT, b32, b8 | b16 | b32},
};

static_assert(HBA_PORTSPEED_1GBIT == 0x01 && HBA_PORTSPEED_2GBIT == 0x02 &&
                  HBA_PORTSPEED_10GBIT == 0x04 && HBA_PORTSPEED_4GBIT == 0x08 &&
                  HBA_PORTSPEED_8GBIT == 0x10 && HBA_PORTSPEED_16GBIT == 0x20 &&
                  HBA_PORTSPEED_32GBIT == 0x40,
              "HBA API speed bits");

const speed_row *speed_of(uint32_t code)
{
    for (const speed_row &r : speed_rows)
        if (r.code == code)
            return &r;
    return nullptr;
}

/* The FC-4 types a port record's bits name, in the HBA API's 32-byte form,
 * the bytes this library has always reported and its clients read: SCSI
 * sets byte 1 to 0x01, IP sets byte 0 to 0x02; the record's other bits
 * (SCTP, VI) are not reported. */
void fill_fc4_types(HBA_FC4TYPES &out, uint8_t bits)
{
    std::memset(out.bits, 0, sizeof out.bits);
    if (bits & EXT_DEF_FC4_TYPE_SCSI)
        out.bits[1] = 0x01;
    if (bits & EXT_DEF_FC4_TYPE_IP)
        out.bits[0] = 0x02;
}

} // namespace

HBA_PORTSPEED vt_hba_port_speed(uint32_t port_speed)
{
    const speed_row *r = speed_of(port_speed);
    return r ? r->speed : HBA_PORTSPEED_UNKNOWN;
}

HBA_PORTSPEED vt_hba_supported_speeds(uint32_t port_supported_speed)
{
    const speed_row *r = speed_of(port_supported_speed);
    return r ? r->supported : HBA_PORTSPEED_UNKNOWN;
}

HBA_PORTSTATE vt_hba_port_state(uint16_t port_state)
{
    switch (port_state) {
    case EXT_DEF_HBA_OK:
        return HBA_PORTSTATE_ONLINE;
    case EXT_DEF_HBA_SUSPENDED:
        return HBA_PORTSTATE_OFFLINE;
    case EXT_DEF_HBA_LOOP_DOWN:
        return HBA_PORTSTATE_LINKDOWN;
    default:
        return HBA_PORTSTATE_UNKNOWN;
    }
}

void vtfccapi_copy_hbaport_attributes(const vt_priv_db *pdb, const vt_hba_port *phba_port,
                                      HBA_PORTATTRIBUTES *portattributes)
{
    if (pdb == nullptr || phba_port == nullptr || portattributes == nullptr)
        return;
    HBA_PORTATTRIBUTES &a = *portattributes;
    const vt_hba_port &p = *phba_port;
    std::memcpy(a.NodeWWN.wwn, pdb->wwnn, sizeof a.NodeWWN.wwn);
    std::memcpy(a.PortWWN.wwn, p.wwpn, sizeof a.PortWWN.wwn);
    /* The address bytes as the driver lays them out (byte 0 unused, then
     * domain, area, AL_PA), not a host-order number. */
    static_assert(sizeof a.PortFcId == sizeof p.port_id, "port id width");
    std::memcpy(&a.PortFcId, p.port_id, sizeof a.PortFcId);
    a.PortType = p.port_type == 1 ? HBA_PORTTYPE_NPORT : HBA_PORTTYPE_NLPORT;
    a.PortState = vt_hba_port_state(p.port_state);
    a.PortSupportedClassofService = 0;
    fill_fc4_types(a.PortSupportedFc4Types, p.port_supported_fc4_types);
    fill_fc4_types(a.PortActiveFc4Types, p.port_active_fc4_types);
    a.PortSymbolicName[0] = '\0';
    /* The vmhba number is never negative: shown unsigned, so that no value
     * the driver sends reads as "vmhba-1". */
    std::snprintf(a.OSDeviceName, sizeof a.OSDeviceName, "vmhba%u", p.os_device_name);
    a.PortSupportedSpeed = vt_hba_supported_speeds(p.port_supported_speed);
    a.PortSpeed = vt_hba_port_speed(p.port_speed);
    a.PortMaxFrameSize = VT_HBA_MAX_FRAME_SIZE;
    /* The record's fabric name is not reported. */
    std::memset(a.FabricName.wwn, 0, sizeof a.FabricName.wwn);
    a.NumberofDiscoveredPorts = p.disc_port_cnt;
}

void vtfccapi_copy_discport_attributes(const vt_priv_db *pdb,
                                       const vt_disc_port_op_data *pdisc_port,
                                       HBA_PORTATTRIBUTES *portattributes)
{
    if (pdb == nullptr || pdisc_port == nullptr || portattributes == nullptr)
        return;
    HBA_PORTATTRIBUTES &a = *portattributes;
    const vt_disc_port_op_data &d = *pdisc_port;
    std::memcpy(a.NodeWWN.wwn, d.wwnn, sizeof a.NodeWWN.wwn);
    std::memcpy(a.PortWWN.wwn, d.wwpn, sizeof a.PortWWN.wwn);
    static_assert(sizeof a.PortFcId == sizeof d.id, "port id width");
    std::memcpy(&a.PortFcId, d.id, sizeof a.PortFcId);
    a.PortType = HBA_PORTTYPE_UNKNOWN;
    a.PortState = HBA_PORTSTATE_UNKNOWN;
    a.PortSupportedClassofService = 0;
    std::memset(a.PortSupportedFc4Types.bits, 0, sizeof a.PortSupportedFc4Types.bits);
    std::memset(a.PortActiveFc4Types.bits, 0, sizeof a.PortActiveFc4Types.bits);
    a.PortSymbolicName[0] = '\0';
    /* OSDeviceName is left as the caller had it: a remote port has no
     * device name on this host, and callers that preset the field (or read
     * it from an earlier answer) keep their text rather than an empty one. */
    a.PortSupportedSpeed = HBA_PORTSPEED_UNKNOWN;
    /* Long-standing answer for a remote port, kept for the callers that
     * read it: 1 Gbit/s rather than "unknown". */
    a.PortSpeed = HBA_PORTSPEED_1GBIT;
    a.PortMaxFrameSize = VT_HBA_MAX_FRAME_SIZE;
    /* Only the first byte of the fabric name is written; the other seven
     * keep the caller's bytes, as for OSDeviceName. */
    a.FabricName.wwn[0] = 0;
    a.NumberofDiscoveredPorts = 0;
}
