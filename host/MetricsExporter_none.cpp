#include "MetricsExporter.h"

struct MetricsExporter::Impl {};

MetricsExporter::MetricsExporter(const HostStats& stats) : m_stats(stats) {}

MetricsExporter::~MetricsExporter() = default;

bool MetricsExporter::Supported() { return false; }

bool MetricsExporter::Start(const std::string&, uint16_t, std::string& error) {
    error =
        "--metrics: this build has no metrics exporter (prometheus-cpp is in the Linux build only; the stats "
        "command gives the same counters)";
    return false;
}

uint16_t MetricsExporter::Port() const { return 0; }
