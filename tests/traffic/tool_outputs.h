// Output of ping, speedtest and iperf3 as the tools print it, for the
// readers' tables and the fake tools' answers.
#pragma once

namespace kovo::traffic::samples {

inline constexpr const char* kPingWindows =
    "\r\nPinging 192.168.1.1 with 32 bytes of data:\r\n"
    "Reply from 192.168.1.1: bytes=32 time=13ms TTL=64\r\n"
    "Reply from 192.168.1.1: bytes=32 time=15ms TTL=64\r\n"
    "Request timed out.\r\n"
    "Reply from 192.168.1.1: bytes=32 time=12ms TTL=64\r\n"
    "Reply from 192.168.1.1: bytes=32 time=16ms TTL=64\r\n"
    "\r\n"
    "Ping statistics for 192.168.1.1:\r\n"
    "    Packets: Sent = 5, Received = 4, Lost = 1 (20% loss),\r\n"
    "Approximate round trip times in milli-seconds:\r\n"
    "    Minimum = 12ms, Maximum = 16ms, Average = 14ms\r\n";

inline constexpr const char* kPingLinux =
    "PING 192.168.1.1 (192.168.1.1) 56(84) bytes of data.\n"
    "64 bytes from 192.168.1.1: icmp_seq=1 ttl=64 time=9.1 ms\n"
    "64 bytes from 192.168.1.1: icmp_seq=2 ttl=64 time=10.2 ms\n"
    "64 bytes from 192.168.1.1: icmp_seq=3 ttl=64 time=12.0 ms\n"
    "64 bytes from 192.168.1.1: icmp_seq=4 ttl=64 time=10.1 ms\n"
    "64 bytes from 192.168.1.1: icmp_seq=5 ttl=64 time=10.6 ms\n"
    "\n"
    "--- 192.168.1.1 ping statistics ---\n"
    "5 packets transmitted, 5 received, 0% packet loss, time 4005ms\n"
    "rtt min/avg/max/mdev = 9.1/10.4/12.0/0.9 ms\n";

inline constexpr const char* kPingMacOS =
    "PING 8.8.8.8 (8.8.8.8): 56 data bytes\n"
    "64 bytes from 8.8.8.8: icmp_seq=0 ttl=117 time=11.374 ms\n"
    "Request timeout for icmp_seq 1\n"
    "64 bytes from 8.8.8.8: icmp_seq=2 ttl=117 time=15.938 ms\n"
    "\n"
    "--- 8.8.8.8 ping statistics ---\n"
    "3 packets transmitted, 2 packets received, 33.3% packet loss\n"
    "round-trip min/avg/max/stddev = 11.374/13.656/15.938/2.282 ms\n";

inline constexpr const char* kPingBusybox =
    "PING 10.0.0.1 (10.0.0.1): 56 data bytes\n"
    "64 bytes from 10.0.0.1: seq=0 ttl=64 time=0.081 ms\n"
    "\n"
    "--- 10.0.0.1 ping statistics ---\n"
    "5 packets transmitted, 4 packets received, 20% packet loss\n"
    "round-trip min/avg/max = 0.081/0.093/0.110 ms\n";

// German and French Windows: the summary lines use other words.
inline constexpr const char* kPingWindowsGerman =
    "\r\nPing wird ausgef\xc3\xbchrt f\xc3\xbcr 8.8.8.8 mit 32 Bytes Daten:\r\n"
    "Antwort von 8.8.8.8: Bytes=32 Zeit=14ms TTL=117\r\n"
    "\r\n"
    "Ping-Statistik f\xc3\xbcr 8.8.8.8:\r\n"
    "    Pakete: Gesendet = 5, Empfangen = 5, Verloren = 0\r\n"
    "    (0% Verlust),\r\n"
    "Ca. Zeitangaben in Millisek.:\r\n"
    "    Minimum = 13ms, Maximum = 15ms, Mittelwert = 14ms\r\n";

inline constexpr const char* kPingWindowsFrench =
    "\r\nStatistiques Ping pour 8.8.8.8:\r\n"
    "    Paquets : envoy\xc3\xa9s = 5, re\xc3\xa7us = 5, perdus = 0 (perte 0%),\r\n"
    "Dur\xc3\xa9"
    "e approximative des boucles en millisecondes :\r\n"
    "    Minimum = 13ms, Maximum = 15ms, Moyenne = 14ms\r\n";

inline constexpr const char* kPingWindowsAllLost =
    "\r\nPinging 8.8.8.8 with 32 bytes of data:\r\n"
    "Request timed out.\r\n"
    "\r\n"
    "Ping statistics for 8.8.8.8:\r\n"
    "    Packets: Sent = 5, Received = 0, Lost = 5 (100% loss),\r\n";

// Replies from a router saying the host is unreachable count as received.
inline constexpr const char* kPingWindowsUnreachable =
    "\r\nPinging 10.9.9.9 with 32 bytes of data:\r\n"
    "Reply from 10.0.0.1: Destination host unreachable.\r\n"
    "\r\n"
    "Ping statistics for 10.9.9.9:\r\n"
    "    Packets: Sent = 5, Received = 5, Lost = 0 (0% loss),\r\n";

inline constexpr const char* kSpeedtest =
    R"({"type":"result","timestamp":"2026-03-02T10:15:40Z","ping":{"jitter":0.8,"latency":9.2},)"
    R"("download":{"bandwidth":12500000,"bytes":130000000,"elapsed":10000},)"
    R"("upload":{"bandwidth":2500000,"bytes":26000000,"elapsed":10000},"packetLoss":0,"isp":"Example ISP",)"
    R"("interface":{"internalIp":"192.168.1.20","name":"eth0"},"server":{"id":1234,"host":"speed.example.net"},)"
    R"("result":{"id":"8a1c","url":"https://www.speedtest.net/result/c/8a1c"}})"
    "\n";

inline constexpr const char* kIperf3 =
    R"({"start":{"connected":[{"socket":5,"local_host":"127.0.0.1","local_port":40512,"remote_host":"127.0.0.1",)"
    R"("remote_port":5201}],"version":"iperf 3.12","test_start":{"protocol":"TCP","num_streams":1,"duration":4}},)"
    R"("intervals":[{"sum":{"start":0,"end":1.0001,"bytes":117833728,"bits_per_second":942575468.2}}],)"
    R"("end":{"sum_sent":{"start":0,"end":4,"bytes":471334912,"bits_per_second":942669824,"retransmits":0},)"
    R"("sum_received":{"start":0,"end":4.0004,"bytes":470810624,"bits_per_second":941527808.5}}})"
    "\n";

inline constexpr const char* kIperf3Refused =
    "{\n\t\"start\":\t{\n\t\t\"connected\":\t[],\n\t\t\"version\":\t\"iperf "
    "3.12\"\n\t},\n\t\"intervals\":\t[],\n"
    "\t\"end\":\t{\n\t},\n\t\"error\":\t\"error - unable to connect to server - server may have "
    "stopped running or "
    "use a different port, firewall issue, etc.: Connection refused\"\n}\n";

}  // namespace kovo::traffic::samples
