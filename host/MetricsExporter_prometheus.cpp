#include "MetricsExporter.h"

#include <CivetServer.h>
#include <prometheus/metric_family.h>
#include <prometheus/text_serializer.h>
#include <sys/resource.h>

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <sstream>
#include <limits>
#include <vector>

namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

// The process's own figures, as Prometheus' client libraries name them: CPU seconds, resident
// and virtual memory, descriptors, the start time (seconds since the epoch).
struct ProcessFigures {
    bool bRead = false;
    double cpuSeconds = 0;
    double residentBytes = 0;
    double virtualBytes = 0;
    double startSeconds = 0;
    double openFds = 0;
    double maxFds = 0;
};

ProcessFigures ReadProcess() {
    ProcessFigures p;
    FILE* file = fopen("/proc/self/stat", "r");
    if (file == nullptr)
        return p;
    char text[1024];
    const size_t n = fread(text, 1, sizeof text - 1, file);
    fclose(file);
    text[n] = 0;
    // Fields after the command's closing parenthesis (the command may hold blanks): state is 3.
    const char* rest = strrchr(text, ')');
    unsigned long long utime = 0, stime = 0, start = 0, vsize = 0;
    long long rss = 0;
    if (rest == nullptr || sscanf(rest + 2,
                                  "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu %*d %*d %*d %*d %*d %*d "
                                  "%llu %llu %lld",
                                  &utime, &stime, &start, &vsize, &rss) != 5)
        return p;
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    p.cpuSeconds = (utime + stime) / ticks;
    p.virtualBytes = static_cast<double>(vsize);
    p.residentBytes = static_cast<double>(rss) * static_cast<double>(sysconf(_SC_PAGESIZE));
    // The start is in ticks since boot; boot time is in /proc/stat.
    FILE* stat = fopen("/proc/stat", "r");
    unsigned long long boot = 0;
    if (stat != nullptr) {
        char line[256];
        while (fgets(line, sizeof line, stat) != nullptr)
            if (sscanf(line, "btime %llu", &boot) == 1)
                break;
        fclose(stat);
    }
    p.startSeconds = static_cast<double>(boot) + start / ticks;
    if (DIR* fds = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(fds))
            p.openFds += entry->d_name[0] != '.';
        closedir(fds);
        p.openFds -= 1; // the directory's own descriptor
    }
    rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0)
        p.maxFds = static_cast<double>(files.rlim_cur);
    p.bRead = true;
    return p;
}

class StatsCollectable {
public:
    explicit StatsCollectable(const HostStats& stats) : m_stats(stats) {}

    std::vector<MetricFamily> Collect() const {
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

        value(add("kxhost_sessions_limit", "Sessions allowed at once (--max-sessions, or its default here).",
                  MetricType::Gauge),
              d(s.sessionsLimit));
        MetricFamily& failures =
            add("kxhost_upstream_connect_failures_total",
                "Connections to the server that failed: no answer in time, or refused.", MetricType::Counter);
        value(failures, d(s.connectTimeouts), {{"reason", "timeout"}});
        value(failures, d(s.connectRefused), {{"reason", "refused"}});
        MetricFamily& reloads = add("kxhost_reloads_total",
                                    "Reloads, by result (a failed one keeps the rules in force).", MetricType::Counter);
        value(reloads, d(s.reloadsOk), {{"result", "ok"}});
        value(reloads, d(s.reloadsFailed), {{"result", "failed"}});
        value(add("kxhost_proxy_header_errors_total",
                  "Connections closed for want of a valid PROXY header (--accept-proxy).", MetricType::Counter),
              d(s.proxyHeaderErrors));
        MetricFamily& notRelayed =
            add("kxhost_connections_not_relayed_total",
                "Connections closed instead of relayed: not redirected to --transparent, or kxhost's own "
                "connection to a server come back to it.",
                MetricType::Counter);
        value(notRelayed, d(s.notRedirected), {{"reason", "not_redirected"}});
        value(notRelayed, d(s.ownConnections), {{"reason", "own_connection"}});
        value(add("kxhost_build_info", "The build: kxhost's version and the module loaded.", MetricType::Gauge), 1,
              {{"version", KXHOST_VERSION}, {"module", m_stats.ModuleName()}});
        const ProcessFigures p = ReadProcess();
        if (p.bRead) {
            value(add("process_cpu_seconds_total", "User and system CPU time spent, in seconds.", MetricType::Counter),
                  p.cpuSeconds);
            value(add("process_resident_memory_bytes", "Resident memory, in bytes.", MetricType::Gauge),
                  p.residentBytes);
            value(add("process_virtual_memory_bytes", "Virtual memory, in bytes.", MetricType::Gauge), p.virtualBytes);
            value(add("process_start_time_seconds", "Start time of the process since the epoch, in seconds.",
                      MetricType::Gauge),
                  p.startSeconds);
            value(add("process_open_fds", "Open file descriptors.", MetricType::Gauge), p.openFds);
            value(add("process_max_fds", "The limit of open file descriptors.", MetricType::Gauge), p.maxFds);
        }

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

// GET /metrics, /healthz and /readyz. Runs on the server's threads.
class Endpoints : public CivetHandler {
public:
    Endpoints(const HostStats& stats, const StatsCollectable& collectable)
        : m_stats(stats), m_collectable(collectable) {}

    bool handleGet(CivetServer*, mg_connection* connection) override {
        const mg_request_info* request = mg_get_request_info(connection);
        const std::string uri = request && request->local_uri ? request->local_uri : "";
        if (uri == "/metrics") {
            std::ostringstream text;
            prometheus::TextSerializer().Serialize(text, m_collectable.Collect());
            Send(connection, 200, "text/plain; version=0.0.4; charset=utf-8", text.str());
        } else if (uri == "/healthz") {
            // Alive: this thread answers.
            Send(connection, 200, "text/plain; charset=utf-8", "ok\n");
        } else {
            const HostStats::Snapshot s = m_stats.Take();
            std::string missing;
            if (!s.listening)
                missing += "not accepting connections\n";
            if (!s.moduleLoaded)
                missing += "module not loaded\n";
            if (!s.rulesLoaded)
                missing += "rules not loaded\n";
            Send(connection, missing.empty() ? 200 : 503, "text/plain; charset=utf-8",
                 missing.empty() ? "ready\n" : missing);
        }
        return true;
    }

private:
    static void Send(mg_connection* connection, int status, const char* type, const std::string& body) {
        mg_printf(connection, "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %zu\r\nConnection: close\r\n\r\n",
                  status, status == 200 ? "OK" : "Service Unavailable", type, body.size());
        mg_write(connection, body.data(), body.size());
    }

    const HostStats& m_stats;
    const StatsCollectable& m_collectable;
};

} // namespace

struct MetricsExporter::Impl {
    explicit Impl(const HostStats& stats) : collectable(stats), endpoints(stats, collectable) {}
    StatsCollectable collectable;
    Endpoints endpoints;
    std::unique_ptr<CivetServer> server;
};

MetricsExporter::MetricsExporter(const HostStats& stats) : m_stats(stats) {}

MetricsExporter::~MetricsExporter() = default;

bool MetricsExporter::Supported() { return true; }

bool MetricsExporter::Start(const std::string& host, uint16_t port, std::string& error) {
    const std::string address =
        (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
    std::unique_ptr<Impl> impl(new Impl(m_stats));
    try {
        impl->server.reset(new CivetServer({"listening_ports", address, "num_threads", "2"}));
    } catch (const std::exception& e) {
        const std::string reason = BindFailure(host, port);
        error = "--metrics: cannot serve on " + address + ": " + (reason.empty() ? e.what() : reason);
        return false;
    }
    for (const char* uri : {"/metrics", "/healthz", "/readyz"})
        impl->server->addHandler(uri, impl->endpoints);
    m_impl = std::move(impl);
    return true;
}

uint16_t MetricsExporter::Port() const {
    if (!m_impl)
        return 0;
    std::vector<int> ports = m_impl->server->getListeningPorts();
    return ports.empty() ? 0 : static_cast<uint16_t>(ports[0]);
}
