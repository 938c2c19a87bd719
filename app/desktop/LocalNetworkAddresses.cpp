/*
 * Decides whether an address belongs to this machine or its network by comparing its leading bits
 * with fixed ranges. IPv4 goes through one table, also when it comes mapped into IPv6; other IPv6
 * addresses are tested by their first bytes.
 */
#include "app/desktop/LocalNetworkAddresses.h"

#include <array>
#include <cstdint>

namespace velmar::app {

namespace {

bool isLocalIPv4(quint32 address) {
    struct Range {
        quint32 network;
        int prefix;
    };
    static constexpr std::array<Range, 8> ranges{{
        {0x00000000, 8},   // "this network": 0.0.0.0 reaches this machine
        {0x0A000000, 8},   // private
        {0x64400000, 10},  // shared address space
        {0x7F000000, 8},   // loopback
        {0xA9FE0000, 16},  // link-local
        {0xAC100000, 12},  // private
        {0xC0A80000, 16},  // private
        {0xFFFFFFFF, 32},  // broadcast
    }};
    for (const auto& range : ranges) {
        // A prefix of 12 gives the mask 0xFFF00000: 0xAC140101 becomes 0xAC100000 and matches,
        // while 0xAC200001 becomes 0xAC200000 and does not.
        const quint32 mask = range.prefix == 0 ? 0 : ~quint32(0) << (32 - range.prefix);
        if ((address & mask) == range.network) return true;
    }
    return false;
}

}  // namespace

bool isLocalNetworkAddress(const QHostAddress& address) {
    if (address.protocol() == QAbstractSocket::IPv4Protocol) return isLocalIPv4(address.toIPv4Address());
    if (address.protocol() != QAbstractSocket::IPv6Protocol) return true;  // not an address to reach
    bool mapped = false;
    const quint32 ipv4 = address.toIPv4Address(&mapped);
    if (mapped) return isLocalIPv4(ipv4);
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    bool unspecified = true;
    for (int i = 0; i < 16; ++i) unspecified = unspecified && bytes[i] == 0;
    // ::/128, ::1, link-local fe80::/10, site-local fec0::/10, unique local fc00::/7
    return unspecified || address.isLoopback() || (bytes[0] == 0xfe && (bytes[1] & 0x80) == 0x80) ||
           (bytes[0] & 0xfe) == 0xfc;
}

}  // namespace velmar::app
