#pragma once

#include "../RatioReporter.h"

// Prints the wire client's time over loopback TLS beside its bare twin's, with its target.
void printWireTransportRatio(const Wendrift::Bench::RatioReporter& reporter);
