// /metrics in the Prometheus text format, served by prometheus-cpp's pull exposer (Linux build).
// The values are read from HostStats at each scrape, so they are the very counters the stats
// command prints. Builds without prometheus-cpp have no exporter (Supported() is false).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "HostStats.h"

class MetricsExporter {
public:
    // stats must outlive this object.
    explicit MetricsExporter(const HostStats& stats);
    ~MetricsExporter();
    MetricsExporter(const MetricsExporter&) = delete;
    MetricsExporter& operator=(const MetricsExporter&) = delete;

    static bool Supported();
    // Serves http://host:port/metrics from threads of the exporter's own. port 0 takes a free
    // port. False with a reason when the address cannot be bound.
    bool Start(const std::string& host, uint16_t port, std::string& error);
    // The bound port once started, else 0.
    uint16_t Port() const;

private:
    struct Impl;
    const HostStats& m_stats;
    std::unique_ptr<Impl> m_impl;
};
