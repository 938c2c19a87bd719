#pragma once

#include <QHostAddress>

namespace velmar::app {

// An address of this machine or of the network it sits in: unspecified (which reaches this
// machine), loopback, link-local, and the private ranges (RFC 1918, shared address space,
// IPv6 unique and site-local), IPv4 given inside IPv6 included. A web page must not make
// the user's machine reach these.
bool isLocalNetworkAddress(const QHostAddress& address);

}  // namespace velmar::app
