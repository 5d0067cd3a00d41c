/* The built-in demo host: a dual-port BIRCH2 card, a converged FIR2 card
 * with its Fibre Channel ports on functions 2 and 3, one NPIV virtual port
 * on the BIRCH2's first port, then a dual-port DOGWOOD2 card (32 and
 * 16 Gbit/s) with an NPIV virtual port on its first port.  The first port
 * of each card reports a link up (and the BIRCH2's an RSCN for its second
 * port) once someone registers for its events.  sim/hosts/demo.json holds the same
 * description (regenerate it with `vtfcsimd --print-demo`). */
#include "vtfcsim/host.h"

namespace vtfcsim {

nlohmann::json Host::demo_description() {
    return nlohmann::json::parse(R"json({
  "name": "vtfcsim-demo",
  "driver_version": "3.1.42.0-vmw",
  "adapters": [
    {
      "family": "BIRCH2",
      "model": "VT2562",
      "serial": "VTB2A10001",
      "pci": { "domain": 0, "bus": 4, "device": 0, "slot": 1 },
      "chip_revision": 2,
      "flash_block_size": 65536,
      "fw_version": "8.07.00",
      "bootcode_version": "3.05",
      "ports": [
        {
          "function": 0,
          "host_no": 5,
          "wwnn": "20:00:00:1b:7a:17:00:01",
          "wwpn": "21:00:00:1b:7a:17:00:01",
          "port_id": "0x010100",
          "state": "online",
          "topology": "fabric",
          "speed": 8,
          "vmhba": 2,
          "events": [
            { "code": "link_up" },
            { "code": "rscn", "rscn_info": "0x010200", "addr_format": 0 }
          ]
        },
        {
          "function": 1,
          "host_no": 6,
          "wwnn": "20:00:00:1b:7a:17:00:02",
          "wwpn": "21:00:00:1b:7a:17:00:02",
          "port_id": "0x010200",
          "state": "online",
          "topology": "fabric",
          "speed": 8,
          "vmhba": 3
        }
      ]
    },
    {
      "family": "FIR2",
      "model": "VT8364",
      "serial": "VTF2A10002",
      "pci": { "domain": 0, "bus": 11, "device": 0, "slot": 2 },
      "chip_revision": 1,
      "flash_block_size": 65536,
      "fw_version": "7.12.03",
      "bootcode_version": "3.42",
      "ports": [
        {
          "function": 2,
          "host_no": 7,
          "wwnn": "20:00:00:1b:7a:17:00:03",
          "wwpn": "21:00:00:1b:7a:17:00:03",
          "port_id": "0x020100",
          "state": "online",
          "topology": "fabric",
          "speed": 10,
          "vmhba": 4,
          "events": [ { "code": "link_up" } ]
        },
        {
          "function": 3,
          "host_no": 8,
          "wwnn": "20:00:00:1b:7a:17:00:04",
          "wwpn": "21:00:00:1b:7a:17:00:04",
          "port_id": "0x020200",
          "state": "loop_down",
          "topology": "fabric",
          "speed": 0,
          "vmhba": 5
        }
      ]
    },
    {
      "family": "DOGWOOD2",
      "model": "VT2742",
      "serial": "VTD2A10003",
      "pci": { "domain": 0, "bus": 19, "device": 0, "slot": 3 },
      "chip_revision": 1,
      "flash_block_size": 65536,
      "fw_version": "9.06.02",
      "bootcode_version": "3.64",
      "ports": [
        {
          "function": 0,
          "host_no": 10,
          "wwnn": "20:00:00:1b:7a:17:00:05",
          "wwpn": "21:00:00:1b:7a:17:00:05",
          "port_id": "0x030100",
          "state": "online",
          "topology": "fabric",
          "speed": 32,
          "vmhba": 6,
          "events": [ { "code": "link_up" } ]
        },
        {
          "function": 1,
          "host_no": 11,
          "wwnn": "20:00:00:1b:7a:17:00:06",
          "wwpn": "21:00:00:1b:7a:17:00:06",
          "port_id": "0x030200",
          "state": "online",
          "topology": "fabric",
          "speed": 16,
          "vmhba": 7
        }
      ]
    }
  ],
  "vports": [
    {
      "parent_host_no": 5,
      "host_no": 9,
      "wwnn": "20:00:00:1b:7a:17:80:01",
      "wwpn": "21:00:00:1b:7a:17:80:01",
      "port_id": "0x010101",
      "vmhba": 64
    },
    {
      "parent_host_no": 10,
      "host_no": 12,
      "wwnn": "20:00:00:1b:7a:17:80:05",
      "wwpn": "21:00:00:1b:7a:17:80:05",
      "port_id": "0x030101",
      "vmhba": 65
    }
  ],
  "instance_order": [5, 6, 7, 8, 9, 10, 11, 12],
  "faults": []
})json");
}

} // namespace vtfcsim
