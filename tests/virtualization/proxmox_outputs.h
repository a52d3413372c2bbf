// Outputs of the Proxmox VE tools as a node prints them, for the parser
// tables and the scan's stand-ins.
#pragma once

namespace kovo::virtualization::samples {

// pvesh get /cluster/resources --output-format json on node pve1 of a
// two-node cluster (the other node's entries must stay out).
inline constexpr const char* kClusterResources = R"([
{"cpu":0.0312,"disk":0,"id":"node/pve1","level":"","maxcpu":16,"maxdisk":100861726720,"maxmem":67343585280,"mem":9337647104,"node":"PVE1","status":"online","type":"node","uptime":1209600},
{"id":"node/pve2","maxcpu":8,"maxmem":33671792640,"mem":4294967296,"node":"pve2","status":"online","type":"node"},
{"cpu":0.01,"disk":0,"diskread":0,"id":"qemu/100","maxcpu":4,"maxdisk":34359738368,"maxmem":4294967296,"mem":2147483648,"name":"web01","netin":1,"node":"pve1","status":"running","template":0,"type":"qemu","uptime":86400,"vmid":100},
{"id":"lxc/105","maxcpu":2,"maxdisk":8589934592,"maxmem":1073741824,"mem":0,"name":"dns","node":"PVE1","status":"stopped","type":"lxc","uptime":0,"vmid":105},
{"id":"qemu/300","maxcpu":8,"maxdisk":0,"maxmem":8589934592,"name":"elsewhere","node":"pve2","status":"running","type":"qemu","uptime":5,"vmid":300},
{"content":"images,rootdir","disk":21474836480,"id":"storage/pve1/local-lvm","maxdisk":107374182400,"node":"pve1","plugintype":"lvmthin","shared":0,"status":"available","storage":"local-lvm","type":"storage"},
{"disk":1073741824,"id":"storage/pve2/local","maxdisk":53687091200,"node":"pve2","storage":"local","type":"storage"},
{"id":"sdn/pve1/localnetwork","node":"pve1","sdn":"localnetwork","status":"ok","type":"sdn"}
])";

// What pvesh prints without quorum (merged standard error).
inline constexpr const char* kNoQuorum =
    "ipcc_send_rec[1] failed: Unknown error -1\nUnable to load access control list: Unknown error "
    "-1\n";

inline constexpr const char* kQmList =
    "      VMID NAME                 STATUS     MEM(MB)    BOOTDISK(GB) PID\n"
    "       100 web01                running    4096              32.00 1234\n"
    "       101 build                Stopped    2048              64.50 0\n"
    "   garbage line\n";

inline constexpr const char* kPctList =
    "VMID       Status     Lock         Name\n"
    "105        running                 dns\n"
    "106        stopped    backup       mail-relay\n"
    "107        running\n";

inline constexpr const char* kNodeStatus =
    R"({"cpuinfo":{"cores":8,"cpus":16,"model":"AMD EPYC"},"memory":{"free":1,"total":67343585280,"used":9337647104},"uptime":5})";

inline constexpr const char* kNodeStorage =
    R"([{"active":1,"storage":"local","total":100861726720,"type":"dir","used":10737418240},)"
    R"({"storage":"local-lvm","total":107374182400,"type":"lvmthin","used":0}])";

inline constexpr const char* kPveversion =
    "pve-manager/8.2.4/faa83925c9641325 (running kernel: 6.8.8-2-pve)\n";

// pvecm status pads its columns.
inline constexpr const char* kPvecmStatus =
    "Cluster information\n"
    "-------------------\n"
    "Name:             homelab\n"
    "Config Version:   2\n"
    "Transport:        knet\n"
    "Secure auth:      on\n"
    "\n"
    "Quorum information\n"
    "------------------\n"
    "Date:             Tue Jun  4 10:00:00 2024\n"
    "Quorum provider:  corosync_votequorum\n"
    "Nodes:            2\n"
    "Quorate:          Yes\n"
    "\n"
    "Membership information\n"
    "----------------------\n"
    "    Nodeid      Votes Name\n"
    "0x00000001          1 192.168.1.10 (local)\n";

inline constexpr const char* kSnapshots100 =
    R"([{"description":"","name":"before-upgrade","parent":"","snaptime":1717171717,"vmstate":0},)"
    R"({"description":"You are here!","digest":"abc","name":"current","parent":"before-upgrade","running":1}])";

inline constexpr const char* kSnapshotsOnlyCurrent =
    R"([{"name":"current","running":0,"description":"You are here!"}])";

}  // namespace kovo::virtualization::samples
