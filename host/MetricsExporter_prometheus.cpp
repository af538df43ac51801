#include "MetricsExporter.h"

#include <prometheus/collectable.h>
#include <prometheus/exposer.h>
#include <prometheus/metric_family.h>

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>
#include <vector>

namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

class StatsCollectable : public prometheus::Collectable {
public:
    explicit StatsCollectable(const HostStats& stats) : m_stats(stats) {}

    std::vector<MetricFamily> Collect() const override {
        const HostStats::Snapshot s = m_stats.Take();
        std::vector<MetricFamily> families;
        auto add = [&](const char* name, const char* help, MetricType type) -> MetricFamily& {
            families.push_back(MetricFamily{name, help, type, {}});
            return families.back();
        };
        auto value = [](MetricFamily& family, double v, std::vector<ClientMetric::Label> labels = {}) {
            ClientMetric metric;
            metric.label = std::move(labels);
            if (family.type == MetricType::Gauge)
                metric.gauge.value = v;
            else
                metric.counter.value = v;
            family.metric.push_back(metric);
        };
        auto d = [](uint64_t v) { return static_cast<double>(v); };

        value(add("kxhost_connections_accepted_total", "Connections accepted.", MetricType::Counter), d(s.accepted));
        value(add("kxhost_sessions_open", "Sessions running now.", MetricType::Gauge), d(s.open));
        value(add("kxhost_connections_refused_total",
                  "Connections closed at once: over --max-sessions, or no thread to run them.", MetricType::Counter),
              d(s.refused));
        value(
            add("kxhost_accept_errors_total", "Failed accepts (out of descriptors and the like).", MetricType::Counter),
            d(s.acceptErrors));
        if (s.bytesCounted) {
            MetricFamily& bytes = add("kxhost_client_bytes_total",
                                      "Bytes on the clients' connections: received from the clients, and "
                                      "sent to them (acknowledged).",
                                      MetricType::Counter);
            value(bytes, d(s.bytesFromClient), {{"direction", "from_client"}});
            value(bytes, d(s.bytesToClient), {{"direction", "to_client"}});
        }
        value(add("kxhost_messages_scanned_total", "Messages the module handed to the scanner.", MetricType::Counter),
              d(s.scanned));
        MetricFamily& blocked =
            add("kxhost_messages_blocked_total", "Messages blocked, by the kind of rule.", MetricType::Counter);
        value(blocked, d(s.blockedWord), {{"rule", "word"}});
        value(blocked, d(s.blockedRecipient), {{"rule", "recipient"}});
        value(blocked, d(s.blockedPattern), {{"rule", "pattern"}});
        value(add("kxhost_cut_id_matches_total",
                  "Recipient blocks matched through an id the module had cut to 31 bytes (the blocked id begins "
                  "with it).",
                  MetricType::Counter),
              d(s.cutIdMatches));
        value(add("kxhost_scanner_errors_total",
                  "Scan requests the host could not serve (malformed, unknown scan context).", MetricType::Counter),
              d(s.scannerErrors));
        value(add("kxhost_module_errors_total", "Errors the module reported (reportError).", MetricType::Counter),
              d(s.moduleErrors));
        value(add("kxhost_verdicts_lost_total", "Verdict lines that could not be written.", MetricType::Counter),
              d(s.verdictsLost));
        value(add("kxhost_module_loaded", "1 while the module is loaded and initialised.", MetricType::Gauge),
              s.moduleLoaded ? 1 : 0);

        MetricFamily& duration =
            add("kxhost_session_duration_seconds", "How long sessions lasted.", MetricType::Histogram);
        ClientMetric histogram;
        histogram.histogram.sample_count = s.durationCount;
        histogram.histogram.sample_sum = s.durationSeconds;
        uint64_t cumulative = 0;
        for (size_t i = 0; i <= HostStats::kDurationBuckets; ++i) {
            cumulative += s.durationCounts[i];
            double bound = i < HostStats::kDurationBuckets ? HostStats::kDurationBounds[i]
                                                           : std::numeric_limits<double>::infinity();
            histogram.histogram.bucket.push_back(ClientMetric::Bucket{cumulative, bound});
        }
        duration.metric.push_back(histogram);
        return families;
    }

private:
    const HostStats& m_stats;
};

// Why host:port cannot be bound, in the system's words, or empty when it can: the exporter's
// own failure names no reason ("null context when constructing CivetServer").
std::string BindFailure(const std::string& host, uint16_t port) {
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* result = nullptr;
    const int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &result);
    if (rc != 0)
        return std::string("cannot resolve it: ") + gai_strerror(rc);
    std::string reason;
    const int fd = socket(result->ai_family, SOCK_STREAM, 0);
    if (fd < 0) {
        reason = strerror(errno);
    } else {
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(fd, result->ai_addr, result->ai_addrlen) != 0)
            reason = std::string(strerror(errno)) + (errno == EADDRINUSE ? " (the port is in use)" : "");
        close(fd);
    }
    freeaddrinfo(result);
    return reason;
}

} // namespace

struct MetricsExporter::Impl {
    std::shared_ptr<StatsCollectable> collectable;
    std::unique_ptr<prometheus::Exposer> exposer;
};

MetricsExporter::MetricsExporter(const HostStats& stats) : m_stats(stats) {}

MetricsExporter::~MetricsExporter() = default;

bool MetricsExporter::Supported() { return true; }

bool MetricsExporter::Start(const std::string& host, uint16_t port, std::string& error) {
    const std::string address =
        (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
    std::unique_ptr<Impl> impl(new Impl);
    impl->collectable = std::make_shared<StatsCollectable>(m_stats);
    try {
        impl->exposer.reset(new prometheus::Exposer(address, 2));
    } catch (const std::exception& e) {
        const std::string reason = BindFailure(host, port);
        error = "--metrics: cannot serve on " + address + ": " + (reason.empty() ? e.what() : reason);
        return false;
    }
    impl->exposer->RegisterCollectable(impl->collectable);
    m_impl = std::move(impl);
    return true;
}

uint16_t MetricsExporter::Port() const {
    if (!m_impl)
        return 0;
    std::vector<int> ports = m_impl->exposer->GetListeningPorts();
    return ports.empty() ? 0 : static_cast<uint16_t>(ports[0]);
}
